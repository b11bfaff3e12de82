// Letter case of ASCII text, without the process locale.
//
// std::tolower, std::toupper and strcasecmp follow LC_CTYPE, which the interface's toolkit sets
// from the desktop when it starts: under a Latin-1 locale they fold "Ä" into "ä", under a Turkish
// one "I" is no longer the capital of "i". Site texts, header names, addresses and file texts are
// compared without case only in ASCII, so everything of the engine and of platform/core uses
// these: "A" to "Z" and "a" to "z" are each other's case, every other byte is only itself.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string AsciiLowerText(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = AsciiLower(c);
    return out;
}

inline std::string AsciiUpperText(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = AsciiUpper(c);
    return out;
}

constexpr bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
}

constexpr bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// Where `part` first occurs in `text` at or after `from`, without regard to case; npos when it
// does not. The empty part is found at `from` (when `from` is inside the text or at its end).
constexpr std::size_t FindNoCase(std::string_view text, std::string_view part, std::size_t from = 0) {
    if (from > text.size() || part.size() > text.size() - from) return std::string_view::npos;
    for (std::size_t at = from; at + part.size() <= text.size(); ++at) {
        if (EqualsNoCase(text.substr(at, part.size()), part)) return at;
    }
    return std::string_view::npos;
}

constexpr bool ContainsNoCase(std::string_view text, std::string_view part) {
    return FindNoCase(text, part) != std::string_view::npos;
}

}  // namespace platform
