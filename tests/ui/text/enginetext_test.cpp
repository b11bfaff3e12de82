// Engine text (Windows-1252 bytes, titles with "%" doubled) as QString and back.
#include <gtest/gtest.h>

#include <QString>
#include <string>

#include "Quillbeam/ui/text/EngineText.h"

namespace {

using qb::text::FromQString;
using qb::text::TitleToQString;
using qb::text::ToQString;

// The text ends at its first zero unit, so a text with U+0000 inside cannot be written through
// this helper; the "a\0b" case is joined from pieces instead.
QString U(const char16_t* text) { return QString::fromUtf16(text); }

TEST(EngineText, ToQStringTakesEachByteAsItsWindows1252Character) {
    const struct {
        // A std::string, since a byte of value 0 may stand inside: with the length 3 given, "a\0b"
        // keeps its "b".
        std::string bytes;
        QString expected;
    } cases[] = {
        {"", U(u"")},
        {"Brass lamp", U(u"Brass lamp")},
        {"100% cotton", U(u"100% cotton")},
        {"100%% cotton", U(u"100%% cotton")},  // not a title: the text as it is
        {"\x80 12,50", U(u"\u20AC 12,50")},
        {"Caf\xE9 \x93quoted\x94 \x96 \x99", U(u"Caf\u00E9 \u201Cquoted\u201D \u2013 \u2122")},
        {"\xA0\xFF", U(u"\u00A0\u00FF")},
        {std::string("a\0b", 3), QString(QStringLiteral("a")) + QChar(0) + QStringLiteral("b")},
        {"\x81\x8D\x8F\x90\x9D", U(u"\u0081\u008D\u008F\u0090\u009D")},  // no character: the control of that number
        {"&lt;b&gt; &amp;", U(u"&lt;b&gt; &amp;")},
    };
    for (const auto& c : cases) EXPECT_EQ(ToQString(c.bytes), c.expected) << c.bytes;
}

// Pairs are taken from the left: in "%%%" the first two become one "%" and the third has no
// partner, which leaves "%%".
TEST(EngineText, TitleToQStringUndoesThePercentDoubling) {
    const struct {
        const char* stored;
        QString expected;
    } cases[] = {
        {"Old clock", U(u"Old clock")},
        {"100%% cotton", U(u"100% cotton")},
        {"%%%%", U(u"%%")},
        {"%%%", U(u"%%")},  // a lone "%" stays
        {"50% off", U(u"50% off")},
        {"\x80 5%% off", U(u"\u20AC 5% off")},
        {"%%", U(u"%")},
        {"", U(u"")},
    };
    for (const auto& c : cases) EXPECT_EQ(TitleToQString(c.stored), c.expected) << c.stored;
}

TEST(EngineText, EveryByteComesBackUnchanged) {
    std::string all;
    // The counter is an int because a char cannot reach 256, and the loop would not end.
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    // Starts as the opposite of what is expected, so the check below also shows that FromQString
    // wrote it.
    bool lossless = false;
    EXPECT_EQ(FromQString(ToQString(all), &lossless), all);
    EXPECT_TRUE(lossless);
}

// One "?" stands for each character, not for each UTF-16 unit: U+1F600 takes two units and gives
// one "?", while half a pair alone gives one too.
TEST(EngineText, FromQStringReplacesWhatTheCodePageLacks) {
    const struct {
        QString text;
        std::string expected;
        bool lossless;
    } cases[] = {
        {U(u"Caf\u00E9 \u20AC"), "Caf\xE9 \x80", true},
        {U(u"\u0410\u0411"), "??", false},                            // Cyrillic
        {U(u"a\U0001F600b"), "a?b", false},                           // one character outside the BMP: one "?"
        {QString(QChar(0xD800)) + QStringLiteral("x"), "?x", false},  // a lone surrogate
        {QStringLiteral("x") + QChar(0xDC00), "x?", false},
        {U(u""), "", true},
    };
    for (const auto& c : cases) {
        // Set to the wrong answer first, so a call that leaves the flag alone fails.
        bool lossless = !c.lossless;
        EXPECT_EQ(FromQString(c.text, &lossless), c.expected) << c.text.toStdString();
        EXPECT_EQ(lossless, c.lossless) << c.text.toStdString();
    }
}

}  // namespace
