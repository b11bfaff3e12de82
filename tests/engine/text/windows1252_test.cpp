// Windows-1252 and UTF-8: the 0x80 to 0x9F range, the bytes without a character, characters the
// code page lacks, and input that is not UTF-8.
#include "Quillbeam/engine/text/Windows1252.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace qb::text;

TEST(Windows1252, HighRangeBothWays) {
    struct Case {
        unsigned char byte;
        char32_t codePoint;
        std::string utf8;
    };
    const Case cases[] = {
        {0x80, 0x20AC, "\xE2\x82\xAC"},  // euro sign
        {0x82, 0x201A, "\xE2\x80\x9A"},
        {0x83, 0x0192, "\xC6\x92"},
        {0x84, 0x201E, "\xE2\x80\x9E"},
        {0x85, 0x2026, "\xE2\x80\xA6"},
        {0x86, 0x2020, "\xE2\x80\xA0"},
        {0x87, 0x2021, "\xE2\x80\xA1"},
        {0x88, 0x02C6, "\xCB\x86"},
        {0x89, 0x2030, "\xE2\x80\xB0"},
        {0x8A, 0x0160, "\xC5\xA0"},
        {0x8B, 0x2039, "\xE2\x80\xB9"},
        {0x8C, 0x0152, "\xC5\x92"},
        {0x8E, 0x017D, "\xC5\xBD"},
        {0x91, 0x2018, "\xE2\x80\x98"},
        {0x92, 0x2019, "\xE2\x80\x99"},
        {0x93, 0x201C, "\xE2\x80\x9C"},
        {0x94, 0x201D, "\xE2\x80\x9D"},
        {0x95, 0x2022, "\xE2\x80\xA2"},
        {0x96, 0x2013, "\xE2\x80\x93"},
        {0x97, 0x2014, "\xE2\x80\x94"},
        {0x98, 0x02DC, "\xCB\x9C"},
        {0x99, 0x2122, "\xE2\x84\xA2"},
        {0x9A, 0x0161, "\xC5\xA1"},
        {0x9B, 0x203A, "\xE2\x80\xBA"},
        {0x9C, 0x0153, "\xC5\x93"},
        {0x9E, 0x017E, "\xC5\xBE"},
        {0x9F, 0x0178, "\xC5\xB8"},
        // The five bytes without a character stand for the control characters of their value.
        {0x81, 0x0081, "\xC2\x81"},
        {0x8D, 0x008D, "\xC2\x8D"},
        {0x8F, 0x008F, "\xC2\x8F"},
        {0x90, 0x0090, "\xC2\x90"},
        {0x9D, 0x009D, "\xC2\x9D"},
        // Beside the range: ASCII and Latin-1.
        {0x00, 0x0000, std::string(1, '\0')},
        {0x7F, 0x007F, "\x7F"},
        {0xA0, 0x00A0, "\xC2\xA0"},
        {0xE9, 0x00E9, "\xC3\xA9"},
        {0xFF, 0x00FF, "\xC3\xBF"},
    };
    for (const Case& c : cases) {
        const std::string byte(1, static_cast<char>(c.byte));
        EXPECT_EQ(Windows1252ToCodePoint(c.byte), c.codePoint) << int{c.byte};
        EXPECT_EQ(CodePointToWindows1252(c.codePoint), int{c.byte}) << int{c.byte};
        EXPECT_EQ(Windows1252ToUtf8(byte), c.utf8) << int{c.byte};
        bool lossless = false;
        EXPECT_EQ(Utf8ToWindows1252(c.utf8, &lossless), byte) << int{c.byte};
        EXPECT_TRUE(lossless) << int{c.byte};
    }

    // Every byte goes to UTF-8 and back unchanged.
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    EXPECT_EQ(Utf8ToWindows1252(Windows1252ToUtf8(all)), all);
    EXPECT_EQ(Windows1252ToUtf8("Caf\xE9 \x80 5"), "Caf\xC3\xA9 \xE2\x82\xAC 5");
}

TEST(Windows1252, WhatTheCodePageLacksOrIsNotUtf8BecomesAQuestionMark) {
    struct Case {
        const char* name;
        std::string utf8;
        std::string bytes;
    };
    const Case cases[] = {
        {"a snowman", "a\xE2\x98\x83z", "a?z"},
        {"a character past U+FFFF", "\xF0\x9F\x98\x80", "?"},
        {"U+0080, which byte 0x80 is not", "\xC2\x80", "?"},
        {"a stray continuation byte", "a\x80z", "a?z"},
        {"a Latin-1 byte in UTF-8 text", "caf\xE9", "caf?"},
        {"a sequence cut short at the end", "ab\xE2\x82", "ab??"},
        {"a sequence cut short by ASCII", "\xE2\x82z", "??z"},
        {"an overlong slash", "\xC0\xAF", "??"},
        {"an overlong euro sign", "\xF0\x82\x82\xAC", "????"},
        {"an encoded surrogate", "\xED\xA0\x80", "???"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "????"},
        {"a lead byte no character has", "\xFF\xFE", "??"},
    };
    for (const Case& c : cases) {
        bool lossless = true;
        EXPECT_EQ(Utf8ToWindows1252(c.utf8, &lossless), c.bytes) << c.name;
        EXPECT_FALSE(lossless) << c.name;
    }
    EXPECT_EQ(CodePointToWindows1252(0xD800), -1);
    EXPECT_EQ(CodePointToWindows1252(0x110000), -1);
    EXPECT_EQ(CodePointToWindows1252(0x2603), -1);
}

}  // namespace
