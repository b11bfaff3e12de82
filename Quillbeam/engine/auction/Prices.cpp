/*
 * Splits page price text into an amount and a currency, and finds how far a bid rises at a price.
 * For the increment, a float price becomes whole cents, the currency text selects one of four
 * constant tables, and the first row covering the price gives the step, which goes back to a
 * float. The integer overloads join this chain further down, so they share the same tables and row
 * search.
 */
#include "Quillbeam/engine/auction/Prices.h"

#include <array>
#include <limits>

#include "Quillbeam/engine/site/RegEx.h"
#include "Quillbeam/engine/text/PriceText.h"

namespace {

// The result is a view into the caller's text and must not outlive it.
std::string_view TrimWhite(std::string_view text) {
    const auto isWhite = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
    };
    while (!text.empty() && isWhite(text.front())) text.remove_prefix(1);
    while (!text.empty() && isWhite(text.back())) text.remove_suffix(1);
    return text;
}

// One row of an increment table: the row holds for prices up to `bound` (or below it, when
// `inclusive` is false).
struct IncrementRow {
    int64_t bound;
    bool inclusive;
    int64_t increment;
};

constexpr int64_t kNoBound = std::numeric_limits<int64_t>::max();

constexpr std::array<IncrementRow, 10> kPoundTable{{
    {100, false, 5},
    {500, true, 20},
    {1500, true, 50},
    {6000, true, 100},
    {15000, true, 200},
    {30000, true, 500},
    {60000, true, 1000},
    {150000, true, 2000},
    {300000, true, 5000},
    {kNoBound, true, 10000},
}};

constexpr std::array<IncrementRow, 10> kEuroTable{{
    {999, true, 50},
    {1999, true, 75},
    {3999, true, 100},
    {9999, true, 150},
    {24999, true, 250},
    {49999, true, 500},
    {99999, true, 1000},
    {249999, true, 2000},
    {499999, true, 5000},
    {kNoBound, true, 10000},
}};

// Exactly 1000000000 cents still gives 5000; one cent more reaches the last row and gives 0.
constexpr std::array<IncrementRow, 6> kFrancTable{{
    {4999, true, 50},
    {49999, true, 100},
    {99999, true, 500},
    {499999, true, 1000},
    {1000000000, true, 5000},
    {kNoBound, true, 0},
}};

// Bounds here are exclusive: 500 cents already gives 50, while the pound table still gives 20 at
// 500.
constexpr std::array<IncrementRow, 10> kDefaultTable{{
    {100, false, 5},
    {500, false, 25},
    {2500, false, 50},
    {10000, false, 100},
    {25000, false, 250},
    {50000, false, 500},
    {100000, false, 1000},
    {250000, false, 2500},
    {500000, false, 5000},
    {kNoBound, true, 10000},
}};

// Rows must stand in ascending order of bound, because the first hit wins: in the euro table 999
// stops at row one (50) and 1000 at row two (75). A negative price gets the first row.
template <std::size_t N>
int64_t LookUp(const std::array<IncrementRow, N>& table, int64_t priceCents) {
    for (const auto& row : table) {
        if (row.inclusive ? priceCents <= row.bound : priceCents < row.bound) return row.increment;
    }
    return table.back().increment;
}

}  // namespace

bool ParsePriceText(std::string_view text, float& amount, std::string& currency, bool englishPrices) {
    // The character reference has its own alternative because its digits would otherwise be read
    // as the price: "&#163;12.50" gives "&#163;" and "12.50", not "&#" and "163".
    static const RegEx kPricePattern("(&#[0-9]*;|[^0-9]*)([0-9\\.,]*)(&#[0-9]*;|[^0-9]*)", false);
    // The search leaves its groups in the object, so each call works on its own copy of the
    // constant pattern.
    RegEx price = kPricePattern;
    std::string before;
    std::string number;
    std::string after;
    if (price.Search(text)) {
        before = price.What(1);
        number = price.What(2);
        after = price.What(3);
    }
    if (before == "&#163;") before = "GBP";
    if (after == "&#163;") after = "GBP";
    before = std::string(TrimWhite(before));
    after = std::string(TrimWhite(after));

    amount = ParseLocalePrice(number, englishPrices);
    // A mark in front wins over one behind. "12.50 EUR" yields "EUR " with the blank, which
    // GetIncrementTable trims again.
    if (!before.empty())
        currency = before;
    else if (!after.empty())
        currency = after + " ";
    return true;
}

IncrementTable GetIncrementTable(std::string_view currency) {
    std::string code(TrimWhite(currency));
    for (char& c : code)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (code == "\xA3" || code == "GBP") return IncrementTable::Pound;
    if (code == "EUR") return IncrementTable::Euro;
    if (code == "CHF") return IncrementTable::Franc;
    return IncrementTable::Default;
}

int64_t GetBidIncrementCents(int64_t priceCents, IncrementTable table) {
    switch (table) {
        case IncrementTable::Pound: return LookUp(kPoundTable, priceCents);
        case IncrementTable::Euro: return LookUp(kEuroTable, priceCents);
        case IncrementTable::Franc: return LookUp(kFrancTable, priceCents);
        case IncrementTable::Default: break;
    }
    return LookUp(kDefaultTable, priceCents);
}

int64_t GetBidIncrementCents(int64_t priceCents, std::string_view currency) {
    return GetBidIncrementCents(priceCents, GetIncrementTable(currency));
}

float GetBidIncrement(float price, std::string_view currency) {
    return CentsToPrice(GetBidIncrementCents(PriceToCents(price), currency));
}
