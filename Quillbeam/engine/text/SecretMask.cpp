#include "Quillbeam/engine/text/SecretMask.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "Quillbeam/engine/text/Windows1252.h"

namespace qb::text {
namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The byte written as "%" and two hex digits at `at`; -1 when there is none.
int PercentByte(std::string_view text, std::size_t at) {
    if (at + 3 > text.size() || text[at] != '%') return -1;
    const int high = HexValue(text[at + 1]);
    const int low = HexValue(text[at + 2]);
    return high < 0 || low < 0 ? -1 : high * 16 + low;
}

// The end of a numeric character reference for `codePoint` at `at`, or 0.
std::size_t NumericReferenceEnd(std::string_view text, std::size_t at, char32_t codePoint) {
    if (at + 2 > text.size() || text[at] != '&' || text[at + 1] != '#') return 0;
    std::size_t i = at + 2;
    const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
    if (hex) ++i;
    const std::size_t digits = i;
    uint32_t value = 0;
    for (; i < text.size(); ++i) {
        const int digit = hex ? HexValue(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
        if (digit < 0) break;
        value = value * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
        if (value > 0x10FFFF) return 0;
    }
    if (i == digits || i >= text.size() || text[i] != ';' || value != codePoint) return 0;
    return i + 1;
}

std::string Utf8Of(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    return out;
}

// The ends of every spelling of `byte` that starts at `at`, appended to `ends`.
void SpellingEnds(std::string_view text, std::size_t at, unsigned char byte, std::vector<std::size_t>& ends) {
    if (at >= text.size()) return;
    if (static_cast<unsigned char>(text[at]) == byte) ends.push_back(at + 1);
    if (PercentByte(text, at) == byte) ends.push_back(at + 3);
    if (byte == ' ' && text[at] == '+') ends.push_back(at + 1);
    if (text[at] == '&') {
        const char* named = nullptr;
        switch (byte) {
            case '&': named = "&amp;"; break;
            case '<': named = "&lt;"; break;
            case '>': named = "&gt;"; break;
            case '"': named = "&quot;"; break;
            case '\'': named = "&apos;"; break;
            default: break;
        }
        if (named && text.substr(at).starts_with(named)) ends.push_back(at + std::string_view(named).size());
        if (const std::size_t end = NumericReferenceEnd(text, at, Windows1252ToCodePoint(byte))) ends.push_back(end);
    }
    if (byte >= 0x80) {
        const std::string utf8 = Utf8Of(Windows1252ToCodePoint(byte));
        if (text.substr(at).starts_with(utf8)) ends.push_back(at + utf8.size());
        std::size_t i = at;
        bool encoded = true;
        for (const char unit : utf8) {
            if (PercentByte(text, i) != static_cast<unsigned char>(unit)) {
                encoded = false;
                break;
            }
            i += 3;
        }
        if (encoded) ends.push_back(i);
    }
}

// The end of the longest spelling of `secret` that starts at `at`, or 0 when none does. Every way
// of spelling each byte is followed (a set of the positions reached so far), so a mixture of
// spellings is found whatever the order in which they could be tried.
std::size_t MatchEnd(std::string_view text, std::size_t at, std::string_view secret) {
    // Most positions cannot start any spelling of the first byte.
    const char first = text[at];
    const auto lead = static_cast<unsigned char>(secret.front());
    if (first != secret.front() && first != '%' && first != '&' && !(first == '+' && lead == ' ') &&
        !(lead >= 0x80 && static_cast<unsigned char>(first) >= 0xC0))
        return 0;
    std::vector<std::size_t> reached{at};
    std::vector<std::size_t> next;
    for (const char c : secret) {
        next.clear();
        for (const std::size_t position : reached) SpellingEnds(text, position, static_cast<unsigned char>(c), next);
        if (next.empty()) return 0;
        std::sort(next.begin(), next.end());
        next.erase(std::unique(next.begin(), next.end()), next.end());
        reached.swap(next);
    }
    return reached.back();
}

}  // namespace

bool MaskSecrets(std::string& text, const std::vector<std::string>& secrets) {
    bool masked = false;
    for (const std::string& secret : secrets) {
        if (secret.empty()) continue;
        std::string out;
        std::size_t copied = 0;
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = MatchEnd(text, at, secret);
            if (end == 0) {
                ++at;
                continue;
            }
            out.append(text, copied, at - copied);
            out += kSecretMask;
            copied = at = end;
            masked = true;
        }
        if (copied > 0) {
            out.append(text, copied, std::string::npos);
            text.swap(out);
        }
    }
    return masked;
}

}  // namespace qb::text
