// The fake site's pages and the words and number formats of its Locations. Internal to the site.
//
// Every page is made as Windows-1252 bytes; Finish() converts it for a UTF-8 Location. The
// site profile (SiteProfile.cpp) is written from the same tables, so the patterns and the pages
// cannot drift apart.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fakesite/FakeSite.h"

namespace fakesite::detail {

struct LocationInfo {
    std::string_view name;    // the Location setting's text
    std::string_view prefix;  // the path prefix, "us" or "de"
    std::string_view currency;
    bool currencyAfter;  // "1.234,56 EUR" rather than "US $1,234.56"
    char decimal;
    char thousands;
    bool utf8;  // pages sent in UTF-8 (else ISO-8859-1 / Windows-1252)
    std::string_view lang;
    // Words of the pages (Windows-1252).
    std::string_view currentBid, startingBid, winningBid, timeLeft, endedLabel, endedText;
    std::string_view bidOne, bidMany, bidHistory, highBidder, winningBidder, buyer, privateBidder;
    std::string_view quantityLabel, available, reserveNotMet, buyNowPrice, buyNowButton, soldFor;
    std::string_view youAreHigh, youWon, youBought;
    std::string_view shippingCost, availableTo, service, delivery, shippingTitle;
    std::string_view unitDays, unitHours, unitMinutes, unitSeconds;  // e.g. "d", "h", "m", "s"
    std::string_view placeBid, sellerInfo, description, itemNumber;
};

const std::vector<LocationInfo>& AllLocations();
const LocationInfo* FindLocationByName(std::string_view name);
const LocationInfo* FindLocationByPrefix(std::string_view prefix);

// Texts that make up a price.
std::string FormatNumber(int64_t cents, char decimal, char thousands);
std::string FormatPrice(int64_t cents, const Auction& auction, const LocationInfo& loc, bool english);
std::string CurrencyOf(const Auction& auction, const LocationInfo& loc);
// Reads an amount written in the Location's convention ("1,234.56" / "1.234,56"); nullopt when
// it is not a plain amount.
std::optional<int64_t> ParseAmount(std::string_view text, const LocationInfo& loc);

// The site's own bid increments (the step above the current price that a new bid must reach).
int64_t IncrementCents(int64_t priceCents, std::string_view currency);
// The smallest bid the auction accepts now.
int64_t MinimumBidCents(const Auction& auction, std::string_view currency);
bool IsEnded(const Auction& auction, platform::WallTime now);
bool ReserveNotMet(const Auction& auction);

std::string HtmlEscape(std::string_view text);
std::string RegexEscape(std::string_view text);

// The bases of the site's addresses, for links and form actions.
struct PageContext {
    const LocationInfo* loc = nullptr;
    std::string httpBase;   // "http://127.0.0.1:P"
    std::string httpsBase;  // "https://127.0.0.1:S"
    platform::WallTime now{};
    std::string viewer;                   // the signed-in user; empty when none
    std::string signInAction;             // the SignInForm's action when not the site's own
    std::string LocBase(bool tls) const;  // base + "/" + prefix
};

std::string ItemPage(const Auction& auction, const PageContext& ctx);
std::string AdultGatePage(const Auction& auction, const PageContext& ctx);
std::string NotFoundPage(const PageContext& ctx, std::string_view what);

struct FormValues {
    std::string maxBid;  // as the request asked for it
    std::string uiid;
    std::string key;
    std::string pass;
    std::string quantity;
};
std::string BidFormPage(const Auction& auction, const PageContext& ctx, const FormValues& values);
std::string BuyItNowFormPage(const Auction& auction, const PageContext& ctx, const FormValues& values);
// The answer pages of the offer steps (not Success for the forms, not Auto).
std::string OfferAnswerPage(OfferAnswer answer, const Auction& auction, const PageContext& ctx, bool buyItNow,
                            int64_t amountCents, uint64_t reminderId);

std::string SignInPage(const PageContext& ctx, std::string_view error);
std::string SecurityConfirmationPage(const PageContext& ctx, std::string_view user, std::string_view token,
                                     std::string_view error);
std::string WelcomePage(const PageContext& ctx);
std::string AlertSuppressorPage(const PageContext& ctx, std::string_view hidUrl);
std::string AdultDonePage(const PageContext& ctx);

struct ListedItem {
    std::string item;
    std::string title;
    std::string price;
};
std::string MyEbayPage(const PageContext& ctx, MyEbayList list, const std::vector<ListedItem>& items, int page,
                       int pages, std::string_view nextUrl);

// Filler shaped like a page's scripts and text, for the huge-body fault.
std::string FillerBlock(uint64_t seed, std::size_t bytes);

// The site profile for both Locations, with the servers at the given bases.
std::string SiteProfileText(const std::string& httpBase, const std::string& httpsBase);

// The page as sent: Windows-1252 converted to UTF-8 for a UTF-8 Location.
std::string Finish(std::string page, const LocationInfo& loc);
std::string ContentType(const LocationInfo& loc);
std::string Cp1252ToUtf8(std::string_view text);

}  // namespace fakesite::detail
