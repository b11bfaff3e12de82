/*
 * Speeds up a regular expression search by first locating the fixed text that a match must start
 * with. SearchPage takes that text from LiteralPrefix, finds its first occurrence with FindLiteral
 * and hands the matcher only the rest of the page. When no prefix can be told, the whole page is
 * searched, so LiteralPrefix must return nothing rather than a prefix that some match lacks.
 */
#include "Quillbeam/engine/site/PageSearch.h"

#include "platform/core/AsciiCase.h"

std::string LiteralPrefix(std::string_view pattern) {
    int depth = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '\\') {
            // \G looks before the match; inside \Q...\E nothing is special, so the scan below
            // could not tell an alternative.
            if (i + 1 < pattern.size() && (pattern[i + 1] == 'G' || pattern[i + 1] == 'Q')) return std::string();
            // Steps over the escaped character, so "\|" and "\(" count neither as an alternative
            // nor as a group.
            ++i;
        } else if (c == '[') {
            // A class: up to its closing ']' (a ']' right after "[" or "[^" is a member; "[:name:]"
            // and the like are skipped whole).
            size_t j = i + 1;
            if (j < pattern.size() && pattern[j] == '^') ++j;
            if (j < pattern.size() && pattern[j] == ']') ++j;
            for (; j < pattern.size() && pattern[j] != ']'; ++j) {
                if (pattern[j] == '\\') {
                    ++j;
                } else if (pattern[j] == '[' && j + 1 < pattern.size() &&
                           (pattern[j + 1] == ':' || pattern[j + 1] == '.' || pattern[j + 1] == '=')) {
                    const char kind = pattern[j + 1];
                    j += 2;
                    while (j + 1 < pattern.size() && !(pattern[j] == kind && pattern[j + 1] == ']')) ++j;
                    ++j;
                }
            }
            // Lands on the closing "]", which the loop then steps past; without one, the scan ends
            // here.
            i = j;
        } else if (c == '(') {
            // Only plain groups, "(?:", look-aheads and "(?>" are read; "(?<" (look-behinds, named
            // groups), inline options such as "(?x)" and comments "(?#" give no prefix.
            if (i + 1 < pattern.size() && pattern[i + 1] == '?') {
                const char kind = i + 2 < pattern.size() ? pattern[i + 2] : '\0';
                if (kind != ':' && kind != '=' && kind != '!' && kind != '>') return std::string();
            }
            ++depth;
        } else if (c == ')') {
            --depth;
        } else if (c == '|' && depth <= 0) {
            // In "ab|cd" a match may start with "cd", so "ab" is no prefix. An alternative inside
            // a group does no harm, because the prefix ends before any "(".
            return std::string();
        }
    }
    constexpr std::string_view kSpecial = "\\^$.|?*+()[]{}";
    constexpr std::string_view kQuantifiers = "?*+{";
    std::string prefix;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (kSpecial.find(c) != std::string_view::npos || static_cast<unsigned char>(c) >= 0x80) break;
        // The quantified character may be absent, so it is left out: "colou?r" gives "colo".
        if (i + 1 < pattern.size() && kQuantifiers.find(pattern[i + 1]) != std::string_view::npos) break;
        prefix += c;
    }
    return prefix;
}

size_t FindLiteral(std::string_view text, std::string_view needle, bool foldCase) {
    const size_t m = needle.size();
    if (m == 0) return 0;
    if (m > text.size()) return std::string_view::npos;
    unsigned char fold[256];
    for (int b = 0; b < 256; ++b) {
        const auto c = static_cast<unsigned char>(b);
        fold[b] = foldCase ? static_cast<unsigned char>(platform::AsciiLower(static_cast<char>(c))) : c;
    }
    std::string folded(needle);
    for (char& c : folded) c = static_cast<char>(fold[static_cast<unsigned char>(c)]);
    // The shift for each text byte, by its folded value.
    size_t skip[256];
    for (size_t& s : skip) s = m;
    // How far the window may move when this byte stands under its end: for "form", f gives 3, o 2,
    // r 1 and other bytes 4. The last byte is left out, which keeps every shift at least 1, so the
    // search advances.
    for (size_t i = 0; i + 1 < m; ++i) skip[static_cast<unsigned char>(folded[i])] = m - 1 - i;
    // Safe in place, since a folded byte folds to itself and its entry keeps its value.
    for (int b = 0; b < 256; ++b) skip[b] = skip[fold[b]];
    const auto last = static_cast<unsigned char>(folded[m - 1]);
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    const auto* want = reinterpret_cast<const unsigned char*>(folded.data());
    for (size_t pos = 0; pos + m <= text.size(); pos += skip[data[pos + m - 1]]) {
        if (fold[data[pos + m - 1]] != last) continue;
        size_t i = 0;
        while (i + 1 < m && fold[data[pos + i]] == want[i]) ++i;
        if (i + 1 == m) return pos;
    }
    return std::string_view::npos;
}

bool SearchPage(RegEx& pattern, std::string_view page) {
    if (!pattern.IsValid()) return pattern.Search(page);
    const std::string prefix = LiteralPrefix(pattern.Expression());
    if (prefix.empty()) return pattern.Search(page);
    const size_t at = FindLiteral(page, prefix, pattern.IsCaseInsensitive());
    // Searching an empty text reports "not found" and also clears the groups of the previous
    // match, which returning false here would leave behind.
    if (at == std::string_view::npos) return pattern.Search(std::string_view());
    return pattern.Search(page.substr(at));
}
