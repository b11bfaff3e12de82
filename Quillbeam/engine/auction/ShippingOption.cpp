/*
 * Builds, compares and prints shipping options. Both text forms end in the overload that takes a
 * language; the other one only supplies the Location's language.
 */
#include "Quillbeam/engine/auction/ShippingOption.h"

#include "Quillbeam/engine/text/PriceText.h"

CShippingOption CShippingOption::CreateCustom(float cost, std::string_view currency, std::string_view availableTo) {
    CShippingOption option;
    option.SetDestinationType(kDomesticDestination);
    option.SetService(kCustomService);
    option.SetAvailableTo(availableTo);
    option.SetCost(cost);
    option.SetCurrency(currency);
    return option;
}

int64_t CShippingOption::GetCostCents() const { return PriceToCents(m_cost); }

// Compares the stored floats, not cents, so costs less than a cent apart are unequal, and a NaN
// cost makes an option unequal even to itself.
bool CShippingOption::operator==(const CShippingOption& other) const {
    return m_cost == other.m_cost && m_currency == other.m_currency && m_availableTo == other.m_availableTo &&
           m_service == other.m_service && m_reservedText == other.m_reservedText &&
           m_destinationType == other.m_destinationType;
}

std::string CShippingOption::GetDisplayText() const { return GetDisplayText(GetLocationLanguage()); }

std::string CShippingOption::GetDisplayText(uint32_t language) const {
    // Nothing separates currency and cost, so a blank must come from the currency itself, as in
    // the "EUR " that ParsePriceText makes.
    return m_currency + FormatPriceForLanguage(m_cost, language) + " (" + m_availableTo + ")";
}
