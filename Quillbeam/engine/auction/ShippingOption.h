// CShippingOption: one way to ship an auction's item, with its cost, currency and the region it
// reaches.
//
// A plain value: copied and compared member by member, kept by value in the auction's list. The
// item-page parser fills cost, currency and region from the page's shipping table; an option the
// user types in the grid also carries the service "Custom" and the destination type "Domestic".
// A single option carries no lock: the auction's own lock guards its list.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class CShippingOption {
public:
    // The service and destination type of an option that the user types.
    static constexpr std::string_view kCustomService = "Custom";
    static constexpr std::string_view kDomesticDestination = "Domestic";

    CShippingOption() = default;
    CShippingOption(const CShippingOption&) = default;
    CShippingOption& operator=(const CShippingOption&) = default;
    ~CShippingOption() = default;

    // An option the user typed: "Custom" service, "Domestic" destination, the auction's currency
    // and the given region (the Location setting).
    static CShippingOption CreateCustom(float cost, std::string_view currency, std::string_view availableTo);

    void SetCost(float cost) { m_cost = cost; }
    void SetCurrency(std::string_view currency) { m_currency = currency; }
    void SetAvailableTo(std::string_view availableTo) { m_availableTo = availableTo; }
    void SetService(std::string_view service) { m_service = service; }
    void SetDestinationType(std::string_view destinationType) { m_destinationType = destinationType; }
    void SetReservedText(std::string_view reservedText) { m_reservedText = reservedText; }

    float GetCost() const { return m_cost; }
    // The cost in cents as the price text shows it.
    int64_t GetCostCents() const;
    const std::string& GetCurrency() const { return m_currency; }
    const std::string& GetAvailableTo() const { return m_availableTo; }
    const std::string& GetService() const { return m_service; }
    const std::string& GetDestinationType() const { return m_destinationType; }
    const std::string& GetReservedText() const { return m_reservedText; }

    // Equal when the costs are exactly equal and every text is equal (case-sensitive).
    bool operator==(const CShippingOption& other) const;

    // currency + cost as price text + " (" + region + ")", e.g. "$4.50 (United States)"; the cost
    // in the Location setting's number format.
    std::string GetDisplayText() const;
    // The same in a given language's number format.
    std::string GetDisplayText(uint32_t language) const;

    // Writes or reads the data-file record: cost (float32), currency, available to, service,
    // reserved text, destination type (strings). `Archive` provides IsStoring() and the
    // operators << and >> for float and std::string. The version tag is not used.
    template <class Archive>
    void Serialize(Archive& ar, std::string_view versionTag);

private:
    std::string m_destinationType;
    std::string m_reservedText;
    std::string m_service;
    std::string m_availableTo;
    float m_cost = 0.0f;
    std::string m_currency;
};

template <class Archive>
void CShippingOption::Serialize(Archive& ar, std::string_view /*versionTag*/) {
    if (ar.IsStoring()) {
        ar << m_cost;
        ar << m_currency;
        ar << m_availableTo;
        ar << m_service;
        ar << m_reservedText;
        ar << m_destinationType;
    } else {
        ar >> m_cost;
        ar >> m_currency;
        ar >> m_availableTo;
        ar >> m_service;
        ar >> m_reservedText;
        ar >> m_destinationType;
    }
}
