/*
 * Checks how a price and its currency text lead to a bid increment, and how a page's price text
 * splits into an amount and a currency. The currency picks one of four tables, whose bounds are
 * compared in whole cents, so the float form and the cents form must agree. Splitting the text
 * depends on the Location setting, which is shared by the whole program and must be set before
 * each parse. Expected amounts are written as English text and parsed with a fixed language, so
 * that setting does not affect them.
 */
#include "Quillbeam/engine/auction/Prices.h"

#include <gtest/gtest.h>

#include <string>

#include "Quillbeam/engine/settings/Settings.h"
#include "Quillbeam/engine/settings/SettingsCatalogue.h"
#include "Quillbeam/engine/text/PriceText.h"

namespace {

struct IncrementRow {
    const char* currency;
    const char* price;  // as a page would show it, English format
    const char* increment;
};

// Each table at both sides of every bound.
const IncrementRow kIncrements[] = {
    // Pound: only the first row excludes its bound.
    {"GBP", "0.00", "0.05"},
    {"GBP", "0.99", "0.05"},
    {"GBP", "1.00", "0.20"},
    {"GBP", "5.00", "0.20"},
    {"GBP", "5.01", "0.50"},
    {"GBP", "15.00", "0.50"},
    {"GBP", "15.01", "1.00"},
    {"GBP", "60.00", "1.00"},
    {"GBP", "60.01", "2.00"},
    {"GBP", "150.00", "2.00"},
    {"GBP", "150.01", "5.00"},
    {"GBP", "300.00", "5.00"},
    {"GBP", "300.01", "10.00"},
    {"GBP", "600.00", "10.00"},
    {"GBP", "600.01", "20.00"},
    {"GBP", "1500.00", "20.00"},
    {"GBP", "1500.01", "50.00"},
    {"GBP", "3000.00", "50.00"},
    {"GBP", "3000.01", "100.00"},
    {"\xA3", "3000.01", "100.00"},
    {" gbp ", "5.00", "0.20"},
    {"\xA3", "1.00", "0.20"},
    // Euro: every row includes its bound.
    {"EUR", "0.00", "0.50"},
    {"EUR", "9.99", "0.50"},
    {"EUR", "10.00", "0.75"},
    {"EUR", "19.99", "0.75"},
    {"EUR", "20.00", "1.00"},
    {"EUR", "39.99", "1.00"},
    {"EUR", "40.00", "1.50"},
    {"EUR", "99.99", "1.50"},
    {"EUR", "100.00", "2.50"},
    {"EUR", "249.99", "2.50"},
    {"EUR", "250.00", "5.00"},
    {"EUR", "499.99", "5.00"},
    {"EUR", "500.00", "10.00"},
    {"EUR", "999.99", "10.00"},
    {"EUR", "1000.00", "20.00"},
    {"EUR", "2499.99", "20.00"},
    {"EUR", "2500.00", "50.00"},
    {"EUR", "4999.99", "50.00"},
    {"EUR", "5000.00", "100.00"},
    {"EUR ", "9.99", "0.50"},
    {"eur", "10.00", "0.75"},
    // Franc: every row includes its bound; nothing above ten million.
    {"CHF", "0.00", "0.50"},
    {"CHF", "49.99", "0.50"},
    {"CHF", "50.00", "1.00"},
    {"CHF", "499.99", "1.00"},
    {"CHF", "500.00", "5.00"},
    {"CHF", "999.99", "5.00"},
    {"CHF", "1000.00", "10.00"},
    {"CHF", "4999.99", "10.00"},
    {"CHF", "5000.00", "50.00"},
    {"CHF", "10000000.00", "50.00"},
    {"CHF", "10000001.00", "0.00"},
    // Default: every row excludes its bound.
    {"US $", "0.00", "0.05"},
    {"US $", "0.99", "0.05"},
    {"US $", "1.00", "0.25"},
    {"US $", "4.99", "0.25"},
    {"US $", "5.00", "0.50"},
    {"US $", "24.99", "0.50"},
    {"US $", "25.00", "1.00"},
    {"US $", "99.99", "1.00"},
    {"US $", "100.00", "2.50"},
    {"US $", "249.99", "2.50"},
    {"US $", "250.00", "5.00"},
    {"US $", "499.99", "5.00"},
    {"US $", "500.00", "10.00"},
    {"US $", "999.99", "10.00"},
    {"US $", "1000.00", "25.00"},
    {"US $", "2499.99", "25.00"},
    {"US $", "2500.00", "50.00"},
    {"US $", "4999.99", "50.00"},
    {"US $", "5000.00", "100.00"},
    {"US $", "123456.00", "100.00"},
    {"", "1.00", "0.25"},
    {"AU $", "1.00", "0.25"},
    {"GBPX", "1.00", "0.25"},
};

TEST(BidIncrement, TablesAtTheirBounds) {
    for (const auto& row : kIncrements) {
        SCOPED_TRACE(std::string("'") + row.currency + "' " + row.price);
        // Both texts become exact cents: "5.01" is 501, one cent over the pound bound of 500,
        // which moves the increment from 20 cents to 50.
        const int64_t priceCents = ParsePriceCentsForLanguage(row.price, PriceLanguage::English).value();
        const int64_t expected = ParsePriceCentsForLanguage(row.increment, PriceLanguage::English).value();
        EXPECT_EQ(GetBidIncrementCents(priceCents, row.currency), expected);
        // The float form compares the same cents: 9.99f is just below 9.99 and 0.1f + 0.2f just
        // above 0.3, and neither moves a row.
        const float price = ParsePriceForLanguage(row.price, PriceLanguage::English);
        // The returned float goes back to cents before the comparison, so rounding in values such
        // as 0.05f cannot fail a row.
        EXPECT_EQ(PriceToCents(GetBidIncrement(price, row.currency)), expected);
    }
}

TEST(BidIncrement, FrancTableEndsOneCentAboveTenMillion) {
    // A float cannot hold 10,000,000.01; the cents form can.
    EXPECT_EQ(GetBidIncrementCents(1000000000, "CHF"), 5000);
    // Just above ten million, floats lie a whole unit apart, which is why the table above can only
    // step to 10000001.00. The result 0 means that no row covers the price.
    EXPECT_EQ(GetBidIncrementCents(1000000001, "CHF"), 0);
}

TEST(BidIncrement, AnAmountSummedInFloatsOntoABoundIsOnIt) {
    // 500 steps of 0.05 add up to 24.9999 in single precision: a float comparison would still
    // call that "below 25.00"; in cents it is 25.00.
    float amount = 0.0f;
    for (int i = 0; i < 500; ++i) amount += 0.05f;
    // Guards the premise: if the sum did not fall short of 25, the checks below would prove
    // nothing about rounding.
    ASSERT_LT(amount, 25.0f);
    EXPECT_EQ(PriceToCents(amount), 2500);
    // In the default table 24.99 still gets 0.50 and 25.00 gets 1.00, so a comparison of the raw
    // floats would return 0.50 here.
    EXPECT_FLOAT_EQ(GetBidIncrement(amount, "US $"), 1.00f);
}

// Case and surrounding white space do not matter, but the rest must match as a whole: the pound
// sign followed by " 5" falls to the default table, as does "GBPX" in the rows above.
TEST(BidIncrement, TableOfACurrency) {
    EXPECT_EQ(GetIncrementTable("\xA3"), IncrementTable::Pound);
    EXPECT_EQ(GetIncrementTable(" \xA3 "), IncrementTable::Pound);
    EXPECT_EQ(GetIncrementTable("\xA3 5"), IncrementTable::Default);
    EXPECT_EQ(GetIncrementTable("\tgbp\r\n"), IncrementTable::Pound);
    EXPECT_EQ(GetIncrementTable("Eur"), IncrementTable::Euro);
    EXPECT_EQ(GetIncrementTable("chf"), IncrementTable::Franc);
    EXPECT_EQ(GetIncrementTable("$"), IncrementTable::Default);
}

struct PriceTextRow {
    const char* location;
    // True reads the number in English format and overrides the Location. For Germany, "US
    // $1,234.56" gives 1234.56 with it and 1.23 without, as the comma is then the decimal sign.
    bool english;
    const char* text;
    // The currency argument is both input and output: "12.50" names no currency and leaves "kept"
    // in place, while "no digits" replaces "old" although it holds no amount.
    const char* currencyBefore;
    const char* amount;  // English format
    const char* currency;
};

TEST(ParsePriceTextTest, SplitsAmountAndCurrency) {
    // A currency after the amount comes back with a trailing space ("EUR "), one before it
    // without. The pound entity turns into GBP, but the raw pound byte stays as it is. That byte's
    // literal is split from the digits because a hex escape would otherwise take the following 1
    // as part of itself.
    const PriceTextRow rows[] = {
        {"US", false, "US $12.50", "old", "12.50", "US $"},
        {"Germany", false, "12,50 EUR", "old", "12.50", "EUR "},
        {"Germany", false, "EUR 1.234,56", "old", "1234.56", "EUR"},
        {"France", false, "1.234,50 EUR", "", "1234.50", "EUR "},
        {"US", false, "&#163;7.00", "", "7.00", "GBP"},
        {"US", false, "7.00&#163;", "", "7.00", "GBP "},
        {"US", false,
         "\xA3"
         "1,234.00",
         "", "1234.00", "\xA3"},
        {"US", false, "  no digits  ", "old", "0.00", "no digits"},
        {"US", false, "", "old", "0.00", "old"},
        {"US", false, "12.50", "kept", "12.50", "kept"},
        {"US", false, " $ 3.00 ", "", "3.00", "$"},
        // English numbers whatever the Location (Motors pages).
        {"Germany", true, "US $1,234.56", "", "1234.56", "US $"},
        {"Germany", false, "US $1,234.56", "", "1.23", "US $"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.location) + " '" + row.text + "'");
        theSettings.SetString(Setting::Location, row.location);
        // Starts at a value that no row expects, so a parse that left the amount untouched would
        // show; texts without digits must set it to 0.
        float amount = -1.0f;
        std::string currency = row.currencyBefore;
        // The result is true even for empty text or text without digits, so callers cannot use it
        // to tell whether a price was found.
        EXPECT_TRUE(ParsePriceText(row.text, amount, currency, row.english));
        EXPECT_EQ(PriceToCents(amount), ParsePriceCentsForLanguage(row.amount, PriceLanguage::English).value());
        EXPECT_EQ(currency, row.currency);
    }
}

}  // namespace
