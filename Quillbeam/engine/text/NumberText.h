// Numbers read from text without the process locale.
//
// The C library's readers (strtod, strtof, atof, sscanf with "%f", std::stod) take their decimal
// point from LC_NUMERIC, which the interface's toolkit sets from the desktop when it starts: under
// a German desktop they read "1.5" as 1 and ",5" as 0.5. Settings, site values and pages always
// write "." as the decimal point, so every number the engine reads from them goes through these
// readers instead: "." is the decimal point whatever the locale, and nothing else is.
//
// Price texts, whose separators follow the site's language, have their own reader (PriceText.h).
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace qb::text {

// The number that starts `text`, read as strtod reads it in the "C" locale: white space first
// (space, tab, line feed, vertical tab, form feed, carriage return), an optional sign, digits with
// at most one "." (".5" and "5." are numbers), an optional exponent ("1e3", "2.5E-1"). Reading
// stops at the first character that cannot continue the number; the rest is ignored. nullopt
// when no number starts the text (the empty text, letters, a second sign) and for a number beyond
// the type's range. Hexadecimal numbers are not read; "inf" and "nan" read as themselves.
// `used`, when given, receives the count of bytes read (0 for nullopt).
std::optional<double> ReadDouble(std::string_view text, std::size_t* used = nullptr);
std::optional<float> ReadFloat(std::string_view text, std::size_t* used = nullptr);

// The same with 0 where no number can be read, as atof gives.
double DoubleOrZero(std::string_view text);
float FloatOrZero(std::string_view text);

}  // namespace qb::text
