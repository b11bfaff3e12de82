/*
 * Reads floating-point numbers with std::from_chars, which ignores the locale; one template skips
 * the white space and takes the sign before the call, since from_chars accepts neither blanks nor
 * a "+".
 */
#include "Quillbeam/engine/text/NumberText.h"

#include <charconv>
#include <system_error>

namespace qb::text {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

template <typename Number>
std::optional<Number> Read(std::string_view text, std::size_t* used) {
    // Cleared before any early return, so a caller never sees an old count after a failure.
    if (used) *used = 0;
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // from_chars takes a "-" of its own but never a "+": a second sign is no number.
    if (i == text.size() || text[i] == '+' || text[i] == '-') return std::nullopt;
    Number value{};
    const char* first = text.data() + i;
    const auto [end, ec] = std::from_chars(first, text.data() + text.size(), value, std::chars_format::general);
    if (ec != std::errc()) return std::nullopt;
    // Counted from the start of the text, blanks and sign included: " -1.5x" gives 5.
    if (used) *used = static_cast<std::size_t>(end - text.data());
    return negative ? -value : value;
}

}  // namespace

std::optional<double> ReadDouble(std::string_view text, std::size_t* used) { return Read<double>(text, used); }

std::optional<float> ReadFloat(std::string_view text, std::size_t* used) { return Read<float>(text, used); }

double DoubleOrZero(std::string_view text) { return ReadDouble(text).value_or(0.0); }

float FloatOrZero(std::string_view text) { return ReadFloat(text).value_or(0.0f); }

}  // namespace qb::text
