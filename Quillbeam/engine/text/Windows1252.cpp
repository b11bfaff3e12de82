/*
 * Converts text between Windows-1252 and UTF-8, one character at a time by way of its code point.
 * Towards UTF-8 each byte is looked up and encoded; the other way each sequence is decoded,
 * checked and looked up in reverse. The functions share only the constant table kHighRange, so one
 * call does not affect another. Bad input does not stop a conversion: it shows up as replacement
 * bytes and a false `lossless`.
 */
#include "Quillbeam/engine/text/Windows1252.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace qb::text {
namespace {

// Code points of the bytes 0x80 to 0x9F; the bytes without a character keep their own value.
constexpr std::array<char16_t, 32> kHighRange = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                                 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        // Nothing of the code page lies past U+FFFF.
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes the character at `at`; its length goes to `length`. 0 bytes: not a whole, shortest,
// valid character (then `length` is 1: only the first byte is used up).
bool DecodeUtf8(std::string_view text, std::size_t at, char32_t& c, std::size_t& length) {
    const auto lead = static_cast<unsigned char>(text[at]);
    length = 1;
    if (lead < 0x80) {
        c = lead;
        return true;
    }
    std::size_t count;
    char32_t min;
    if ((lead & 0xE0) == 0xC0) {
        count = 2;
        c = lead & 0x1F;
        min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        count = 3;
        c = lead & 0x0F;
        min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        count = 4;
        c = lead & 0x07;
        min = 0x10000;
    } else {
        return false;  // a continuation byte, or a lead byte no character has
    }
    // `at` lies inside the text, so the subtraction cannot wrap; a sequence cut short by the end
    // stops here, before a byte past it is read.
    if (text.size() - at < count) return false;
    for (std::size_t i = 1; i < count; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if (!IsContinuation(next)) return false;
        // For the euro sign, E2 82 AC, c goes from 0x2 to 0x82 and then to 0x20AC.
        c = (c << 6) | (next & 0x3F);
    }
    // `min` rejects overlong forms: C0 80 decodes to 0, below 0x80.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    length = count;
    return true;
}

}  // namespace

char32_t Windows1252ToCodePoint(unsigned char byte) {
    if (byte >= 0x80 && byte <= 0x9F) return kHighRange[byte - 0x80];
    return byte;
}

int CodePointToWindows1252(char32_t codePoint) {
    // U+0080 to U+009F are left to the table: U+0081 is found there and gives 0x81, while U+0080
    // is not and gives -1.
    if (codePoint < 0x80 || (codePoint >= 0xA0 && codePoint <= 0xFF)) return static_cast<int>(codePoint);
    for (std::size_t i = 0; i < kHighRange.size(); ++i) {
        if (kHighRange[i] == codePoint) return static_cast<int>(0x80 + i);
    }
    return -1;
}

std::string Windows1252ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (const char byte : bytes) AppendUtf8(out, Windows1252ToCodePoint(static_cast<unsigned char>(byte)));
    return out;
}

std::string Utf8ToWindows1252(std::string_view utf8, bool* lossless) {
    std::string out;
    out.reserve(utf8.size());
    bool whole = true;
    for (std::size_t at = 0; at < utf8.size();) {
        char32_t c = 0;
        std::size_t length = 1;
        const int byte = DecodeUtf8(utf8, at, c, length) ? CodePointToWindows1252(c) : -1;
        if (byte < 0) {
            out.push_back(kWindows1252Replacement);
            whole = false;
        } else {
            out.push_back(static_cast<char>(byte));
        }
        // After a failed decode `length` is 1, so E2 82 at the end of the text gives two
        // replacements; a whole character that the code page lacks is stepped over at once and
        // gives one.
        at += length;
    }
    if (lossless) *lossless = whole;
    return out;
}

}  // namespace qb::text
