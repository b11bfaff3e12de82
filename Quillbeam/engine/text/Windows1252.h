// Windows-1252, the code page of the engine's text, and UTF-8.
//
// Engine text (pages, settings, the data file, logs) is bytes in Windows-1252. These are the only
// conversions between it and Unicode: the data file's UTF-16 texts come in through them, and the
// interface turns engine text into its own strings (and back) through them alone.
//
// The code page: bytes 0x00 to 0x7F are ASCII, 0xA0 to 0xFF are U+00A0 to U+00FF (as in Latin-1),
// and 0x80 to 0x9F hold the euro sign, typographic quotes, dashes and a few letters. Five of those
// bytes (0x81, 0x8D, 0x8F, 0x90, 0x9D) have no character; they stand for the control characters
// U+0081, U+008D, U+008F, U+0090 and U+009D, so that every byte goes to Unicode and back unchanged.
#pragma once

#include <string>
#include <string_view>

namespace qb::text {

// The byte written for characters the code page lacks and for text that is not UTF-8.
inline constexpr char kWindows1252Replacement = '?';

// The Unicode code point of a Windows-1252 byte (never fails: see the undefined bytes above).
char32_t Windows1252ToCodePoint(unsigned char byte);
// The Windows-1252 byte of a code point; -1 when the code page lacks it (surrogates and code
// points past U+10FFFF included).
int CodePointToWindows1252(char32_t codePoint);

// Windows-1252 bytes as UTF-8. Every input is valid and converts back to itself.
std::string Windows1252ToUtf8(std::string_view bytes);
// UTF-8 as Windows-1252 bytes: every character that the code page has becomes its byte, every
// other character one kWindows1252Replacement. Input that is not UTF-8 (a stray continuation
// byte, a sequence cut short, an overlong form, an encoded surrogate, a code point past U+10FFFF)
// gives one kWindows1252Replacement per byte that does not belong to a whole character. `lossless`,
// when given, says whether nothing was replaced.
std::string Utf8ToWindows1252(std::string_view utf8, bool* lossless = nullptr);

}  // namespace qb::text
