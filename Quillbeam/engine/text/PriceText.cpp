/*
 * Formats and parses money through a plain intermediate text with "." as the decimal point and no
 * grouping. On the way out, PlainAmount or PlainCents writes that text and LayOut adds the
 * language's separators and sign. On the way in, NormaliseSeparators brings a text to the plain
 * form, ScanNumber marks out the number, and ReadFloat or ReadCents converts it. Cents are worked
 * out on decimal digits with integers, so binary fractions play no part there. The forms that
 * follow the Location setting look up its language and hand over to those that take one.
 */
#include "Quillbeam/engine/text/PriceText.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "Quillbeam/engine/settings/Settings.h"
#include "Quillbeam/engine/settings/SettingsCatalogue.h"

namespace {

// Location texts and their languages, compared exactly and in this order.
struct LocationLanguage {
    std::string_view location;
    uint32_t language;
};

constexpr LocationLanguage kLocationLanguages[] = {
    {"France", PriceLanguage::French},      {"Spain", PriceLanguage::Spanish},     {"Germany", PriceLanguage::German},
    {"Austria", PriceLanguage::German},     {"Netherlands", PriceLanguage::Dutch}, {"Italy", PriceLanguage::Italian},
    {"Switzerland", PriceLanguage::German},
};

struct LanguageFormat {
    uint32_t language;
    PriceNumberFormat format;
};

// The number formats of the supported languages. French sites write "." between the thousands
// (not the space of French typography), so French differs from German only in name.
constexpr LanguageFormat kLanguageFormats[] = {
    {PriceLanguage::English, {".", ",", true, 3, 1}}, {PriceLanguage::German, {",", ".", true, 3, 1}},
    {PriceLanguage::Spanish, {",", ".", true, 3, 1}}, {PriceLanguage::French, {",", ".", true, 3, 1}},
    {PriceLanguage::Italian, {",", ".", true, 3, 1}}, {PriceLanguage::Dutch, {",", ".", true, 3, 1}},
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// White space as the C library's "C" locale knows it.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The number that starts a text: [space] [sign] digits [. digits] [e [sign] digits].
struct ScannedNumber {
    bool negative = false;
    // The three views point into the scanned text, which must outlive this struct.
    std::string_view body;        // from the first digit or point to the end of the number, no sign
    std::string_view intDigits;   // digits before the point
    std::string_view fracDigits;  // digits after the point
    int64_t exponent = 0;         // saturated at +-kExponentLimit
};

constexpr int64_t kExponentLimit = 1000000;

// Marks out the parts without converting them: "-12.5e1x" gives negative, intDigits "12",
// fracDigits "5", exponent 1 and body "12.5e1".
std::optional<ScannedNumber> ScanNumber(std::string_view s) {
    ScannedNumber n;
    size_t i = 0;
    while (i < s.size() && IsSpace(s[i])) ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        n.negative = s[i] == '-';
        ++i;
    }
    const size_t bodyStart = i;
    const size_t intStart = i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    n.intDigits = s.substr(intStart, i - intStart);
    if (i < s.size() && s[i] == '.') {
        const size_t fracStart = ++i;
        while (i < s.size() && IsDigit(s[i])) ++i;
        n.fracDigits = s.substr(fracStart, i - fracStart);
    }
    // One side of the point may be empty, as in "5." or ".5", but a lone "." is no number.
    if (n.intDigits.empty() && n.fracDigits.empty()) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        // Looks ahead with j and moves i only once an exponent digit is found, so "5e+" is read as
        // 5 and the body ends before the "e".
        size_t j = i + 1;
        bool expNegative = false;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) {
            expNegative = s[j] == '-';
            ++j;
        }
        if (j < s.size() && IsDigit(s[j])) {
            int64_t e = 0;
            while (j < s.size() && IsDigit(s[j])) {
                // Further digits are still consumed but no longer added. The value therefore stays
                // below 10000000 before it is cut to the limit, and cannot overflow however long
                // the exponent is.
                if (e < kExponentLimit) e = e * 10 + (s[j] - '0');
                ++j;
            }
            if (e > kExponentLimit) e = kExponentLimit;
            n.exponent = expNegative ? -e : e;
            i = j;
        }
    }
    n.body = s.substr(bodyStart, i - bodyStart);
    return n;
}

// The text with the language's thousands separator removed and its decimal separator turned
// into "." (only the first byte of each separator counts).
std::string NormaliseSeparators(std::string_view text, const PriceNumberFormat* format) {
    std::string out;
    out.reserve(text.size());
    const bool haveThousands = format && !format->thousandsSeparator.empty();
    const bool haveDecimal = format && !format->decimalSeparator.empty();
    const char thousands = haveThousands ? format->thousandsSeparator.front() : '\0';
    const char decimal = haveDecimal ? format->decimalSeparator.front() : '\0';
    // A single pass keeps the two roles of "." apart: in German "1.234,50" becomes "1234.50", and
    // the new point is not taken for a thousands separator. Group sizes are not checked, so German
    // "1.5" becomes "15".
    for (char c : text) {
        if (haveThousands && c == thousands) continue;
        out.push_back(haveDecimal && c == decimal ? '.' : c);
    }
    return out;
}

float ReadFloat(std::string_view normalised) {
    const auto n = ScanNumber(normalised);
    if (!n) return 0.0f;
    float value = 0.0f;
    // The body carries no sign because from_chars refuses a "+"; the sign is applied to the result
    // instead.
    const auto [ptr, ec] =
        std::from_chars(n->body.data(), n->body.data() + n->body.size(), value, std::chars_format::general);
    (void)ptr;
    if (ec != std::errc() || !std::isfinite(value)) return 0.0f;  // beyond the float range
    return n->negative ? -value : value;
}

// value := value * 10 + digit, false past `limit`.
bool PushDigit(uint64_t& value, int digit, uint64_t limit) {
    // Tests before multiplying, so the value cannot wrap. With the limit 9223372036854775807, the
    // value 922337203685477580 still takes a 7 but refuses an 8.
    if (value > (limit - static_cast<uint64_t>(digit)) / 10) return false;
    value = value * 10 + static_cast<uint64_t>(digit);
    return true;
}

// Joins the digits on both sides of the point and shifts them by a power of ten. "1.5e3" gives
// digits "15" and power 3 - 1 + 2 = 4, so 150000 cents. "12.345" gives "12345" and power -1: 1234
// is kept and the dropped 5 rounds it to 1235.
std::optional<int64_t> ReadCents(std::string_view normalised) {
    const auto n = ScanNumber(normalised);
    if (!n) return std::nullopt;
    std::string digits;
    digits.reserve(n->intDigits.size() + n->fracDigits.size());
    digits.append(n->intDigits);
    digits.append(n->fracDigits);
    const size_t firstNonZero = digits.find_first_not_of('0');
    // Zero is zero whatever the exponent. Past this point the first digit is not zero, so the
    // length of the string tells the size of the number.
    if (firstNonZero == std::string::npos) return 0;
    digits.erase(0, firstNonZero);

    // The magnitude may reach 2^63 for a negative amount (INT64_MIN).
    const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (n->negative ? 1 : 0);
    // The amount is digits x 10^power cents.
    const int64_t power = n->exponent - static_cast<int64_t>(n->fracDigits.size()) + 2;
    uint64_t magnitude = 0;
    if (power >= 0) {
        // Both limits have 19 digits, so a longer number cannot fit. The test also bounds the loop
        // that appends zeros, which a large exponent would otherwise make very long.
        if (static_cast<int64_t>(digits.size()) + power > 19) return std::nullopt;
        for (char c : digits)
            if (!PushDigit(magnitude, c - '0', limit)) return std::nullopt;
        for (int64_t k = 0; k < power; ++k)
            if (!PushDigit(magnitude, 0, limit)) return std::nullopt;
    } else {
        const int64_t dropped = -power;
        // With more digits dropped than there are, the amount is below a tenth of a cent. An equal
        // count goes on with nothing kept: "0.005" has the single digit 5, which still rounds up
        // to 1 cent.
        if (dropped > static_cast<int64_t>(digits.size())) return 0;
        const size_t keep = digits.size() - static_cast<size_t>(dropped);
        if (keep > 19) return std::nullopt;
        for (size_t k = 0; k < keep; ++k)
            if (!PushDigit(magnitude, digits[k] - '0', limit)) return std::nullopt;
        // At least one digit is dropped in this branch, so digits[keep] exists, and it alone
        // decides the rounding.
        if (digits[keep] >= '5') {  // half away from zero
            if (magnitude == limit) return std::nullopt;
            ++magnitude;
        }
    }
    if (!n->negative) return static_cast<int64_t>(magnitude);
    // -magnitude without passing through an out-of-range positive value.
    return magnitude == 0 ? 0 : -static_cast<int64_t>(magnitude - 1) - 1;
}

// Lays out a number given as its sign, integer digits and two fraction digits.
std::string LayOut(bool negative, std::string_view intDigits, std::string_view fracDigits,
                   const PriceNumberFormat* format) {
    if (intDigits.find_first_not_of('0') == std::string_view::npos &&
        fracDigits.find_first_not_of('0') == std::string_view::npos)
        negative = false;  // no "-0.00"

    if (!format) {
        std::string plain = negative ? "-" : "";
        plain.append(intDigits).append(".").append(fracDigits);
        return plain;
    }

    std::string number;
    if (format->leadingZero || intDigits != "0") {
        const size_t n = intDigits.size();
        for (size_t k = 0; k < n; ++k) {
            number.push_back(intDigits[k]);
            // Counting the digits still to come puts the groups in line with the right end:
            // 1234567 in groups of 3 is split after the 1 (6 left) and after the 4 (3 left), never
            // after the last digit.
            const size_t left = n - 1 - k;
            if (format->grouping > 0 && left > 0 && left % static_cast<size_t>(format->grouping) == 0)
                number.append(format->thousandsSeparator);
        }
    }
    number.append(format->decimalSeparator).append(fracDigits);
    if (!negative) return number;

    // Order 1 and values outside the list share the default, a minus directly in front.
    switch (format->negativeOrder) {
        case 0: return "(" + number + ")";
        case 2: return "- " + number;
        case 3: return number + "-";
        case 4: return number + " -";
        default: return "-" + number;
    }
}

// Splits a plain "-1234.56" text into its parts.
std::string LayOutPlain(std::string_view plain, const PriceNumberFormat* format) {
    bool negative = false;
    if (!plain.empty() && plain.front() == '-') {
        negative = true;
        plain.remove_prefix(1);
    }
    // The text must contain a point. Without one, find gives npos, npos + 1 wraps to 0, and the
    // whole text would serve as both integer and fraction digits.
    const size_t point = plain.find('.');
    return LayOut(negative, plain.substr(0, point), plain.substr(point + 1), format);
}

// "-1234.56" for -123456 cents.
std::string PlainCents(int64_t cents) {
    const bool negative = cents < 0;
    // The magnitude as unsigned, so that INT64_MIN has one too.
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(cents) : static_cast<uint64_t>(cents);
    std::string text = negative ? "-" : "";
    text += std::to_string(magnitude / 100);
    const unsigned frac = static_cast<unsigned>(magnitude % 100);
    text.push_back('.');
    // Both digits are written even when the first is zero, so 5 cents gives "0.05".
    text.push_back(static_cast<char>('0' + frac / 10));
    text.push_back(static_cast<char>('0' + frac % 10));
    return text;
}

// The amount printed with two decimals ("%.2f" without the locale); empty when not finite.
std::string PlainAmount(double amount) {
    char buffer[400];  // the largest double has 309 integer digits
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, amount, std::chars_format::fixed, 2);
    if (ec != std::errc()) return {};
    return std::string(buffer, end);
}

}  // namespace

uint32_t GetLanguageForLocation(std::string_view location) {
    for (const auto& entry : kLocationLanguages)
        if (entry.location == location) return entry.language;
    return PriceLanguage::English;
}

const PriceNumberFormat* GetPriceNumberFormat(uint32_t language) {
    // The returned pointer leads into a constant table with static storage, so it stays valid for
    // the whole run and must not be freed.
    for (const auto& entry : kLanguageFormats)
        if (entry.language == language) return &entry.format;
    return nullptr;
}

std::string FormatPriceForLanguage(float amount, uint32_t language) {
    // Handled first because these values have no decimal point for LayOutPlain to split at.
    if (std::isnan(amount)) return "nan";
    if (std::isinf(amount)) return amount < 0 ? "-inf" : "inf";
    return LayOutPlain(PlainAmount(static_cast<double>(amount)), GetPriceNumberFormat(language));
}

std::string FormatPriceCents(int64_t cents, const PriceNumberFormat& format) {
    return LayOutPlain(PlainCents(cents), &format);
}

std::string FormatPriceCentsForLanguage(int64_t cents, uint32_t language) {
    return LayOutPlain(PlainCents(cents), GetPriceNumberFormat(language));
}

float ParsePriceForLanguage(std::string_view text, uint32_t language) {
    return ReadFloat(NormaliseSeparators(text, GetPriceNumberFormat(language)));
}

std::optional<int64_t> ParsePriceCentsForLanguage(std::string_view text, uint32_t language) {
    return ReadCents(NormaliseSeparators(text, GetPriceNumberFormat(language)));
}

uint32_t GetLocationLanguage() { return GetLanguageForLocation(theSettings.GetString(Setting::Location)); }

std::string FormatLocalePrice(float amount) { return FormatPriceForLanguage(amount, GetLocationLanguage()); }

float ParseLocalePrice(std::string_view text, bool english) {
    return ParsePriceForLanguage(text, english ? PriceLanguage::English : GetLocationLanguage());
}

std::string FormatLocalePriceCents(int64_t cents) { return FormatPriceCentsForLanguage(cents, GetLocationLanguage()); }

// An unreadable text and a true zero look the same here; ParsePriceCentsForLanguage tells them
// apart.
int64_t ParseLocalePriceCents(std::string_view text, bool english) {
    return ParsePriceCentsForLanguage(text, english ? PriceLanguage::English : GetLocationLanguage()).value_or(0);
}

int64_t PriceToCents(double amount) {
    // NaN fails every comparison, so neither bound below would catch it.
    if (std::isnan(amount)) return 0;
    // Beyond this bound the cents no longer fit in int64.
    constexpr double kLimit = 9.0e16;
    if (amount >= kLimit) return std::numeric_limits<int64_t>::max();
    if (amount <= -kLimit) return std::numeric_limits<int64_t>::min();
    // Amounts that get here stay under 9.0e18 cents, within int64. Reading back the printed text
    // keeps the result equal to what the formatter shows: 0.125 prints as "0.12" and gives 12,
    // whereas the text "0.125" parses to 13.
    return ReadCents(PlainAmount(amount)).value_or(0);
}

// Goes through decimal text so that rounding happens once, straight to the nearest float;
// converting large cents to float and then dividing by 100 could round twice.
float CentsToPrice(int64_t cents) {
    const std::string plain = PlainCents(cents);
    std::string_view body = plain;
    const bool negative = !body.empty() && body.front() == '-';
    if (negative) body.remove_prefix(1);
    float value = 0.0f;
    std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::fixed);
    return negative ? -value : value;
}
