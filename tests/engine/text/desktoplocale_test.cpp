// The engine under a desktop locale: numbers from settings and pages, and letter case of site
// texts, read the same as in the "C" locale when the process locale has a decimal comma or a
// Latin-1 code page (the interface's toolkit sets the locale from the desktop at start).
#include <gtest/gtest.h>

#include <clocale>
#include <optional>
#include <string>
#include <vector>

#include "Quillbeam/engine/auction/EbayItemThread.h"
#include "Quillbeam/engine/auction/NetworkBenchmark.h"
#include "Quillbeam/engine/settings/Settings.h"
#include "Quillbeam/engine/settings/SettingsCatalogue.h"
#include "Quillbeam/engine/signin/SigninThread.h"
#include "Quillbeam/engine/text/NumberText.h"
#include "Quillbeam/engine/text/PriceText.h"
#include "platform/core/AsciiCase.h"
#include "tests/support/ScopedLocale.h"

namespace {

using qb::text::ReadDouble;
using qbtest::kDecimalCommaLocale;
using qbtest::kLatin1Locale;

struct NumberCase {
    const char* text;
    std::optional<double> value;
    std::size_t used;
};

const NumberCase kNumbers[] = {
    {"1.5", 1.5, 3},
    {"  \t-2.25e1 s", -22.5, 10},  // blanks first; the rest after the number is left
    {"+3", 3.0, 2},
    {".5", 0.5, 2},
    {"5.", 5.0, 2},
    {"2.5E-1", 0.25, 6},
    {"7e", 7.0, 1},   // an "e" without digits is not part of the number
    {"1,5", 1.0, 1},  // the comma is never a decimal point
    {",5", std::nullopt, 0},
    {"", std::nullopt, 0},
    {"many", std::nullopt, 0},
    {"+-1", std::nullopt, 0},
    {"--1", std::nullopt, 0},
    {"0x10", 0.0, 1},            // no hexadecimal numbers
    {"1e999", std::nullopt, 0},  // beyond the range
};

void ExpectNumbersRead() {
    for (const NumberCase& c : kNumbers) {
        std::size_t used = 99;
        EXPECT_EQ(ReadDouble(c.text, &used), c.value) << '"' << c.text << '"';
        EXPECT_EQ(used, c.used) << '"' << c.text << '"';
        EXPECT_EQ(qb::text::DoubleOrZero(c.text), c.value.value_or(0.0)) << '"' << c.text << '"';
    }
    EXPECT_EQ(qb::text::ReadFloat("0.1"), 0.1f);
    EXPECT_EQ(qb::text::ReadFloat("1e39"), std::nullopt);  // beyond the float range
    EXPECT_EQ(qb::text::FloatOrZero("-2.5x"), -2.5f);
}

TEST(DesktopLocale, NumbersReadWithAPointOnly) {
    ExpectNumbersRead();
    QB_USE_LOCALE_OR_SKIP(comma, kDecimalCommaLocale);
    ExpectNumbersRead();
}

TEST(DesktopLocale, LetterCaseIsAsciiOnly) {
    QB_USE_LOCALE_OR_SKIP(latin1, kLatin1Locale);
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    const Case cases[] = {
        {"HTTP://", "http://", true},
        {"Content-Length", "content-LENGTH", true},
        {"J\xD6RG", "j\xF6rg", false},  // only ASCII letters have a case
        {"\xC4", "\xE4", false},
        {"@[`{", "@[`{", true},  // the bytes beside the letters are only themselves
        {"@", "`", false},
        {"[", "{", false},
        {"ab", "abc", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::EqualsNoCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(platform::EqualsNoCase(platform::AsciiLowerText(c.a), platform::AsciiUpperText(c.b)), c.equal)
            << c.a << " / " << c.b;
    }
    EXPECT_EQ(platform::AsciiLowerText("\xC4Z\xDE"), "\xC4z\xDE");
    EXPECT_EQ(platform::AsciiUpperText("\xE4z\xFE"), "\xE4Z\xFE");
    EXPECT_TRUE(platform::StartsWithNoCase("HTTPS://host", "https://"));
    EXPECT_EQ(platform::FindNoCase("text/html; CHARSET=utf-8", "charset=UTF-8"), 11u);
    EXPECT_EQ(platform::FindNoCase("ab", "abc"), std::string_view::npos);
    EXPECT_EQ(platform::FindNoCase("abc", "", 3), 3u);

    // Where the engine compares site texts: a host that differs outside ASCII is another host.
    std::string why;
    EXPECT_FALSE(CSigninThread::IsPasswordTarget("https://SIGNIN.EX\xC4MPLE.COM/ws", "signin.ex\xE4mple.com", why));
    EXPECT_TRUE(CSigninThread::IsPasswordTarget("https://SIGNIN.EXAMPLE.COM/ws", "signin.example.com", why));
}

class DesktopLocaleSettings : public ::testing::Test {
protected:
    void SetUp() override {
        for (std::string_view name : {Setting::AllowBids, Setting::Location})
            m_saved.emplace_back(std::string(name), theSettings.GetString(name));
        CNetworkBenchmark::Reset();
        for (int i = 0; i < CNetworkBenchmark::kMaxSamples; ++i) CNetworkBenchmark::AddReponseTime(0);  // BP 1.0
    }
    void TearDown() override {
        for (const auto& [name, value] : m_saved) theSettings.SetString(name, value);
        CNetworkBenchmark::Reset();
    }

private:
    std::vector<std::pair<std::string, std::string>> m_saved;
};

TEST_F(DesktopLocaleSettings, SettingAndPageNumbersReadTheSame) {
    const struct {
        const char* allowBids;
        int biddingTime;
    } settings[] = {{"2.5", 3}, {"1.5", 2}, {"0.4", 1}, {"3", 3}, {"2,5", 2}};
    const struct {
        const char* text;
        uint32_t language;
        int64_t cents;
    } prices[] = {
        {"1,234.56", PriceLanguage::English, 123456},
        {"1.234,56", PriceLanguage::German, 123456},
        {"0.5", PriceLanguage::English, 50},
    };
    auto expectAll = [&] {
        for (const auto& c : settings) {
            theSettings.SetString(Setting::AllowBids, c.allowBids);
            EXPECT_EQ(CEbayItemThread::GetBiddingTime(), c.biddingTime) << "AllowBids \"" << c.allowBids << "\"";
        }
        for (const auto& c : prices) {
            EXPECT_EQ(ParsePriceCentsForLanguage(c.text, c.language), c.cents) << c.text;
            EXPECT_EQ(FormatPriceCentsForLanguage(c.cents, c.language), c.text[0] == '0' ? "0.50" : c.text);
        }
    };
    expectAll();
    QB_USE_LOCALE_OR_SKIP(comma, kDecimalCommaLocale);
    expectAll();
}

}  // namespace
