// The auction worker: the bidding time, the bid amount, the bid decision, the refresh schedule,
// and end to end against the loopback site: the moment and amount of a snipe, the arming rules,
// the long wait after three failures, and stopping during a slow transfer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Quillbeam/engine/auction/EbayItemThread.h"
#include "Quillbeam/engine/auction/NetworkBenchmark.h"
#include "Quillbeam/engine/settings/Settings.h"
#include "Quillbeam/engine/settings/SettingsCatalogue.h"
#include "platform/core/Clock.h"
#include "tests/engine/AuctionWorkerFixture.h"

namespace {

using namespace std::chrono_literals;
using platform::WallTime;
using qbtest::AuctionWorkerTest;
using Endpoint = fakesite::Endpoint;

// --- The decision, on a record whose worker does not run ------------------------------------------

class BidDecisionTest : public ::testing::Test {
protected:
    void SetUp() override {
        qbtest::ResetEngineState();
        theSettings.SetString(Setting::Location, "US");
        theSettings.SetString(Setting::AllowBids, "3");
        theSettings.SetString(Setting::IncrementalBidding, "0");
        for (int i = 0; i < CNetworkBenchmark::kMaxSamples; ++i) CNetworkBenchmark::AddReponseTime(0);  // BP 1.0
        item->SetCurrency("US $");
    }
    void SetSecondsLeft(int64_t s) { item->SetEndTime(clock.Now() + std::chrono::seconds(s)); }

    platform::ManualClock clock;
    platform::ScopedClock scoped{clock};
    std::shared_ptr<CEbayItemThread> item = std::make_shared<CEbayItemThread>();
};

TEST_F(BidDecisionTest, BiddingTimeIsAllowBidsTimesTheBiddingPeriodRoundedUp) {
    struct Case {
        const char* allowBids;
        std::vector<int> samples;  // response times in milliseconds
        int expected;
    };
    const Case cases[] = {
        {"3", {400}, 3},     // BP 1.0 (the 500 ms floor)
        {"3", {7000}, 30},   // BP 10.0 (the 5000 ms ceiling)
        {"3", {}, 6},        // BP 2.0 before any sample
        {"2", {1001}, 5},    // 2 x 2.002 = 4.004
        {"2.5", {400}, 3},   // a decimal number: 2.5 x 1.0
        {"", {400}, 0},      // empty reads as 0
        {"many", {400}, 0},  // not a number reads as 0
        {"20", {5000}, 200},
    };
    for (const Case& c : cases) {
        theSettings.SetString(Setting::AllowBids, c.allowBids);
        CNetworkBenchmark::Reset();
        for (int ms : c.samples) CNetworkBenchmark::AddReponseTime(ms);
        EXPECT_EQ(CEbayItemThread::GetBiddingTime(), c.expected) << "AllowBids \"" << c.allowBids << "\"";
    }
}

TEST_F(BidDecisionTest, BidAmountTable) {
    struct Case {
        const char* name;
        bool incremental;
        const char* currency;
        int64_t current;
        const char* bidCount;
        int64_t max;
        int64_t secondsLeft;
        bool manual;
        int steps;
        int64_t expected;
    };
    const Case cases[] = {
        {"automatic without incremental bidding is the maximum bid", false, "US $", 1000, "1", 5000, 600, false, 1,
         5000},
        {"incremental: one increment above the current bid", true, "US $", 1000, "1", 5000, 600, false, 1, 1050},
        {"incremental without bids: the current price itself", true, "US $", 1000, "0", 5000, 600, false, 1, 1000},
        {"incremental at 2 x ceil(BP) seconds: the maximum bid", true, "US $", 1000, "1", 5000, 2, false, 1, 5000},
        {"incremental just before that switch", true, "US $", 1000, "1", 5000, 3, false, 1, 1050},
        {"incremental after the end: the maximum bid", true, "US $", 1000, "1", 5000, -4, false, 1, 5000},
        {"incremental capped at the maximum bid", true, "US $", 4990, "4", 5000, 600, false, 1, 5000},
        {"manual is not capped", false, "US $", 4990, "4", 5000, 600, true, 1, 5090},
        {"manual, three steps, each at the amount reached", false, "US $", 2450, "3", 0, 600, true, 3, 2700},
        {"manual without bids: the current price", false, "US $", 1250, "0", 0, 600, true, 1, 1250},
        {"euro table", false, "EUR", 1000, "2", 0, 600, true, 1, 1075},
        {"pound table at its bound", false, "GBP", 500, "2", 0, 600, true, 1, 520},
        {"a bid count that is no number counts as none", false, "US $", 1250, "n/a", 0, 600, true, 1, 1250},
    };
    for (const Case& c : cases) {
        theSettings.SetString(Setting::IncrementalBidding, c.incremental ? "1" : "0");
        item->SetCurrency(c.currency);
        item->SetCurrentBidCents(c.current);
        item->SetBidCount(c.bidCount);
        item->SetMaxBidCents(c.max);
        SetSecondsLeft(c.secondsLeft);
        EXPECT_EQ(item->ComputeBidAmountCents(c.manual, c.steps), c.expected) << c.name;
    }
}

TEST_F(BidDecisionTest, ShouldBidTable) {
    constexpr uint32_t kArmed = ITEM_FLAG_SNIPE_ENABLED;
    struct Case {
        const char* name;
        int64_t secondsLeft;  // INT64_MIN: no end time
        int64_t max;
        int32_t quantity;
        uint32_t flags;
        int64_t current;
        int64_t amount;
        bool manual;
        bool checkWinning;
        const char* keepBidding;  // null: not set
        bool expected;
    };
    const Case cases[] = {
        {"armed, at the bidding time", 3, 5000, 1, kArmed, 1250, 5000, false, false, nullptr, true},
        {"one second before the bidding time", 4, 5000, 1, kArmed, 1250, 5000, false, false, nullptr, false},
        {"after the end, not yet marked ended", -5, 5000, 1, kArmed, 1250, 5000, false, false, nullptr, true},
        {"no end time", INT64_MIN, 5000, 1, kArmed, 1250, 5000, false, false, nullptr, false},
        {"no maximum bid", 3, 0, 1, kArmed, 1250, 5000, false, false, nullptr, false},
        {"no maximum quantity", 3, 5000, 0, kArmed, 1250, 5000, false, false, nullptr, false},
        {"sniping off", 3, 5000, 1, 0, 1250, 5000, false, false, nullptr, false},
        {"ended", 3, 5000, 1, kArmed | ITEM_FLAG_ENDED, 1250, 5000, false, false, nullptr, false},
        {"current bid equal to the amount, to the cent", 3, 5000, 1, kArmed, 5000, 5000, false, false, nullptr, false},
        {"current bid one cent below", 3, 5000, 1, kArmed, 4999, 5000, false, false, nullptr, true},
        {"manual ignores time, arming and maximum", 86400, 0, 0, 0, 1250, 1300, true, false, nullptr, true},
        {"manual on an ended auction", 86400, 0, 0, ITEM_FLAG_ENDED, 1250, 1300, true, false, nullptr, false},
        {"manual without an end time", INT64_MIN, 0, 0, 0, 1250, 1300, true, false, nullptr, false},
        {"winning, reserve met", 3, 5000, 1, kArmed | ITEM_FLAG_WINNING, 1250, 5000, false, true, "1", false},
        {"winning, reserve not met, KeepBidding 1", 3, 5000, 1, kArmed | ITEM_FLAG_WINNING | ITEM_FLAG_RESERVE_NOT_MET,
         1250, 5000, false, true, "1", true},
        {"winning, reserve not met, KeepBidding 0", 3, 5000, 1, kArmed | ITEM_FLAG_WINNING | ITEM_FLAG_RESERVE_NOT_MET,
         1250, 5000, false, true, "0", false},
        {"winning, reserve not met, KeepBidding missing", 3, 5000, 1,
         kArmed | ITEM_FLAG_WINNING | ITEM_FLAG_RESERVE_NOT_MET, 1250, 5000, false, true, nullptr, false},
        {"winning without the winning check", 3, 5000, 1, kArmed | ITEM_FLAG_WINNING, 1250, 5000, false, false, nullptr,
         true},
    };
    for (const Case& c : cases) {
        theSettings.Clear();
        theSettings.SetString(Setting::AllowBids, "3");
        if (c.keepBidding) theSettings.SetString(Setting::KeepBidding, c.keepBidding);
        if (c.secondsLeft == INT64_MIN)
            item->SetEndTime(CEbayItemThread::GetNoEndTime());
        else
            SetSecondsLeft(c.secondsLeft);
        item->SetMaxBidCents(c.max);
        item->SetMaxQuantity(c.quantity);
        item->SetStatusFlags(c.flags);
        item->SetCurrentBidCents(c.current);
        EXPECT_EQ(item->ShouldBidCents(c.amount, c.manual, c.checkWinning), c.expected) << c.name;
    }
}

// --- End to end -------------------------------------------------------------------------------------------

constexpr const char* kItem = "110000000001";

TEST_F(AuctionWorkerTest, RefreshSchedule) {
    const auto left = 72h + 30min;
    PutAuction(kItem, left);
    auto worker = StartWorker(kItem, 0, false);
    WaitForFirstRefresh(*worker);
    // The worker's own end time: the page shows only the two leading units.
    const WallTime end = worker->GetEndTime();
    ASSERT_TRUE(worker->StopThread(50));

    struct Step {
        std::chrono::seconds left;
        bool due;
    };
    const Step steps[] = {
        {72h + 30min, false},                              // the tick after the first refresh only records
        {72h + 10min, false}, {71h + 59min, true},         // three days left fall to two
        {50h, false},         {47h + 59min, true},         // two to one
        {29h, false},         {23h + 59min + 59s, false},  // one to none: no refresh point (the hours rise to 23)
        {22h + 1min, true},                                // an hour boundary within the last day
        {21h + 59min, true},  {21h + 10min, false},
        {1h + 30s, true},     {59min + 59s, true},  // the last hour begins
        {59min + 10s, false}, {58min + 59s, true},  // every minute boundary of the last hour
        {58min + 1s, false},  {30s, true},
        {5s, false},          {-2s, true},  // after the end: every call until the page shows the end
        {-3s, true},
    };
    for (const Step& s : steps) {
        Jump(end - s.left);
        EXPECT_EQ(worker->IsRefreshDue(), s.due) << s.left.count() << " seconds left";
    }
    worker->SetFlags(ITEM_FLAG_ENDED);
    Jump(end + 5s);
    EXPECT_FALSE(worker->IsRefreshDue()) << "an auction marked ended is not refreshed by the schedule";

    worker->SetEndTime(CEbayItemThread::GetNoEndTime());
    worker->ClearFlags(ITEM_FLAG_ENDED);
    EXPECT_FALSE(worker->IsRefreshDue()) << "no end time, refreshed once";

    auto fresh = std::make_shared<CEbayItemThread>();
    fresh->SetEndTime(CEbayItemThread::GetNoEndTime());
    EXPECT_TRUE(fresh->IsRefreshDue()) << "never refreshed";
}

TEST_F(AuctionWorkerTest, ArmedAuctionGetsOneMaximumBidAtItsBiddingMomentAndIsToldWon) {
    PutAuction(kItem, 10min);
    auto worker = StartWorker(kItem, 5000);
    WaitForFirstRefresh(*worker);
    EXPECT_EQ(Count(Endpoint::BidForm), 1u);
    const WallTime end = EndOf(kItem);

    Jump(end - 4s);
    Settle(*worker);
    EXPECT_TRUE(Commits().empty()) << "no bid before the bidding time";

    Jump(end - 3s);
    const auto commit = WaitForCommit();
    ASSERT_TRUE(commit) << "no bid at the bidding time";
    EXPECT_EQ(commit->Param("maxbid"), "50.00");
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(end - commit->wallTime), 3s);
    EXPECT_EQ(commit->Param("item"), kItem);
    EXPECT_EQ(commit->Param("user"), qbtest::kUser);
    EXPECT_EQ(commit->Param("quant"), "1");

    // The worker keeps reading the page until the end, and bids no more while winning.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(Commits().size(), 1u);
    EXPECT_TRUE(worker->IsWinning());

    Jump(end + 1s);
    ASSERT_TRUE(owner.WaitFor(UWM_ITEM_WON, 1, 3s));
    Settle(*worker);
    Jump(end + 70s);
    Settle(*worker);
    EXPECT_EQ(owner.Count(UWM_ITEM_WON), 1u);
    EXPECT_EQ(owner.Count(UWM_ITEM_LOST), 0u);
    EXPECT_EQ(owner.Count(UWM_BID_SUBMISSION_ERROR), 0u);
    EXPECT_EQ(Commits().size(), 1u);
}

TEST_F(AuctionWorkerTest, IncrementalBidIsOneIncrementAboveTheCurrentBid) {
    theSettings.SetString(Setting::IncrementalBidding, "1");
    PutAuction(kItem, 10min, [](fakesite::Auction& a) {
        a.currentCents = 1000;
        a.bidCount = 1;
        a.highBidderMaxCents = 1000;
    });
    auto worker = StartWorker(kItem, 5000);
    WaitForFirstRefresh(*worker);
    const WallTime end = EndOf(kItem);

    Jump(end - 3s);
    const auto commit = WaitForCommit();
    ASSERT_TRUE(commit);
    EXPECT_EQ(commit->Param("maxbid"), "10.50");
    std::this_thread::sleep_for(400ms);

    // Now the high bidder: the switch to the maximum bid changes nothing.
    Jump(end - 2s);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(Commits().size(), 1u);
    EXPECT_TRUE(worker->IsWinning());
}

TEST_F(AuctionWorkerTest, IncrementalBidOnAnAuctionWithoutBidsWaitsForTheSwitchToTheMaximumBid) {
    theSettings.SetString(Setting::IncrementalBidding, "1");
    PutAuction(kItem, 10min, [](fakesite::Auction& a) {
        a.currentCents = 1000;
        a.bidCount = 0;
        a.highBidder.clear();
        a.highBidderMaxCents = 0;
    });
    auto worker = StartWorker(kItem, 5000);
    WaitForFirstRefresh(*worker);
    const WallTime end = EndOf(kItem);

    Jump(end - 3s);
    Settle(*worker);
    EXPECT_TRUE(Commits().empty()) << "the amount is the current price itself";

    Jump(end - 2s);
    const auto commit = WaitForCommit();
    ASSERT_TRUE(commit);
    EXPECT_EQ(commit->Param("maxbid"), "50.00");
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(end - commit->wallTime), 2s);
}

struct ArmingCase {
    const char* name;
    int64_t maxBid;
    int32_t maxQuantity;
    bool enabled;
    bool userLeads;           // the user is the high bidder on the site
    int64_t reserve;          // 0: none
    const char* keepBidding;  // null: not set
    bool bids;
};

class ArmingRulesTest : public AuctionWorkerTest, public ::testing::WithParamInterface<ArmingCase> {};

TEST_P(ArmingRulesTest, BidsOnlyWhenTheRulesAllow) {
    const ArmingCase& c = GetParam();
    if (c.keepBidding) theSettings.SetString(Setting::KeepBidding, c.keepBidding);
    PutAuction(kItem, 10min, [&c](fakesite::Auction& a) {
        a.currentCents = 2000;
        a.bidCount = 2;
        a.highBidder = c.userLeads ? qbtest::kUser : "rival_bidder";
        a.highBidderMaxCents = 3000;
        a.reserveCents = c.reserve;
        a.quantity = 2;  // shown on the page, so the user's maximum quantity stays as set
    });
    auto worker = StartWorker(kItem, c.maxBid, c.enabled, c.maxQuantity);
    WaitForFirstRefresh(*worker);
    Jump(EndOf(kItem) - 3s);
    if (c.bids) {
        const auto commit = WaitForCommit();
        ASSERT_TRUE(commit);
        EXPECT_EQ(commit->Param("maxbid"), "50.00");
    }
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(Commits().size(), c.bids ? 1u : 0u);
    EXPECT_EQ(owner.Count(UWM_BID_SUBMISSION_ERROR), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ArmingRulesTest,
    ::testing::Values(ArmingCase{"armed", 5000, 1, true, false, 0, nullptr, true},
                      ArmingCase{"no_maximum_bid", 0, 1, true, false, 0, nullptr, false},
                      ArmingCase{"no_maximum_quantity", 5000, 0, true, false, 0, nullptr, false},
                      ArmingCase{"not_enabled", 5000, 1, false, false, 0, nullptr, false},
                      ArmingCase{"maximum_below_the_current_bid", 1500, 1, true, false, 0, nullptr, false},
                      ArmingCase{"high_bidder_reserve_met", 5000, 1, true, true, 0, "1", false},
                      ArmingCase{"high_bidder_reserve_not_met_keep_bidding", 5000, 1, true, true, 4000, "1", true},
                      ArmingCase{"high_bidder_reserve_not_met_keep_bidding_off", 5000, 1, true, true, 4000, "0", false},
                      ArmingCase{"high_bidder_reserve_not_met_keep_bidding_unset", 5000, 1, true, true, 4000, nullptr,
                                 false}),
    [](const ::testing::TestParamInfo<ArmingCase>& p) { return std::string(p.param.name); });

TEST_F(AuctionWorkerTest, ThreeFailedRefreshesWaitLongButAManualRefreshIsServedAtOnce) {
    PutAuction(kItem, 72h);
    const int fault = site.AddFault({fakesite::FaultKind::Status, Endpoint::ItemPage, "", -1, 0ms, 500, 0});
    auto worker = StartWorker(kItem, 0, false);
    ASSERT_TRUE(owner.WaitFor(UWM_PARSE_ERROR, 1, 3s));
    EXPECT_EQ(Count(Endpoint::ItemPage), 3u);
    EXPECT_NE(owner.Messages(UWM_PARSE_ERROR)[0].text.find("HTTP ERROR"), std::string::npos);

    // A never refreshed item is due at every tick: only the long wait keeps it quiet.
    std::this_thread::sleep_for(800ms);
    EXPECT_EQ(Count(Endpoint::ItemPage), 3u);

    site.RemoveFault(fault);
    worker->PostThreadCommand(ITEM_CMD_REFRESH_LOCKED, 0);
    ASSERT_TRUE(WaitUntil([&] { return worker->IsRefreshedOnce(); }, 1500ms));
    Settle(*worker);
    const size_t pages = Count(Endpoint::ItemPage);

    // The schedule runs again at the idle tick.
    Jump(EndOf(kItem) - 47h);
    ASSERT_TRUE(WaitUntil([&] { return Count(Endpoint::ItemPage) > pages; }, 1500ms));
    EXPECT_EQ(owner.Count(UWM_PARSE_ERROR), 1u);
}

TEST_F(AuctionWorkerTest, TheLongWaitEndsAtTheBiddingMomentOfAnArmedAuction) {
    PutAuction(kItem, 10min);
    auto worker = StartWorker(kItem, 5000);
    WaitForFirstRefresh(*worker);
    const WallTime end = EndOf(kItem);
    Jump(end - 65s);
    Settle(*worker);

    site.AddFault({fakesite::FaultKind::Status, Endpoint::ItemPage, "", -1, 0ms, 503, 0});
    Jump(end - 4s);  // a minute boundary: the refresh fails three times
    ASSERT_TRUE(owner.WaitFor(UWM_PARSE_ERROR, 1, 3s));
    site.ClearFaults();
    Jump(end - 3s);
    const auto commit = WaitForCommit(1, 2500ms);
    ASSERT_TRUE(commit) << "the worker slept past the bidding moment";
    EXPECT_EQ(commit->Param("maxbid"), "50.00");
}

// A round of three failed refreshes is followed by the long wait, whole, and one notice: the wait
// ends early only for a bidding moment that the auction's page gave and that was still ahead.
TEST_F(AuctionWorkerTest, AFailedRoundIsOneNoticeAndTheLongWaitHoldsWithoutABiddingMomentAhead) {
    struct Case {
        const char* name;
        std::string item;
        std::optional<fakesite::FaultKind> fault;  // none: the item does not exist on the site
        int status;
    };
    // Armed, never refreshed: the end time is the moment the record was made, so the auction
    // counts as within its bidding time, but that end was never read from a page.
    const Case neverRefreshed[] = {
        {"503", "110000000011", fakesite::FaultKind::Status, 503},
        {"connection cut", "110000000012", fakesite::FaultKind::Cut, 0},
        {"unknown item", "110000000013", std::nullopt, 0},
    };
    std::vector<std::pair<const Case*, std::shared_ptr<CEbayItemThread>>> running;
    for (const Case& c : neverRefreshed) {
        if (c.fault) {
            PutAuction(c.item, 72h);
            site.AddFault({*c.fault, Endpoint::ItemPage, c.item, -1, 0ms, c.status, 0});
        }
        running.emplace_back(&c, StartWorker(c.item, 5000));
    }
    auto notices = [&](const CEbayItemThread* worker) {
        size_t n = 0;
        for (const auto& m : owner.Messages(UWM_PARSE_ERROR))
            if (m.item == worker) ++n;
        return n;
    };
    auto pages = [&](const std::string& item) {
        size_t n = 0;
        for (const auto& r : site.Requests(Endpoint::ItemPage))
            if (r.Param("item") == item) ++n;
        return n;
    };
    for (const auto& [c, worker] : running)
        ASSERT_TRUE(WaitUntil([&, w = worker.get()] { return notices(w) >= 1; }, 3s)) << c->name;
    std::this_thread::sleep_for(1500ms);
    for (const auto& [c, worker] : running) {
        EXPECT_EQ(notices(worker.get()), 1u) << c->name;
        EXPECT_EQ(pages(c->item), 3u) << c->name;
        EXPECT_EQ(worker->GetSuccessfulBids(), 0) << c->name;
    }

    // Read from a page, but the bidding moment has passed when the round fails.
    constexpr const char* kRead = "110000000014";
    PutAuction(kRead, 10min);
    auto worker = StartWorker(kRead, 5000);
    WaitForFirstRefresh(*worker);
    site.AddFault({fakesite::FaultKind::Status, Endpoint::ItemPage, kRead, -1, 0ms, 503, 0});
    const size_t before = pages(kRead);
    Jump(EndOf(kRead) - 2s);
    ASSERT_TRUE(WaitUntil([&] { return notices(worker.get()) >= 1; }, 3s));
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(notices(worker.get()), 1u);
    EXPECT_EQ(pages(kRead) - before, 3u);
}

// A longer bidding time brings the bidding moment forward: the worker that sleeps towards the old
// moment is woken and bids at once when the new one has passed.
TEST_F(AuctionWorkerTest, ALongerBiddingTimeWakesTheWorker) {
    struct Case {
        const char* name;
        std::function<void()> lengthen;
    };
    const Case cases[] = {
        {"AllowBids",
         [] {
             theSettings.SetString(Setting::AllowBids, "12");
         }},
        {"bidding period",
         [] {
             for (int i = 0; i < CNetworkBenchmark::kMaxSamples; ++i) CNetworkBenchmark::AddReponseTime(3000);
         }},
    };
    long long item = 110000000031;
    for (const Case& c : cases) {
        theSettings.SetString(Setting::AllowBids, "3");
        for (int i = 0; i < CNetworkBenchmark::kMaxSamples; ++i) CNetworkBenchmark::AddReponseTime(0);
        const std::string number = std::to_string(item++);
        PutAuction(number, 10min);
        auto worker = StartWorker(number, 5000);
        WaitForFirstRefresh(*worker);
        Jump(EndOf(number) - 10s);  // seven seconds before the bidding moment of a 3-second bidding time
        Settle(*worker);
        const size_t commits = Commits().size();
        c.lengthen();
        const auto commit = WaitForCommit(commits + 1, 2s);
        ASSERT_TRUE(commit) << c.name;
        EXPECT_EQ(commit->Param("item"), number) << c.name;
        EXPECT_TRUE(worker->StopThread(50));
    }
}

// Arming an auction while its worker waits, from another thread, wakes the worker: it computes
// its schedule again and bids at the bidding moment. On the real clock, since nothing else moves
// the time.
class RealClockWorkerTest : public AuctionWorkerTest {
protected:
    RealClockWorkerTest() : AuctionWorkerTest(false) {}
};

TEST_F(RealClockWorkerTest, ArmingDuringAWaitWakesTheWorkerForTheBiddingMoment) {
    enum class Arm { Enable, MaxBid, MaxQuantity };
    struct Case {
        const char* name;
        std::string item;
        Arm arm;        // the part of the arming that comes late
        bool longWait;  // the worker waits after three failed refreshes
    };
    const Case cases[] = {
        {"enabled late", "110000000021", Arm::Enable, false},
        {"maximum bid late", "110000000022", Arm::MaxBid, false},
        {"maximum quantity late", "110000000023", Arm::MaxQuantity, false},
        {"enabled late, in the long wait", "110000000024", Arm::Enable, true},
        {"maximum bid late, in the long wait", "110000000025", Arm::MaxBid, true},
        {"maximum quantity late, in the long wait", "110000000026", Arm::MaxQuantity, true},
    };
    std::vector<std::shared_ptr<CEbayItemThread>> started;
    for (const Case& c : cases) {
        // Two on offer, so that the page leaves the maximum quantity as the user set it.
        // Long enough for the first refreshes and the failed rounds of a slow (sanitizer) build.
        PutAuction(c.item, qbtest::Scaled(9s), [](fakesite::Auction& a) { a.quantity = 2; });
        started.push_back(StartWorker(c.item, c.arm == Arm::MaxBid ? 0 : 5000, c.arm != Arm::Enable,
                                      c.arm == Arm::MaxQuantity ? 0 : 1));
    }
    for (const auto& worker : started) ASSERT_TRUE(WaitUntil([&] { return worker->IsRefreshedOnce(); }));
    for (size_t i = 0; i < std::size(cases); ++i) {
        if (!cases[i].longWait) continue;
        const int fault =
            site.AddFault({fakesite::FaultKind::Status, Endpoint::ItemPage, cases[i].item, 3, 0ms, 503, 0});
        const size_t notices = owner.Count(UWM_PARSE_ERROR);
        started[i]->PostThreadCommand(ITEM_CMD_REFRESH_LOCKED, 0);
        ASSERT_TRUE(owner.WaitFor(UWM_PARSE_ERROR, notices + 1, 2s)) << cases[i].name;
        site.RemoveFault(fault);
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        ASSERT_LT(site.Now(), EndOf(cases[i].item) - 4s) << "too late to arm " << cases[i].name;
        switch (cases[i].arm) {
            case Arm::Enable: started[i]->SetSnipeEnabled(true); break;
            case Arm::MaxBid: started[i]->SetMaxBidCents(5000); break;
            case Arm::MaxQuantity: started[i]->SetMaxQuantity(1); break;
        }
    }
    ASSERT_TRUE(WaitUntil([&] { return Commits().size() >= std::size(cases); }, qbtest::Scaled(12s)));
    for (const Case& c : cases) {
        size_t commits = 0;
        for (const auto& commit : Commits())
            if (commit.Param("item") == c.item) {
                ++commits;
                EXPECT_LT(commit.wallTime, EndOf(c.item)) << c.name;
            }
        EXPECT_EQ(commits, 1u) << c.name;
    }
}

TEST_F(AuctionWorkerTest, StopDuringASlowTransferEndsWithinItsBound) {
    const fakesite::FaultKind kinds[] = {fakesite::FaultKind::Delay, fakesite::FaultKind::Stall};
    for (fakesite::FaultKind kind : kinds) {
        const std::string item = kind == fakesite::FaultKind::Delay ? "110000000002" : "110000000003";
        PutAuction(item, 72h, [](fakesite::Auction& a) { a.descriptionBytes = 20000; });
        site.AddFault({kind, Endpoint::ItemPage, item, -1, 10s, 500, 0});
        auto worker = StartWorker(item, 0, false);
        ASSERT_TRUE(WaitUntil([&] { return site.CountRequests(Endpoint::ItemPage) > 0; }));
        std::this_thread::sleep_for(100ms);  // the transfer is under way
        const auto before = std::chrono::steady_clock::now();
        EXPECT_TRUE(worker->StopThread(30));
        EXPECT_LT(std::chrono::steady_clock::now() - before, 1s) << static_cast<int>(kind);
        EXPECT_TRUE(FirstRefreshLockIsFree());
        site.ClearFaults();
        site.ClearRequests();
    }
}

// --- A step that throws ------------------------------------------------------------------------------

enum class ThrowKind { StdException, PlainText, Other };

// A worker with one more command, which throws from inside the step.
class ThrowingWorker : public CEbayItemThread {
public:
    static constexpr uint32_t kThrowCommand = 40;
    std::atomic<ThrowKind> kind{ThrowKind::StdException};

protected:
    void OnThreadCommand(uint32_t command, Param parameter) override {
        if (command != kThrowCommand) return CEbayItemThread::OnThreadCommand(command, parameter);
        switch (kind.load()) {
            case ThrowKind::StdException: throw std::bad_alloc();
            case ThrowKind::PlainText: throw "CBuffer: out of memory";
            case ThrowKind::Other: throw 7;
        }
    }
};

// An exception of any type in a step, here while the first refresh holds the first-refresh lock
// and its page is still arriving: the worker logs it, ends the refresh, lets go of the lock, and
// serves the next command.
TEST_F(AuctionWorkerTest, AStepThatThrowsIsLoggedAndTheWorkerGoesOn) {
    struct Case {
        const char* item;
        ThrowKind kind;
        const char* logged;
    };
    const Case cases[] = {
        {"110000000011", ThrowKind::StdException, "ERROR: std::bad_alloc"},
        {"110000000012", ThrowKind::PlainText, "ERROR: CBuffer: out of memory"},
        {"110000000013", ThrowKind::Other, "ERROR: an exception of unknown type"},
    };
    for (const Case& c : cases) {
        PutAuction(c.item, 72h, [](fakesite::Auction& a) { a.descriptionBytes = 20000; });
        site.AddFault({fakesite::FaultKind::Stall, Endpoint::ItemPage, c.item, 1, 3s, 500, 0});
        auto worker = std::make_shared<ThrowingWorker>();
        ASSERT_TRUE(worker->SetItemNumber(c.item));
        worker->SetOwner(&owner);
        worker->kind = c.kind;
        workers.push_back(worker);
        worker->StartThread();
        ASSERT_TRUE(WaitUntil([&] { return Count(Endpoint::ItemPage) == 1 && !FirstRefreshLockIsFree(); })) << c.item;
        // Signed out while the throw is checked: the idle tick that follows it then skips its
        // refresh, so that what is checked is the throw's own effect on a slow build too.
        owner.SetSignedIn(false);

        worker->PostThreadCommand(ThrowingWorker::kThrowCommand, 0);
        EXPECT_TRUE(WaitUntil([&] { return FirstRefreshLockIsFree(); }, 1s)) << c.item;
        EXPECT_TRUE(WaitUntil([&] { return worker->GetActivityStatus() == THREAD_STATUS_RUNNING; }, 1s)) << c.item;
        EXPECT_FALSE(worker->IsRefreshedOnce()) << c.item;
        EXPECT_EQ(LogCount(*worker, c.logged), 1u) << c.item << LogText(*worker);

        owner.SetSignedIn(true);
        worker->PostThreadCommand(ITEM_CMD_REFRESH_LOCKED, 0);
        EXPECT_TRUE(WaitUntil([&] { return worker->IsRefreshedOnce(); })) << c.item;
        Settle(*worker);
        EXPECT_TRUE(FirstRefreshLockIsFree()) << c.item;
        EXPECT_TRUE(worker->StopThread(30));
        site.ClearFaults();
        site.ClearRequests();
    }
}

}  // namespace
