// What the parts of CEbayItemThread's worker half share (EbayItemThread.cpp, EbayItemSchedule.cpp,
// EbayItemRefresh.cpp, EbayItemBid.cpp, EbayItemBuyItNow.cpp): the waits, the retry limits, a few
// text helpers and the list of running workers. Only those files include it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string_view>
#include <vector>

#include "Quillbeam/engine/auction/AuctionTypes.h"
#include "Quillbeam/engine/text/PriceText.h"

class CEbayItemThread;

namespace qb::item_worker {

// The idle tick of an auction worker, and the wait after an operation failed three times.
inline constexpr int32_t kTickWait = 200;
inline constexpr int32_t kLongWait = 6'000'000;
// "Buying Reminder" answers in a row that a commit follows.
inline constexpr int kReminderLimit = 5;
// Failed attempts after which an operation gives up (the third failure is final).
inline constexpr int kRetries = 2;

// A commit answer that no retry can change (the auction over, the buyer refused, a reminder
// repeated past its limit): the commit ends with it.
inline bool IsFinalCommitAnswer(int code) {
    return code == BID_RESULT_AUCTION_ENDED || code == BID_RESULT_BUYER_BLOCKED || code == BID_RESULT_NO_SHIPPING ||
           code == BID_RESULT_REQUIREMENTS || code == BID_RESULT_BUYING_REMINDER;
}

inline bool Contains(std::string_view page, std::string_view text) { return page.find(text) != std::string_view::npos; }

inline double Amount(int64_t cents) { return static_cast<double>(CentsToPrice(cents)); }

// The running auction workers, for RescheduleAll (EbayItemSchedule.cpp).
std::mutex& RunningMutex();
std::vector<CEbayItemThread*>& RunningWorkers();
// Every worker is told of what moves its schedule from outside: the wall clock (a test clock, or
// the system's through the wall-clock watch, which this starts), AllowBids and the bidding
// period. Installed once, by the first worker that starts.
void InstallScheduleHooks();

}  // namespace qb::item_worker
