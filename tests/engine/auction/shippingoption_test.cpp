/*
 * Checks a shipping option as a value: its defaults, display text, equality, the custom form and
 * its stored record. The display text joins currency, formatted cost and region, with the number
 * format taken from a language argument or else from the Location setting. For the record, an
 * archive in memory stands in for a file: one instance collects what Serialize writes, and a
 * second one, filled with those values, feeds them back in the same order.
 */
#include "Quillbeam/engine/auction/ShippingOption.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "Quillbeam/engine/settings/Settings.h"
#include "Quillbeam/engine/settings/SettingsCatalogue.h"
#include "Quillbeam/engine/text/PriceText.h"

namespace {

// An archive that keeps the written values in order, so a test sees the record's layout.
class RecordingArchive {
public:
    using Value = std::variant<float, std::string>;

    // The direction is fixed at construction; the same Serialize call writes or reads depending on
    // it.
    explicit RecordingArchive(bool storing) : m_storing(storing) {}
    bool IsStoring() const { return m_storing; }

    RecordingArchive& operator<<(float value) {
        values.emplace_back(value);
        return *this;
    }
    RecordingArchive& operator<<(const std::string& text) {
        values.emplace_back(text);
        return *this;
    }
    RecordingArchive& operator>>(float& value) {
        // Reading is strict: std::get throws if the next value is a string, and at() throws past
        // the end, so a field read out of order fails the test instead of loading a wrong value.
        value = std::get<float>(values.at(m_next++));
        return *this;
    }
    RecordingArchive& operator>>(std::string& text) {
        text = std::get<std::string>(values.at(m_next++));
        return *this;
    }

    std::vector<Value> values;

private:
    bool m_storing;
    // Index of the next value to read. Only the >> operators move it, so an archive can be read
    // through once.
    size_t m_next = 0;
};

// Each field differs from its default and the texts differ from each other, so a field that is
// lost or swapped shows up in the equality and record tests.
CShippingOption MakeOption() {
    CShippingOption option;
    option.SetCost(4.5f);
    option.SetCurrency("$");
    option.SetAvailableTo("United States");
    option.SetService("Standard");
    option.SetReservedText("reserved");
    option.SetDestinationType("Worldwide");
    return option;
}

TEST(ShippingOption, NewOptionIsEmpty) {
    const CShippingOption option;
    EXPECT_EQ(option.GetCost(), 0.0f);
    EXPECT_EQ(option.GetCurrency(), "");
    EXPECT_EQ(option.GetAvailableTo(), "");
    EXPECT_EQ(option.GetService(), "");
    EXPECT_EQ(option.GetReservedText(), "");
    EXPECT_EQ(option.GetDestinationType(), "");
}

TEST(ShippingOption, DisplayText) {
    const struct {
        // Selects the separators: 1234.5 becomes 1,234.50 in English and 1.234,50 in German.
        // Nothing is put between currency and amount, so "EUR " brings its own space and "GBP"
        // gives GBP3.10. An empty region still leaves its brackets.
        uint32_t language;
        const char* currency;
        float cost;
        const char* region;
        const char* text;
    } cases[] = {
        {PriceLanguage::English, "$", 4.5f, "United States", "$4.50 (United States)"},
        {PriceLanguage::English, "US $", 1234.5f, "Worldwide", "US $1,234.50 (Worldwide)"},
        {PriceLanguage::German, "EUR ", 1234.5f, "Deutschland", "EUR 1.234,50 (Deutschland)"},
        {PriceLanguage::French, "EUR ", 0.0f, "France", "EUR 0,00 (France)"},
        {PriceLanguage::English, "", 12.0f, "", "12.00 ()"},
        {PriceLanguage::English, "GBP", 3.1f, "100% UK", "GBP3.10 (100% UK)"},
    };
    for (const auto& c : cases) {
        CShippingOption option;
        option.SetCurrency(c.currency);
        option.SetCost(c.cost);
        option.SetAvailableTo(c.region);
        EXPECT_EQ(option.GetDisplayText(c.language), c.text);
    }
}

TEST(ShippingOption, DisplayTextFollowsTheLocation) {
    // The Location is shared with other tests, so the value found here is put back at the end.
    const std::string saved = theSettings.GetString(Setting::Location);
    CShippingOption option;
    option.SetCurrency("$");
    option.SetCost(4.5f);
    option.SetAvailableTo("United States");
    theSettings.SetString(Setting::Location, "Germany");
    // The same option changes its text with the setting, so the format is chosen at the time of
    // the call and not kept in the option.
    EXPECT_EQ(option.GetDisplayText(), "$4,50 (United States)");
    theSettings.SetString(Setting::Location, "US");
    EXPECT_EQ(option.GetDisplayText(), "$4.50 (United States)");
    theSettings.SetString(Setting::Location, saved);
}

TEST(ShippingOption, Equality) {
    const CShippingOption base = MakeOption();
    // One change for each of the six fields. The cost moves by the smallest possible float step,
    // so equality has to be exact, and letter case and a trailing space count as differences in
    // the texts.
    const std::function<void(CShippingOption&)> changes[] = {
        [](CShippingOption& o) { o.SetCost(std::nextafter(4.5f, 5.0f)); },
        [](CShippingOption& o) { o.SetCurrency("US $"); },
        [](CShippingOption& o) { o.SetCurrency("$ "); },
        [](CShippingOption& o) { o.SetAvailableTo("united states"); },
        [](CShippingOption& o) { o.SetService("Express"); },
        [](CShippingOption& o) { o.SetReservedText(""); },
        [](CShippingOption& o) { o.SetDestinationType("Domestic"); },
    };
    for (size_t i = 0; i < std::size(changes); ++i) {
        // A fresh copy each round keeps the changes from adding up, so a failure points to a
        // single field.
        CShippingOption other = base;
        EXPECT_TRUE(other == base);
        changes[i](other);
        EXPECT_FALSE(other == base) << "change " << i;
        EXPECT_FALSE(base == other) << "change " << i;
    }
}

TEST(ShippingOption, CustomOptionTypedByTheUser) {
    // The caller gives only cost, currency and region; CreateCustom fills in the service and the
    // destination type itself.
    const CShippingOption option = CShippingOption::CreateCustom(7.25f, "EUR ", "Germany");
    EXPECT_EQ(option.GetService(), "Custom");
    EXPECT_EQ(option.GetDestinationType(), "Domestic");
    EXPECT_EQ(option.GetCurrency(), "EUR ");
    EXPECT_EQ(option.GetAvailableTo(), "Germany");
    EXPECT_EQ(option.GetCost(), 7.25f);
    EXPECT_EQ(option.GetReservedText(), "");
    EXPECT_EQ(option.GetCostCents(), 725);
}

TEST(ShippingOption, SerializeWritesTheRecordInOrderAndReadsItBack) {
    const CShippingOption original = MakeOption();
    RecordingArchive out(true);
    // Serialize also loads, so it needs an object it may modify; the copy leaves the const
    // original as the reference for the comparison below.
    CShippingOption(original).Serialize(out, "QZB1.0.6.003");
    const std::vector<RecordingArchive::Value> expected = {
        4.5f,
        std::string("$"),
        std::string("United States"),
        std::string("Standard"),
        std::string("reserved"),
        std::string("Worldwide"),
    };
    EXPECT_EQ(out.values, expected);

    RecordingArchive in(false);
    in.values = out.values;
    CShippingOption loaded;
    // The version text differs from the one used for writing, yet the same six values must be
    // read.
    loaded.Serialize(in, "QZB1.0.1.195");
    EXPECT_TRUE(loaded == original);
    EXPECT_EQ(loaded.GetReservedText(), "reserved");
}

}  // namespace
