/*
 * Walks the inherited string once from front to back, with a bit set of delimiters and a position
 * kept between calls.
 */
#include "Quillbeam/engine/buffer/StringTokenizer.h"

#include <algorithm>

CStringTokenizer::CStringTokenizer(std::string_view text, std::string_view delimiters) : std::string(text) {
    SetDelimiters(delimiters);
}

void CStringTokenizer::SetDelimiters(std::string_view delimiters) {
    // Without the cast, a byte above 0x7F could be a negative char and index outside the 256 bits.
    for (const char c : delimiters) m_delimiters.set(static_cast<unsigned char>(c));
}

// With "a,,b" and ",", the calls give "a" (position 1), "b" (position 4), then false.
bool CStringTokenizer::NextToken(std::string& token) {
    token.clear();
    const std::string& text = *this;
    const size_t end = text.size();
    auto isDelimiter = [this, &text](size_t i) {
        return m_delimiters.test(static_cast<unsigned char>(text[i]));
    };

    size_t position = static_cast<size_t>(m_position);
    while (position < end && isDelimiter(position)) ++position;
    if (position >= end) {
        // The limit matters when the string was shortened between calls and the old position lies
        // past its end.
        m_position = static_cast<int32_t>(std::min(position, end));
        return false;
    }

    const size_t start = position;
    while (position < end && !isDelimiter(position)) ++position;
    token.assign(text, start, position - start);
    m_position = static_cast<int32_t>(position);
    return true;
}
