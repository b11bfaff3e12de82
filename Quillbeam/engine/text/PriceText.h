// Price text: money amounts written and read in the number format of the auction site's language.
//
// The site's language follows from the Location setting ("France" writes 1.234,50 where an
// English site writes 1,234.50). Each language's separators come from the tables in PriceText.cpp,
// never from the machine's locales, so the result does not depend on the desktop or on
// LC_NUMERIC. Every function here is pure apart from the settings read of the Location forms
// (the settings store takes its own lock), so the GUI thread and every worker may call them at
// the same time.
//
// Two families:
//  - float amounts, as the auction record keeps them: FormatLocalePrice / ParseLocalePrice;
//  - int64 cents, for comparing money exactly: FormatLocalePriceCents / ParseLocalePriceCents.
// Formatting always shows two decimals; parsing a text that the formatter produced gives back
// the same cents (and, for the float forms, a float that formats to the same text as long as a
// float can hold the amount to the cent, below 131072).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Primary language identifiers of the supported sites' languages.
namespace PriceLanguage {
inline constexpr uint32_t German = 7;
inline constexpr uint32_t English = 9;
inline constexpr uint32_t Spanish = 10;
inline constexpr uint32_t French = 12;
inline constexpr uint32_t Italian = 16;
inline constexpr uint32_t Dutch = 19;
}  // namespace PriceLanguage

// The number format of one language.
struct PriceNumberFormat {
    std::string_view decimalSeparator;
    std::string_view thousandsSeparator;
    bool leadingZero = true;  // "0.50" rather than ".50"
    int grouping = 3;         // digits per group, repeated; 0 for no grouping
    // Where the sign of a negative amount goes: 0 "(1.1)", 1 "-1.1", 2 "- 1.1", 3 "1.1-",
    // 4 "1.1 -".
    int negativeOrder = 1;
};

// --- Pure forms: the language is given -------------------------------------------------------

// The language of a Location text: "France" 12, "Spain" 10, "Germany", "Austria" and
// "Switzerland" 7, "Netherlands" 19, "Italy" 16, anything else (other letter case and the empty
// text included) 9, English.
uint32_t GetLanguageForLocation(std::string_view location);

// The number format of a language id; nullptr for an id that has no table (the formatter then
// gives the plain "-1234.50" text and the parser reads "." as the decimal point, nothing else).
const PriceNumberFormat* GetPriceNumberFormat(uint32_t language);

// The amount with two decimals in the language's format: 1234.5 gives "1,234.50" in English and
// "1.234,50" in German, French, Spanish, Dutch and Italian. An amount that rounds to zero has no
// sign. Infinity and NaN give "inf", "-inf" or "nan".
std::string FormatPriceForLanguage(float amount, uint32_t language);
// The same for an amount in cents: -123456 gives "-1,234.56" in English.
std::string FormatPriceCentsForLanguage(int64_t cents, uint32_t language);
// An amount in cents laid out in a given number format.
std::string FormatPriceCents(int64_t cents, const PriceNumberFormat& format);

// Reads a price text: every thousands separator is removed, the decimal separator becomes ".",
// and the number that starts the text (after white space) is read: an optional sign, digits with
// at most one decimal point, an optional exponent ("1e3"). Reading stops at the first character
// that cannot continue the number. A text that does not start with a number (a currency sign in
// front, letters, the empty text) gives 0; so does a number outside the float range. Hex digits,
// "inf" and "nan" are not numbers here.
float ParsePriceForLanguage(std::string_view text, uint32_t language);
// The same read into cents, rounded half away from zero at the third decimal ("0.125" is 13
// cents). nullopt when no number starts the text or the amount does not fit in int64 cents.
std::optional<int64_t> ParsePriceCentsForLanguage(std::string_view text, uint32_t language);

// --- Forms that follow the Location setting ---------------------------------------------------

// The language of the Location setting (read on every call).
uint32_t GetLocationLanguage();
// FormatPriceForLanguage in the Location's language.
std::string FormatLocalePrice(float amount);
// ParsePriceForLanguage in English when `english` is set (pages that always show English numbers),
// else in the Location's language.
float ParseLocalePrice(std::string_view text, bool english = false);
// The cents forms of the two above; ParseLocalePriceCents gives 0 where the optional form gives
// nullopt.
std::string FormatLocalePriceCents(int64_t cents);
int64_t ParseLocalePriceCents(std::string_view text, bool english = false);

// --- Amounts and cents --------------------------------------------------------------------

// The cents that the formatter shows for the amount: the amount rounded to two decimals as
// printed (by its exact binary value; an exact tie such as 0.125 goes to the even cent).
// NaN gives 0; amounts beyond the int64 range give INT64_MIN or INT64_MAX.
int64_t PriceToCents(double amount);
// The amount of a count of cents, as the nearest float.
float CentsToPrice(int64_t cents);
