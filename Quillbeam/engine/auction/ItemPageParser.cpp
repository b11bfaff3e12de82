// The item page parser of CEbayItemThread: reads an auction's item page into the record.
//
// Every pattern is a site value of section item_view; the parser knows nothing of the page's
// markup but the capture groups that each name must provide. Patterns come compiled from the
// shared pattern cache (the value is still looked up at every use, so a change of Location or of
// the profile takes effect at the next parse).
#include <chrono>
#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Quillbeam/engine/EngineOwner.h"
#include "Quillbeam/engine/auction/EbayItemThread.h"
#include "Quillbeam/engine/auction/Prices.h"
#include "Quillbeam/engine/settings/Settings.h"
#include "Quillbeam/engine/settings/SettingsCatalogue.h"
#include "Quillbeam/engine/site/EbayInfo.h"
#include "Quillbeam/engine/site/PageSearch.h"
#include "Quillbeam/engine/site/RegEx.h"
#include "Quillbeam/engine/text/Markup.h"
#include "Quillbeam/engine/text/NumberText.h"
#include "Quillbeam/engine/text/TextFormat.h"
#include "platform/core/AsciiCase.h"

namespace {

constexpr std::string_view kSection = "item_view";

using Guard = std::lock_guard<CEbayItemThread::Lock>;

// The diagnostic console lines go to stderr only while logs are echoed there.
bool EchoDiagnostics() {
    const char* echo = std::getenv(CLogFile::kEchoVariable);
    return echo != nullptr && *echo != '\0';
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// A decimal integer as the page shows it: leading blanks and a sign, then the leading digits; a
// text without leading digits reads as 0. Out-of-range values stop at the int range.
int ReadNumber(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > INT_MAX) {
            value = static_cast<int64_t>(INT_MAX) + 1;
            break;
        }
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

const char* YesNo(bool on) { return on ? "YES" : "NO"; }

// Every occurrence of `what` removed from `text`.
void RemoveAll(std::string& text, std::string_view what) {
    if (what.empty()) return;
    std::string out;
    out.reserve(text.size());
    size_t from = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, from)) {
        out.append(text, from, at - from);
        from = at + what.size();
    }
    out.append(text, from, std::string::npos);
    text.swap(out);
}

// Searches the page with the item_view patterns `names` in order; returns the 1-based position
// of the first one found (its match in `found`), 0 when none is. A search that the pattern
// library gave up on counts as not found and is written to the auction's log.
int FindItemPattern(CLogFile& log, RegEx& found, std::initializer_list<std::string_view> names, std::string_view page) {
    int position = 0;
    for (std::string_view name : names) {
        ++position;
        found = GetSitePattern(kSection, name);
        if (SearchPage(found, page)) return position;
        if (!found.MatchError().empty()) {
            log.Log("Pattern %.*s failed on the page: %s", static_cast<int>(name.size()), name.data(),
                    found.MatchError().c_str());
        }
    }
    return 0;
}

}  // namespace

bool CEbayItemThread::ParseItemPage(std::string_view page, std::string& error) {
    CLogFile& log = GetLogFile();
    const bool echo = EchoDiagnostics();

    // The response time since the refresh began, for the bidding period.
    RecordResponseTime();
    if (echo) std::fputs("RefreshEnd\n", stderr);
    m_pageShowsBuyer = false;

    RegEx found;

    // The title; the eBay Motors layout shows its prices in English whatever the Location.
    const int titleFound = FindItemPattern(log, found, {"title", "title2"}, page);
    if (titleFound == 0) {
        error = "Unable to parse the item title";
        return false;
    }
    const std::string title = DoublePercent(found.What(1));
    SetTitle(title);
    SetEnglishPrices(titleFound == 2);
    if (titleFound == 1) {
        log.Log("Item Title: %s", title.c_str());
    } else {
        log.Log("Item Title (eBay Motors): %s", title.c_str());
    }

    ParseBuyNowPrice(page, error);
    // Sniping as it was before the time-left step (the page of a bought item has switched it off).
    const bool wasEnabled = IsSnipeEnabled();
    if (!ParseTimeLeft(page, error, false)) return false;
    if (!ParseCurrentBid(page, error)) return false;
    if (!ParseBidder(page, error)) return false;

    if (FindItemPattern(log, found, {"seller_id"}, page) == 0) {
        error = "Unable to parse the seller's ID";
        return false;
    }
    const std::string seller = DoublePercent(found.What(1));
    SetSeller(seller);
    log.Log("Seller ID: %s", seller.c_str());

    // A page without a quantity offers a single item, and the user's maximum follows.
    if (FindItemPattern(log, found, {"quantity"}, page) != 0) {
        const int quantity = ReadNumber(found.What(2));
        SetQuantity(quantity);
        log.Log("Quantity Available: %d", quantity);
        if (quantity > 1) SetFlags(ITEM_FLAG_MULTI_QUANTITY);
    } else {
        Guard guard(GetLock());
        SetQuantity(1);
        SetMaxQuantity(1);
    }

    // The shipping table, once per item until a reset.
    if (GetParseShipping() && !ParseShippingOptions(page, error)) return false;

    if (FindItemPattern(log, found, {"is_reserve_not_met", "is_reserve_not_met2"}, page) != 0) {
        SetFlags(ITEM_FLAG_RESERVE_NOT_MET);
    } else {
        ClearFlags(ITEM_FLAG_RESERVE_NOT_MET);
    }

    // Reminders about the user's maximum bid and quantity. Amounts compare in cents.
    if (IsSnipeEnabled() && !IsEnded()) {
        if (HasCurrentBid()) {
            const int64_t maxBid = GetMaxBidCents();
            if (maxBid == 0) {
                SendItemMessage(UWM_REMINDER, 0);
            } else if (maxBid < ComputeBidAmountCents(true, 1)) {
                SendItemMessage(UWM_REMINDER, 2);
            }
        }
        if (GetMaxQuantity() == 0) SendItemMessage(UWM_REMINDER, 1);
    }

    // The end of the auction, seen for the first time by a refresh after an earlier one.
    if (IsEnded() && (GetPreviousFlags() & ITEM_FLAG_ENDED) == 0 && IsRefreshedOnce()) {
        const bool won = IsWinning();
        if (won) {
            m_wonTold = true;
            SendItemMessage(UWM_ITEM_WON);
        } else if (wasEnabled) {
            SendItemMessage(UWM_ITEM_LOST);
        }
        log.Log("Item status has changed to: %s!", won ? "WON" : "LOST");
    }

    log.Log("Is Enabled? %s", YesNo(IsSnipeEnabled()));
    log.Log("Is Bidding Over? %s", YesNo(IsEnded()));
    log.Log("Is Reserve Met? %s", YesNo(IsReserveMet()));
    return true;
}

bool CEbayItemThread::ParseBuyNowPrice(std::string_view page, std::string& /*error*/) {
    CLogFile& log = GetLogFile();
    RegEx found;
    const int variant =
        FindItemPattern(log, found, {"buy_now_price", "buy_now_price2", "buy_now_price3", "buy_now_price4"}, page);
    float amount = 0.0f;
    std::string currency;
    if (variant != 0) ParsePriceText(found.What(1), amount, currency, GetEnglishPrices());
    const int64_t cents = variant != 0 ? PriceToCents(amount) : 0;
    {
        Guard guard(GetLock());
        SetBuyNowPriceCents(cents);
        SetBuyNowCurrency(currency);
        // The item was bought: the auction is over.
        if (variant == 3 || variant == 4) UpdateFlags(ITEM_FLAG_ENDED, ITEM_FLAG_SNIPE_ENABLED);
        if (cents != 0) {
            SetFlags(ITEM_FLAG_BUY_IT_NOW);
        } else {
            ClearFlags(ITEM_FLAG_BUY_IT_NOW);
        }
    }
    if (cents != 0) {
        log.Log("Buy Now price: %.2f, currency: %s", static_cast<double>(CentsToPrice(cents)), currency.c_str());
    }
    return true;
}

bool CEbayItemThread::ParseTimeLeft(std::string_view page, std::string& error, bool strict) {
    CLogFile& log = GetLogFile();
    RegEx found;
    bool known = false;
    // A match whose four groups are all empty shows no time at all: it is no time read.
    for (std::string_view name : {"remaining_time", "remaining_time2", "remaining_time3"}) {
        if (FindItemPattern(log, found, {name}, page) == 0) continue;
        if (found.What(1).empty() && found.What(2).empty() && found.What(3).empty() && found.What(4).empty()) continue;
        int days = ReadNumber(found.What(1));
        int hours = ReadNumber(found.What(2));
        int minutes = ReadNumber(found.What(3));
        const int seconds = ReadNumber(found.What(4));
        // A page that shows only the two leading units never yields a time too short by a whole unit.
        if (days != 0 && hours == 0) {
            hours = 1;
        } else if (hours != 0 && minutes == 0) {
            minutes = 1;
        }
        const int64_t spanMs =
            ((static_cast<int64_t>(days) * 24 + hours) * 60 + minutes) * 60000 + static_cast<int64_t>(seconds) * 1000;
        SetEndTime(m_requestStart + std::chrono::milliseconds(spanMs));
        SetEndTimeRead(true);
        known = true;
        break;
    }
    if (!known && FindItemPattern(log, found, {"is_ended", "is_ended2", "is_buyer", "is_buyer2"}, page) != 0) {
        UpdateFlags(ITEM_FLAG_ENDED, ITEM_FLAG_SNIPE_ENABLED);
        known = true;
    }
    if (!known) {
        // A Buy It Now item has no clock while nobody has bid on it (the flags as the previous
        // parse left them for the current bid).
        if (strict || !HasBuyItNow() || HasCurrentBid()) {
            error = "Unable to parse the auction's remaining time";
            return false;
        }
        if (FindItemPattern(log, found, {"buy_now_button", "buy_now_button2"}, page) != 0) {
            SetEndTime(GetNoEndTime());
        } else {
            UpdateFlags(ITEM_FLAG_ENDED, ITEM_FLAG_SNIPE_ENABLED);
        }
    }
    const std::string allowBids = theSettings.GetString(Setting::AllowBids);
    log.Log("Time left: %" PRId64 " s, Bidding time: %d s, Trigger BP: %.2f, ", GetSecondsLeft(), GetBiddingTime(),
            qb::text::DoubleOrZero(allowBids));
    return true;
}

bool CEbayItemThread::ParseCurrentBid(std::string_view page, std::string& error) {
    ClearFlags(ITEM_FLAG_HAS_CURRENT_BID);
    RegEx found;
    CLogFile& log = GetLogFile();
    if (FindItemPattern(log, found, {"current_bid", "current_bid2"}, page) != 0) {
        float amount = 0.0f;
        std::string currency = GetCurrency();
        ParsePriceText(found.What(2), amount, currency, GetEnglishPrices());
        const int64_t cents = PriceToCents(amount);
        {
            Guard guard(GetLock());
            SetCurrentBidCents(cents);
            SetCurrency(currency);
            SetFlags(ITEM_FLAG_HAS_CURRENT_BID);
        }
        const std::string buyNowCurrency = GetBuyNowCurrency();
        if (HasBuyItNow() && buyNowCurrency != currency) {
            // The currencies come from the page and end up in a balloon: escaped.
            error = StringPrintf(
                "Buy Now currency type and Current Bid currency type do not match:<br><br>Buy Now currency: "
                "%s<br>Current Bid currency: %s",
                EscapeMarkup(buyNowCurrency).c_str(), EscapeMarkup(currency).c_str());
            return false;
        }
        log.Log("Current bid: %.2f, currency: \"%s\"", static_cast<double>(CentsToPrice(cents)), currency.c_str());
    } else {
        if (!HasBuyItNow()) {
            error = "Unable to parse either the Current Bid amount or the Buy Now price";
            return false;
        }
        // Buy It Now only: the current bid keeps its value.
        SetCurrency(GetBuyNowCurrency());
    }

    const int64_t automatic = ComputeBidAmountCents(false, 1);
    log.Log("Next automatic bid: %.2f", static_cast<double>(CentsToPrice(automatic)));
    log.Log("Next manual bid: %.2f", static_cast<double>(CentsToPrice(ComputeBidAmountCents(true, 1))));
    log.Log("Should bid (check if winning)? %s", YesNo(ShouldBidCents(automatic, false, true)));
    log.Log("Should bid (no winning check)? %s", YesNo(ShouldBidCents(automatic, false, false)));
    return true;
}

bool CEbayItemThread::ParseBidder(std::string_view page, std::string& error) {
    const bool boughtOrEnded = HasFlags(ITEM_FLAG_BUY_IT_NOW) && HasFlags(ITEM_FLAG_ENDED);
    if (GetCurrentBidCents() == 0 && !boughtOrEnded) return true;

    CLogFile& log = GetLogFile();
    RegEx found;
    if (FindItemPattern(log, found, {"bid_count", "bid_count2"}, page) != 0) {
        const std::string bidCount = found.What(2);
        SetBidCount(bidCount);
        log.Log("Bid Count: %s", bidCount.c_str());
    }
    const int bids = ReadNumber(GetBidCount());
    if (bids <= 0 && !boughtOrEnded) return true;

    const std::string user = theSettings.GetString(Setting::eBayID);
    std::string highBidder;
    if (const int mark =
            FindItemPattern(log, found, {"is_high_bidder", "is_high_bidder2", "is_buyer", "is_buyer2"}, page);
        mark != 0) {
        highBidder = user;
        m_pageShowsBuyer = mark >= 3;
    } else if (FindItemPattern(log, found, {"high_bidder"}, page) != 0) {
        const std::string name = found.What(3);
        highBidder = DoublePercent(Trim(name));
    } else {
        highBidder = "?";
    }
    SetHighBidder(highBidder);

    if (highBidder.empty()) {
        if (bids > 0) {
            error = "Unable to parse the high/winning bidder";
            return false;
        }
        return true;
    }
    log.Log("High Bidder: %s", highBidder.c_str());
    if (platform::EqualsNoCase(highBidder, user)) {
        log.Log("You are winning");
        UpdateFlags(ITEM_FLAG_WINNING, ITEM_FLAG_LOSING);
    } else {
        log.Log("You are losing");
        UpdateFlags(ITEM_FLAG_LOSING, ITEM_FLAG_WINNING);
    }
    return true;
}

bool CEbayItemThread::ParseShippingOptions(std::string_view page, std::string& error) {
    CLogFile& log = GetLogFile();
    const bool echo = EchoDiagnostics();

    // The table, with the heading of its cost column put into the pattern.
    const std::string costHeader = EbayInfoGetValue(kSection, "shipping_options_header_shipping_cost");
    const std::string tableText =
        FillTemplateRaw(EbayInfoGetValue(kSection, "shipping_options_table"), {{"SHIPPING_COST", costHeader}});
    if (echo) std::fprintf(stderr, "%s\n", tableText.c_str());
    RegEx table = CompileCachedPattern(tableText);
    if (!SearchPage(table, page)) {
        if (!table.MatchError().empty())
            log.Log("Pattern shipping_options_table failed on the page: %s", table.MatchError().c_str());
        SetParseShipping(false);  // the item has no shipping table
        return true;
    }

    log.Log("Shipping Options:");
    const std::string headerRow = table.What(1);
    const std::string body = table.What(2);

    // The headings after the cost column's.
    RegEx headers = GetSitePattern(kSection, "shipping_options_headers");
    std::vector<std::string> cells;
    headers.Grep(cells, headerRow);
    if (cells.empty()) {
        error = "Shipping cost table contained no headers";
        return false;
    }
    std::vector<std::string> columns{costHeader};
    for (const std::string& cell : cells) {
        headers.Search(cell);
        columns.push_back(headers.What(1));
    }

    // One row pattern with a cell pattern per further heading.
    const std::string column = EbayInfoGetValue(kSection, "shipping_options_column");
    std::string columnsText;
    for (size_t j = 1; j < columns.size(); ++j) columnsText += column;
    RegEx row = CompileCachedPattern(
        FillTemplateRaw(EbayInfoGetValue(kSection, "shipping_options_row"), {{"COLUMNS", columnsText}}));
    std::vector<std::string> rows;
    row.Grep(rows, body);
    if (rows.empty()) {
        error = "Found the table of shipping options, but no shipping options were parsed";
        return false;
    }

    // One option per row; the region's cell without its tags.
    const std::string availableToHeader = EbayInfoGetValue(kSection, "shipping_options_header_available_to");
    const bool english = GetEnglishPrices();
    RegEx tag("<[^>]*>", false);
    std::vector<CShippingOption> options;
    for (size_t k = 0; k < rows.size(); ++k) {
        if (!row.Search(rows[k])) continue;
        CShippingOption option;
        for (size_t j = 0; j < columns.size(); ++j) {
            const std::string cell = row.What(static_cast<int>(j) + 1);
            if (columns[j].find(costHeader) != std::string::npos) {
                float cost = 0.0f;
                std::string currency = option.GetCurrency();
                ParsePriceText(cell, cost, currency, english);
                option.SetCost(cost);
                option.SetCurrency(currency);
            }
            if (columns[j].find(availableToHeader) != std::string::npos) {
                std::string region = cell;
                while (tag.Search(region)) {
                    const std::string found = tag.What(0);
                    if (echo) std::fprintf(stderr, "tag found: %s\n", found.c_str());
                    RemoveAll(region, found);
                }
                option.SetAvailableTo(region);
            }
        }
        log.Log("%d. Cost: %.2f, Available To: %s", static_cast<int>(k), static_cast<double>(option.GetCost()),
                option.GetAvailableTo().c_str());
        options.push_back(std::move(option));
    }

    // New options only; those already held stay as they are.
    if (MergeShippingOptions(options) > 0) PostGridMessage(UWM_GRID_SHIPPING_CHANGED);

    SetParseShipping(false);
    return true;
}
