// The auction's plain types: the status flag bits, the worker's commands and activity states,
// the bid result codes, and the records and enums that the grid and the notices use. Light on
// purpose: it includes no thread kit and no HTTP client, so code that only reads auctions
// (the grid, notices, the list) can take it without the worker.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Quillbeam/engine/auction/ShippingOption.h"
#include "platform/core/Clock.h"

struct CPicture;

// The status flag word of an auction.
inline constexpr uint32_t ITEM_FLAG_SNIPE_ENABLED = 0x1;
inline constexpr uint32_t ITEM_FLAG_LOSING = 0x4;
inline constexpr uint32_t ITEM_FLAG_WINNING = 0x8;
inline constexpr uint32_t ITEM_FLAG_ENDED = 0x40;
inline constexpr uint32_t ITEM_FLAG_RESERVE_NOT_MET = 0x80;
inline constexpr uint32_t ITEM_FLAG_FROZEN = 0x100;
inline constexpr uint32_t ITEM_FLAG_BUY_IT_NOW = 0x200;
inline constexpr uint32_t ITEM_FLAG_PRIVATE = 0x400;
inline constexpr uint32_t ITEM_FLAG_MULTI_QUANTITY = 0x800;
inline constexpr uint32_t ITEM_FLAG_HAS_CURRENT_BID = 0x1000;
inline constexpr uint32_t ITEM_FLAG_INVALID = 0x2000;
inline constexpr uint32_t ITEM_FLAG_IMMEDIATE_PAYMENT = 0x4000;

// The worker's own commands (the kit's are THREAD_CMD_* 1 to 7). Every command carries parameter
// 0; the worker reads none.
inline constexpr uint32_t ITEM_CMD_REFRESH_LOCKED = 9;           // refresh, first refreshes take the lock
inline constexpr uint32_t ITEM_CMD_BID_INCREMENTAL = 10;         // automatic bid, decided again
inline constexpr uint32_t ITEM_CMD_BID_INCREMENTAL_MANUAL = 11;  // manual bid, current bid + 1 step
inline constexpr uint32_t ITEM_CMD_BID_MAX = 12;                 // automatic bid of the maximum bid
inline constexpr uint32_t ITEM_CMD_BID_MAX_MANUAL = 13;          // manual bid of the maximum bid
inline constexpr uint32_t ITEM_CMD_BUY_IT_NOW = 14;
inline constexpr uint32_t ITEM_CMD_REFRESH = 15;  // refresh without the first-refresh lock
inline constexpr uint32_t ITEM_CMD_GET_THUMBNAIL = 16;
inline constexpr uint32_t ITEM_CMD_GET_BID_PARAMS = 17;
inline constexpr uint32_t ITEM_CMD_GET_BUY_NOW_PARAMS = 18;
inline constexpr uint32_t ITEM_CMD_REQUEST_BID_INCREMENTAL = 19;  // Bid Now
inline constexpr uint32_t ITEM_CMD_REQUEST_BID_MAX = 20;          // Bid Now with Shift
inline constexpr uint32_t ITEM_CMD_AUTO_BID = 21;                 // the idle tick: a refresh or a bid is due
inline constexpr uint32_t ITEM_CMD_RESET_BID_PARAMS = 22;         // after every sign-in
inline constexpr uint32_t ITEM_CMD_RESET_AND_REFRESH = 23;
inline constexpr uint32_t ITEM_CMD_RESCHEDULE = 24;  // compute the wait again (Reschedule); does nothing else

// Activity states of the worker's operations (the kit's THREAD_STATUS_* are 0 to 4).
inline constexpr int32_t ITEM_STATUS_PLACING_BID = 8;
inline constexpr int32_t ITEM_STATUS_REFRESHING = 9;
inline constexpr int32_t ITEM_STATUS_THUMBNAIL = 10;
inline constexpr int32_t ITEM_STATUS_BID_PARAMS = 13;
inline constexpr int32_t ITEM_STATUS_BUY_NOW_PARAMS = 14;
inline constexpr int32_t ITEM_STATUS_BUYING_NOW = 15;

// Result codes of the bid-form fetch, the bid commit and Buy It Now (ClassifyBidError).
inline constexpr int BID_RESULT_TRANSFER_FAILED = 2;  // no parse ran
inline constexpr int BID_RESULT_AUCTION_ENDED = 5;
inline constexpr int BID_RESULT_TOO_LOW = 6;
inline constexpr int BID_RESULT_TOO_HIGH = 7;
inline constexpr int BID_RESULT_OUTBID = 8;
inline constexpr int BID_RESULT_PARAM_MISSING = 9;   // a bid-form value was not on the page
inline constexpr int BID_RESULT_UNKNOWN_ERROR = 10;  // commit answer without the success text
inline constexpr int BID_RESULT_NOT_SIGNED_IN = 11;  // the answer is a sign-in page
inline constexpr int BID_RESULT_BUYING_REMINDER = 17;
inline constexpr int BID_RESULT_BUYER_BLOCKED = 18;  // also: no linked payment account
inline constexpr int BID_RESULT_NO_SHIPPING = 19;    // the seller does not ship to the buyer
inline constexpr int BID_RESULT_REQUIREMENTS = 20;   // the buyer does not meet the requirements
inline constexpr int BID_RESULT_HIGH_BIDDER = 21;
inline constexpr int BID_RESULT_ABOVE_BUY_IT_NOW = 22;
inline constexpr int BID_RESULT_SUCCESS = 23;  // no error marker

// What ClassifyBidAnswer finds in an answer page of the bid form, the commit or Buy It Now.
struct BidAnswerClass {
    int code = BID_RESULT_SUCCESS;
    std::string logLine;       // empty for success
    std::string errorText;     // empty for success: the caller's text stays as it was
    uint32_t setFlags = 0;     // flag bits the answer sets on the auction
    uint32_t clearFlags = 0;   // and clears
    bool signInForce = false;  // post UWM_SIGNIN_FORCE to the owner
};

// The colour state of an auction's grid row.
enum class ItemRowState { Neutral, Winning, Losing };

// The remaining time of an auction, rounded to the nearest whole second (halves away from zero).
struct ItemTimeLeft {
    int64_t seconds = 0;  // signed: negative after the end
    // Components of the same span, taken as zero when the span is negative.
    int64_t days = 0;
    int hours = 0;    // 0..23
    int minutes = 0;  // 0..59
    int secs = 0;     // 0..59
};

// The four values of the bid form.
struct ItemBidParams {
    std::string maxBid;
    std::string key;
    std::string pass;
    std::string uiid;
};

// A copy of everything the grid shows of an auction, taken at one moment under the auction's
// lock. Texts are in their stored form (title, seller and high bidder with "%" doubled).
struct EbayItemSnapshot {
    std::string itemNumber;
    std::string title;
    uint32_t statusFlags = 0;
    platform::WallTime endTime{};
    int64_t currentBidCents = 0;
    int64_t maxBidCents = 0;
    int64_t buyNowPriceCents = 0;
    std::string highBidder;
    std::string currency;
    std::string buyNowCurrency;
    std::string bidCount;
    std::string comments;
    std::string seller;
    int32_t quantity = 0;
    int32_t maxQuantity = 0;
    int32_t selectedShipping = -1;
    std::vector<CShippingOption> shippingOptions;
    std::string thumbnailPath;
    std::shared_ptr<const CPicture> thumbnail;        // 19 pixels high, for the grid
    std::shared_ptr<const CPicture> thumbnailBitmap;  // whole picture on white, for tips
    uint32_t thumbnailBitmapHandle = 0;               // its handle in markup, 0 for none
    std::string shownTimeLeft;
};
