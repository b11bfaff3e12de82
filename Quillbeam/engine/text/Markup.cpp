/*
 * Converts text to and from the stored form of percent signs, byte by byte in one pass.
 */
#include "Quillbeam/engine/text/Markup.h"

std::string DoublePercent(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out += c;
        if (c == '%') out += '%';
    }
    return out;
}

std::string UndoPercentDoubling(std::string_view stored) {
    std::string out;
    out.reserve(stored.size());
    for (size_t i = 0; i < stored.size(); ++i) {
        out += stored[i];
        // Skips the second of a pair, so "%%%" gives "%%".
        if (stored[i] == '%' && i + 1 < stored.size() && stored[i + 1] == '%') ++i;
    }
    return out;
}
