#include "Quillbeam/engine/text/PriceText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Quillbeam/engine/settings/Settings.h"
#include "Quillbeam/engine/settings/SettingsCatalogue.h"
#include "tests/support/TestEnvironment.h"

namespace {

using namespace PriceLanguage;

constexpr int64_t kMaxCents = std::numeric_limits<int64_t>::max();
constexpr int64_t kMinCents = std::numeric_limits<int64_t>::min();

const uint32_t kAllLanguages[] = {English, German, Spanish, French, Italian, Dutch};

// Sets the Location setting for one test; the settings are empty before and after.
class PriceTextLocation : public ::testing::Test {
protected:
    void SetUp() override { qbtest::ResetEngineState(); }
    void TearDown() override { qbtest::ResetEngineState(); }
    static void SetLocation(std::string_view location) { theSettings.SetString(Setting::Location, location); }
};

TEST(PriceTextLanguage, LocationTable) {
    const struct {
        const char* location;
        uint32_t language;
    } cases[] = {
        {"France", French},     {"Spain", Spanish},    {"Germany", German},     {"Austria", German},
        {"Netherlands", Dutch}, {"Italy", Italian},    {"Switzerland", German}, {"US", English},
        {"UK", English},        {"Canada", English},   {"", English},           {"france", English},
        {"GERMANY", English},   {"Germany ", English}, {" Spain", English},     {"Belgium", English},
    };
    for (const auto& c : cases) EXPECT_EQ(GetLanguageForLocation(c.location), c.language) << '"' << c.location << '"';
}

struct FormatCase {
    uint32_t language;
    float amount;
    const char* text;
};

TEST(PriceTextFormat, FloatAmounts) {
    const FormatCase cases[] = {
        {English, 1234.5f, "1,234.50"},
        {English, 0.0f, "0.00"},
        {English, 0.5f, "0.50"},
        {English, 12.0f, "12.00"},
        {English, 999.99f, "999.99"},
        {English, 1000.0f, "1,000.00"},
        {English, 100000.0f, "100,000.00"},
        {English, 1234567.0f, "1,234,567.00"},
        {English, 3.0e9f, "3,000,000,000.00"},
        {English, -1234.5f, "-1,234.50"},
        {English, -0.5f, "-0.50"},
        {English, -0.001f, "0.00"},  // rounds to zero: no sign
        {English, -0.0f, "0.00"},
        {English, 0.005f, "0.00"},  // 0.005f lies just below 0.005
        {English, 0.125f, "0.12"},  // an exact tie goes to the even cent, as "%.2f" does
        {English, 0.375f, "0.38"},
        {English, 4.5f, "4.50"},
        {German, 1234.5f, "1.234,50"},
        {German, -1234.5f, "-1.234,50"},
        {German, 1234567.0f, "1.234.567,00"},
        {German, 0.05f, "0,05"},
        {French, 1234.5f, "1.234,50"},
        {French, 999.0f, "999,00"},
        {Spanish, 1234.5f, "1.234,50"},
        {Italian, 1234.5f, "1.234,50"},
        {Dutch, -1234567.25f, "-1.234.567,25"},
        {99, 1234.5f, "1234.50"},  // a language without a table: the plain text
        {99, -1234.5f, "-1234.50"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatPriceForLanguage(c.amount, c.language), c.text) << c.language << " " << c.amount;
}

TEST(PriceTextFormat, NonFiniteAmounts) {
    EXPECT_EQ(FormatPriceForLanguage(std::numeric_limits<float>::infinity(), German), "inf");
    EXPECT_EQ(FormatPriceForLanguage(-std::numeric_limits<float>::infinity(), German), "-inf");
    EXPECT_EQ(FormatPriceForLanguage(std::numeric_limits<float>::quiet_NaN(), German), "nan");
}

TEST(PriceTextFormat, CentAmounts) {
    const struct {
        uint32_t language;
        int64_t cents;
        const char* text;
    } cases[] = {
        {English, 0, "0.00"},
        {English, 5, "0.05"},
        {English, -5, "-0.05"},
        {English, 100, "1.00"},
        {English, 123456, "1,234.56"},
        {English, -123456, "-1,234.56"},
        {English, 100000000, "1,000,000.00"},
        {English, kMaxCents, "92,233,720,368,547,758.07"},
        {English, kMinCents, "-92,233,720,368,547,758.08"},
        {German, 123456, "1.234,56"},
        {German, kMinCents, "-92.233.720.368.547.758,08"},
        {French, 99999, "999,99"},
        {French, 100000, "1.000,00"},
        {99, -123456, "-1234.56"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatPriceCentsForLanguage(c.cents, c.language), c.text) << c.language << " " << c.cents;
}

TEST(PriceTextFormat, NegativeOrdersLeadingZeroAndGrouping) {
    const struct {
        PriceNumberFormat format;
        int64_t cents;
        const char* text;
    } cases[] = {
        {{".", ",", true, 3, 0}, -123456, "(1,234.56)"},
        {{".", ",", true, 3, 1}, -123456, "-1,234.56"},
        {{".", ",", true, 3, 2}, -123456, "- 1,234.56"},
        {{".", ",", true, 3, 3}, -123456, "1,234.56-"},
        {{".", ",", true, 3, 4}, -123456, "1,234.56 -"},
        {{".", ",", true, 3, 0}, 123456, "1,234.56"},
        {{".", ",", false, 3, 1}, -50, "-.50"},
        {{".", ",", false, 3, 1}, 150, "1.50"},
        {{".", ",", true, 0, 1}, 123456789, "1234567.89"},
        {{".", ",", true, 2, 1}, 123456789, "1,23,45,67.89"},
        {{",", "'", true, 3, 1}, 123456789, "1'234'567,89"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatPriceCents(c.cents, c.format), c.text);
}

struct ParseCase {
    uint32_t language;
    const char* text;
    float amount;
};

TEST(PriceTextParse, FloatAmounts) {
    const ParseCase cases[] = {
        {English, "1,234.56", 1234.56f},
        {English, "1234.56", 1234.56f},
        {English, "1,234,567.00", 1234567.0f},
        {English, "12", 12.0f},
        {English, "-3.25", -3.25f},
        {English, "+3", 3.0f},
        {English, "  \t12.5", 12.5f},
        {English, "12.50 USD", 12.5f},
        {English, ".5", 0.5f},
        {English, "5.", 5.0f},
        {English, "1e3", 1000.0f},
        {English, "1.5E-1", 0.15f},
        {English, "1e", 1.0f},  // no exponent digits: the "e" ends the number
        {English, "2e+", 2.0f},
        {English, "1.234,56", 1.23456f},  // German text under English: misread, not refused
        {English, "", 0.0f},
        {English, "   ", 0.0f},
        {English, "abc", 0.0f},
        {English, "$12.50", 0.0f},  // currency in front: callers strip it first
        {English, "-", 0.0f},
        {English, ".", 0.0f},
        {English, "0x10", 0.0f},  // hex is not a price
        {English, "inf", 0.0f},
        {English, "nan", 0.0f},
        {English, "infinity", 0.0f},
        {English, "1e39", 0.0f},  // beyond the float range
        {English, "-1e39", 0.0f},
        {English, "1e-50", 0.0f},
        {English, "1e99999999999999999999", 0.0f},
        {German, "1.234,56", 1234.56f},
        {German, "12,50 EUR", 12.5f},
        {German, "1,234.56", 1.23456f},
        {German, "-1.234.567,25", -1234567.25f},
        {French, "1.234,50", 1234.5f},
        {Spanish, "1.234,56", 1234.56f},
        {Italian, "1.234,56", 1234.56f},
        {Dutch, "1.234,56", 1234.56f},
        {99, "1,234.56", 1.0f},  // no table: "," is not a separator
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParsePriceForLanguage(c.text, c.language), c.amount) << c.language << " \"" << c.text << '"';
}

TEST(PriceTextParse, CentAmounts) {
    const struct {
        uint32_t language;
        const char* text;
        std::optional<int64_t> cents;
    } cases[] = {
        {English, "1,234.56", 123456},
        {English, "-1,234.56", -123456},
        {English, "12", 1200},
        {English, "0.05", 5},
        {English, "0.125", 13},  // half away from zero
        {English, "-0.125", -13},
        {English, "0.124", 12},
        {English, "0.004", 0},
        {English, "-0.004", 0},
        {English, "0.0049999", 0},
        {English, "0.005", 1},
        {English, "12.345e1", 12345},
        {English, "1e-5", 0},
        {English, "1e16", 100000000000000000 * 10},
        {English, "1e17", std::nullopt},
        {English, "92233720368547758.07", kMaxCents},
        {English, "92233720368547758.08", std::nullopt},
        {English, "-92233720368547758.08", kMinCents},
        {English, "-92233720368547758.09", std::nullopt},
        {English, "92233720368547758.0749", kMaxCents},
        {English, "92233720368547758.075", std::nullopt},  // rounds past the top
        {English, "000000000000000000000000012.5", 1250},
        {English, "0.00000000000000000000000009", 0},
        {English, "1e-99999999999", 0},
        {English, "1e99999999999", std::nullopt},
        {English, "1.234,56", 123},
        {English, "", std::nullopt},
        {English, "abc", std::nullopt},
        {English, "US $12.50", std::nullopt},
        {English, "-", std::nullopt},
        {English, "0", 0},
        {English, "-0", 0},
        {German, "1.234,56", 123456},
        {German, "12,50 EUR", 1250},
        {French, "1.234,50", 123450},
        {Dutch, "-0,01", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParsePriceCentsForLanguage(c.text, c.language), c.cents) << c.language << " \"" << c.text << '"';
}

TEST(PriceTextRoundTrip, CentsExactEverywhere) {
    const int64_t samples[] = {0,
                               1,
                               -1,
                               9,
                               10,
                               99,
                               100,
                               101,
                               999,
                               1000,
                               99999,
                               100000,
                               123456,
                               -123456,
                               1234567890,
                               -987654321,
                               kMaxCents,
                               kMinCents,
                               kMaxCents - 1,
                               kMinCents + 1,
                               100000000000000000,
                               -100000000000000000};
    for (uint32_t language : kAllLanguages) {
        for (int64_t cents : samples) {
            const std::string text = FormatPriceCentsForLanguage(cents, language);
            EXPECT_EQ(ParsePriceCentsForLanguage(text, language), cents) << language << " " << text;
        }
    }
}

// Every amount a float holds to the cent (below 131072) formats, parses and formats again to the
// same text and the same cents, through both the float and the cent forms.
TEST(PriceTextRoundTrip, FloatAgreesWithCents) {
    std::vector<int64_t> samples;
    for (int64_t c = 0; c <= 200000; ++c) samples.push_back(c);
    for (int64_t c = 200000; c < 13107200; c += 997) samples.push_back(c);
    samples.push_back(13107199);
    for (uint32_t language : {English, German}) {
        for (int64_t magnitude : samples) {
            for (int64_t cents : {magnitude, -magnitude}) {
                const float amount = CentsToPrice(cents);
                const std::string text = FormatPriceCentsForLanguage(cents, language);
                ASSERT_EQ(FormatPriceForLanguage(amount, language), text) << cents;
                ASSERT_EQ(PriceToCents(amount), cents) << text;
                const float parsed = ParsePriceForLanguage(text, language);
                ASSERT_EQ(parsed, amount) << text;
                ASSERT_EQ(FormatPriceForLanguage(parsed, language), text);
            }
        }
    }
}

TEST(PriceTextCents, Conversions) {
    EXPECT_EQ(PriceToCents(12.5), 1250);
    EXPECT_EQ(PriceToCents(0.1f), 10);
    EXPECT_EQ(PriceToCents(1234.56f), 123456);
    EXPECT_EQ(PriceToCents(-1234.56f), -123456);
    EXPECT_EQ(PriceToCents(-0.001), 0);
    EXPECT_EQ(PriceToCents(0.125), 12);  // exact tie: even cent, as printed
    EXPECT_EQ(PriceToCents(0.375), 38);
    EXPECT_EQ(PriceToCents(1e30), kMaxCents);
    EXPECT_EQ(PriceToCents(-1e30), kMinCents);
    EXPECT_EQ(PriceToCents(std::numeric_limits<double>::infinity()), kMaxCents);
    EXPECT_EQ(PriceToCents(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(CentsToPrice(1250), 12.5f);
    EXPECT_EQ(CentsToPrice(-123456), -1234.56f);
    EXPECT_EQ(CentsToPrice(0), 0.0f);
}

TEST_F(PriceTextLocation, FollowsTheLocationSetting) {
    const struct {
        const char* location;
        const char* formatted;  // 1234.5
        float parsedGerman;     // "1.234,50"
    } cases[] = {
        {"Germany", "1.234,50", 1234.5f}, {"Austria", "1.234,50", 1234.5f}, {"Switzerland", "1.234,50", 1234.5f},
        {"France", "1.234,50", 1234.5f},  {"Spain", "1.234,50", 1234.5f},   {"Netherlands", "1.234,50", 1234.5f},
        {"Italy", "1.234,50", 1234.5f},   {"US", "1,234.50", 1.2345f},      {"france", "1,234.50", 1.2345f},
        {"", "1,234.50", 1.2345f},
    };
    for (const auto& c : cases) {
        SetLocation(c.location);
        EXPECT_EQ(FormatLocalePrice(1234.5f), c.formatted) << c.location;
        EXPECT_EQ(ParseLocalePrice("1.234,50"), c.parsedGerman) << c.location;
        EXPECT_EQ(FormatLocalePriceCents(123450), c.formatted) << c.location;
        EXPECT_EQ(ParseLocalePriceCents(c.formatted), 123450) << c.location;
    }
}

TEST_F(PriceTextLocation, EnglishFlagIgnoresTheLocation) {
    SetLocation("Germany");
    EXPECT_EQ(GetLocationLanguage(), German);
    EXPECT_EQ(ParseLocalePrice("1,234.56", true), 1234.56f);
    EXPECT_EQ(ParseLocalePrice("1,234.56", false), 1.23456f);
    EXPECT_EQ(ParseLocalePriceCents("1,234.56", true), 123456);
    EXPECT_EQ(ParseLocalePriceCents("junk", true), 0);
}

TEST_F(PriceTextLocation, ReadsTheSettingOnEveryCall) {
    SetLocation("Italy");
    EXPECT_EQ(FormatLocalePrice(-1234.5f), "-1.234,50");
    SetLocation("UK");
    EXPECT_EQ(FormatLocalePrice(-1234.5f), "-1,234.50");
}

// The GUI thread and the workers format and parse at the same time.
TEST_F(PriceTextLocation, ConcurrentCallers) {
    SetLocation("France");
    std::vector<std::thread> threads;
    std::vector<int> failures(8, 0);
    for (size_t t = 0; t < failures.size(); ++t) {
        threads.emplace_back([t, &failures] {
            for (int64_t cents = 0; cents < 20000; ++cents) {
                const int64_t value = cents * 7 + static_cast<int64_t>(t);
                const std::string text = FormatLocalePriceCents(value);
                if (ParseLocalePriceCents(text) != value) ++failures[t];
                if (FormatLocalePrice(CentsToPrice(value)) != text) ++failures[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
