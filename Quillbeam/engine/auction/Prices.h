// Prices as the item page shows them, and the steps by which the site raises a bid.
//
// Amounts are floats in the currency's main unit, as the auction record keeps them; every
// comparison with a table bound is made in whole cents (PriceToCents), so a price equal to a
// bound is equal to it whatever its binary value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Splits a price text from a page (a currency mark before or after a number in the page's number
// format) into its amount and currency:
// - the text is searched with "(&#[0-9]*;|[^0-9]*)([0-9\.,]*)(&#[0-9]*;|[^0-9]*)" (case
//   counts): group 1 is a numeric character reference or everything before the first digit,
//   group 2 the number (digits, points and commas), group 3 a character reference or the
//   non-digit text after the number;
// - a group 1 or 3 equal to "&#163;" becomes "GBP"; both are then trimmed of white space;
// - amount := group 2 read by ParseLocalePrice (English numbers when `englishPrices`, else the
//   Location's format); 0 when there is no number;
// - currency := group 1 when not empty, else group 3 followed by one blank when group 3 is not
//   empty, else it is left as it was.
// Always returns true.
bool ParsePriceText(std::string_view text, float& amount, std::string& currency, bool englishPrices);

// The increment tables.
enum class IncrementTable { Pound, Euro, Franc, Default };

// The table of a currency text: after trimming white space and in upper case (ASCII letters),
// the pound sign alone (byte 0xA3) or "GBP" is the pound table, "EUR" the euro table, "CHF" the
// franc table, anything else the default table.
IncrementTable GetIncrementTable(std::string_view currency);

// The increment at a price in cents, from the table's first row whose bound holds:
//   Pound:   below 1.00 0.05, up to 5.00 0.20, 15.00 0.50, 60.00 1.00, 150.00 2.00, 300.00 5.00,
//            600.00 10.00, 1500.00 20.00, 3000.00 50.00, above 100.00
//   Euro:    up to 9.99 0.50, 19.99 0.75, 39.99 1.00, 99.99 1.50, 249.99 2.50, 499.99 5.00,
//            999.99 10.00, 2499.99 20.00, 4999.99 50.00, above 100.00
//   Franc:   up to 49.99 0.50, 499.99 1.00, 999.99 5.00, 4999.99 10.00, 10,000,000.00 50.00,
//            above 0 (the bid does not rise)
//   Default: below 1.00 0.05, 5.00 0.25, 25.00 0.50, 100.00 1.00, 250.00 2.50, 500.00 5.00,
//            1000.00 10.00, 2500.00 25.00, 5000.00 50.00, from 5000.00 on 100.00
int64_t GetBidIncrementCents(int64_t priceCents, IncrementTable table);
int64_t GetBidIncrementCents(int64_t priceCents, std::string_view currency);

// The same for a float amount: the price is taken in cents and the increment given back as an
// amount.
float GetBidIncrement(float price, std::string_view currency);
