// The item page refresh end to end against the loopback site: what follows a refresh, the
// first-refresh lock, the adult sign-in page, HTTP 404, the retries and what they keep, and the
// pending bid of a refresh that was skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "Quillbeam/engine/auction/EbayItemThread.h"
#include "Quillbeam/engine/log/LogFile.h"
#include "tests/engine/AuctionWorkerFixture.h"

namespace {

using namespace std::chrono_literals;
using platform::WallTime;
using qbtest::AuctionWorkerTest;
using Endpoint = fakesite::Endpoint;
using fakesite::FaultKind;
using fakesite::OfferAnswer;
using fakesite::OfferStep;

constexpr const char* kItem = "120000000001";

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, so a search in it
// finds nothing.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Walks one auction down past the limit of 180 seconds, with one refresh at each stop. The counts
// are totals since the start, so an unchanged number means that the form was not requested.
TEST_F(AuctionWorkerTest, TheBidFormIsFetchedAgainOnlyWhileMoreThanThreeMinutesAreLeft) {
    PutAuction(kItem, 10min);
    auto worker = StartWorker(kItem, 5000);
    WaitForFirstRefresh(*worker);
    EXPECT_EQ(Count(Endpoint::BidForm), 1u) << "the values are missing";
    const WallTime end = EndOf(kItem);

    Jump(end - 200s);
    Settle(*worker);
    EXPECT_EQ(Count(Endpoint::ItemPage), 2u);
    EXPECT_EQ(Count(Endpoint::BidForm), 2u) << "200 seconds left: fetched again though all four are known";

    // Now below 180 seconds: the item page is still read, but a second request for the form would
    // cost time close to the end.
    Jump(end - 170s);
    Settle(*worker);
    EXPECT_EQ(Count(Endpoint::ItemPage), 3u);
    EXPECT_EQ(Count(Endpoint::BidForm), 2u) << "170 seconds left: the values held are used";

    // Drops the values held. Being below the limit must not stop the fetch then, since no bid can
    // be made without them.
    worker->PostThreadCommand(ITEM_CMD_RESET_BID_PARAMS, 0);
    Jump(end - 110s);
    Settle(*worker);
    EXPECT_EQ(Count(Endpoint::BidForm), 3u) << "a value is missing again";
}

// A user who already leads has nothing to bid against, so the values of the form are not needed.
TEST_F(AuctionWorkerTest, TheHighBidderDoesNotFetchTheBidForm) {
    PutAuction(kItem, 10min, [](fakesite::Auction& a) { a.highBidder = qbtest::kUser; });
    auto worker = StartWorker(kItem, 5000);
    WaitForFirstRefresh(*worker);
    EXPECT_TRUE(worker->IsWinning());
    EXPECT_EQ(Count(Endpoint::BidForm), 0u);
}

TEST_F(AuctionWorkerTest, AnAuctionInItsLastMinuteDoesNotWaitForTheFirstRefreshLock) {
    PutAuction(kItem, 10min);
    auto worker = StartWorker(kItem, 0, false);
    WaitForFirstRefresh(*worker);
    const WallTime end = EndOf(kItem);

    // Refresh All marks every auction for a first refresh while another one holds the lock.
    ASSERT_TRUE(g_FirstRefreshMutex.try_lock());
    worker->SetFirstRefresh(true);
    Jump(end - 120s);
    worker->PostThreadCommand(ITEM_CMD_REFRESH_LOCKED, 0);
    // Real waiting time for the worker to show that it does not refresh. An absent request cannot
    // be waited for in another way.
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(Count(Endpoint::ItemPage), 1u) << "two minutes left: waits for the lock";
    EXPECT_GT(g_FirstRefreshWaits.load(), 0);

    Jump(end - 45s);
    // The test holds the lock throughout: a worker that waited for it would never refresh.
    // (The jump also crosses the last minute boundary of the schedule, so a second refresh may
    // follow the first at once.)
    EXPECT_TRUE(WaitUntil([&] { return Count(Endpoint::ItemPage) >= 2; })) << "45 seconds left: at once";
    g_FirstRefreshMutex.unlock();
    Settle(*worker);
    EXPECT_FALSE(worker->IsFirstRefresh());
    // The worker must have taken itself off the list of waiting ones although it went ahead
    // without the lock.
    EXPECT_EQ(g_FirstRefreshWaits.load(), 0);
    EXPECT_TRUE(FirstRefreshLockIsFree());
}

TEST_F(AuctionWorkerTest, AStopIsNotKeptWaitingBehindTheFirstRefreshLock) {
    PutAuction(kItem, 72h);
    // Taken before the worker starts, so its first refresh is bound to wait.
    ASSERT_TRUE(g_FirstRefreshMutex.try_lock());
    auto worker = StartWorker(kItem, 0, false);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(Count(Endpoint::ItemPage), 0u);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(worker->StopThread(20));
    // Measured with the real steady clock while the test still holds the lock. A worker blocked in
    // a plain lock call could not end before the unlock below.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 300ms);
    g_FirstRefreshMutex.unlock();
}

// The ways a first refresh can end. One that kept the lock would hold up the first refresh of the
// other auctions.
enum class LockPath {
    BidFormChained,
    NoBidForm,
    RefreshFailsThreeTimes,
    UnknownItem,
    AdultPage,
    BidFormFailsThreeTimes,
    BidFormSignInPage,
    ResetAndRefresh,
};

class FirstRefreshLockTest : public AuctionWorkerTest, public ::testing::WithParamInterface<LockPath> {};

TEST_P(FirstRefreshLockTest, IsReleasedOnEveryWayOut) {
    const LockPath path = GetParam();
    // The unknown item is left out of the site, which then answers its page with HTTP 404.
    if (path != LockPath::UnknownItem) {
        PutAuction(kItem, 72h, [path](fakesite::Auction& a) {
            if (path == LockPath::NoBidForm) a.highBidder = qbtest::kUser;
            if (path == LockPath::AdultPage) a.adult = true;
            if (path == LockPath::BidFormFailsThreeTimes)
                a.defaultAnswer[static_cast<int>(OfferStep::BidForm)] = OfferAnswer::UnknownError;
            if (path == LockPath::BidFormSignInPage)
                a.defaultAnswer[static_cast<int>(OfferStep::BidForm)] = OfferAnswer::SignIn;
        });
    }
    // A count of -1 keeps the fault in place for all three attempts; with a count of 1 the second
    // attempt would get through.
    if (path == LockPath::RefreshFailsThreeTimes)
        site.AddFault({FaultKind::Status, Endpoint::ItemPage, "", -1, 0ms, 500, 0});
    auto worker = StartWorker(kItem, 0, false);

    // Waits for the sign that belongs to the path, since a failed refresh does not reach the state
    // WaitForFirstRefresh looks for. The lock is checked after that, when the worker has settled.
    switch (path) {
        case LockPath::BidFormChained:
        case LockPath::NoBidForm:
        case LockPath::ResetAndRefresh: WaitForFirstRefresh(*worker); break;
        case LockPath::RefreshFailsThreeTimes:
        case LockPath::UnknownItem:
        case LockPath::BidFormFailsThreeTimes: ASSERT_TRUE(owner.WaitFor(UWM_PARSE_ERROR, 1, 3s)); break;
        case LockPath::AdultPage: ASSERT_TRUE(owner.WaitFor(UWM_ADULT_SIGNIN_FORCE, 1, 3s)); break;
        case LockPath::BidFormSignInPage:
            ASSERT_TRUE(owner.WaitFor(UWM_SIGNIN_FORCE, 1, 3s));
            owner.SetSigninBusy(true);  // as the main dialog's sign-in would
            break;
    }
    Settle(*worker);
    EXPECT_TRUE(FirstRefreshLockIsFree());

    if (path == LockPath::ResetAndRefresh) {
        const size_t pages = Count(Endpoint::ItemPage);
        worker->PostThreadCommand(ITEM_CMD_RESET_AND_REFRESH, 0);
        // The command is handled on the worker's thread. Waiting for a new request first keeps
        // Settle from returning while the worker is still idle from before.
        ASSERT_TRUE(WaitUntil([&] { return Count(Endpoint::ItemPage) > pages; }));
        Settle(*worker);
        EXPECT_TRUE(worker->IsRefreshedOnce());
        EXPECT_TRUE(FirstRefreshLockIsFree());
    }
    if (path == LockPath::BidFormFailsThreeTimes) {
        // Three tries and then one message; the item page that was read before them still counts
        // as a refresh.
        EXPECT_EQ(Count(Endpoint::BidForm), 3u);
        EXPECT_TRUE(worker->IsRefreshedOnce()) << "the item page was read: the end will be told";
        EXPECT_NE(owner.Messages(UWM_PARSE_ERROR)[0].text.find("Unable to parse pre-bidding"), std::string::npos);
    }
    if (path == LockPath::BidFormSignInPage) {
        EXPECT_EQ(Count(Endpoint::BidForm), Count(Endpoint::ItemPage)) << "a sign-in page ends the fetch";
        EXPECT_FALSE(worker->IsRefreshedOnce()) << "the schedule starts again after the sign-in";
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, FirstRefreshLockTest,
                         ::testing::Values(LockPath::BidFormChained, LockPath::NoBidForm,
                                           LockPath::RefreshFailsThreeTimes, LockPath::UnknownItem, LockPath::AdultPage,
                                           LockPath::BidFormFailsThreeTimes, LockPath::BidFormSignInPage,
                                           LockPath::ResetAndRefresh));

// First refreshes of several auctions, with a slow site, do not overlap.
class FirstRefreshOrderTest : public AuctionWorkerTest {
protected:
    FirstRefreshOrderTest() : AuctionWorkerTest(false) {}
};

TEST_F(FirstRefreshOrderTest, FirstRefreshesRunOneAfterTheOther) {
    constexpr int kAuctions = 5;
    constexpr auto kDelay = 80ms;
    // The delay makes an overlap visible: requests sent at the same time would arrive close
    // together, while refreshes in turn lie at least one delay apart.
    site.AddFault({FaultKind::Delay, Endpoint::ItemPage, "", -1, kDelay, 500, 0});
    std::vector<std::shared_ptr<CEbayItemThread>> started;
    for (int i = 0; i < kAuctions; ++i) {
        const std::string item = "12000000010" + std::to_string(i);
        PutAuction(item, 72h);
        // Just made here and started together below, so that all five compete for the lock at the
        // same time.
        started.push_back(MakeWorker(item, 0, false));
    }
    for (auto& worker : started) worker->StartThread();
    ASSERT_TRUE(WaitUntil([&] {
        return std::all_of(started.begin(), started.end(), [](const auto& w) { return w->IsRefreshedOnce(); });
    }));
    auto pages = site.Requests(Endpoint::ItemPage);
    ASSERT_EQ(pages.size(), static_cast<size_t>(kAuctions));
    // Put in order of arrival, because the gaps are taken between neighbours.
    std::sort(pages.begin(), pages.end(), [](const auto& a, const auto& b) { return a.monoTime < b.monoTime; });
    // Four gaps among five requests. The 5 ms taken off the 80 allow for timer inaccuracy, so 75
    // ms is the smallest gap accepted.
    for (size_t i = 1; i < pages.size(); ++i)
        EXPECT_GE(pages[i].monoTime - pages[i - 1].monoTime, kDelay - 5ms) << "first refreshes overlapped";
}

TEST_F(AuctionWorkerTest, TheAdultSignInPageAsksForTheAdultSignInOnce) {
    PutAuction(kItem, 10min, [](fakesite::Auction& a) { a.adult = true; });
    auto worker = StartWorker(kItem, 5000);
    // The worker asks for the adult sign-in and then holds still; the two jumps below give its
    // schedule reasons to refresh, the second one within the bidding time.
    ASSERT_TRUE(owner.WaitFor(UWM_ADULT_SIGNIN_FORCE, 1, 3s));
    Settle(*worker);
    EXPECT_EQ(owner.Count(UWM_ADULT_ITEM), 1u);
    EXPECT_TRUE(worker->IsAdultItem());
    EXPECT_TRUE(FirstRefreshLockIsFree());

    // No further request until the adult sign-in has succeeded.
    const WallTime end = EndOf(kItem);
    Jump(end - 5min);
    Settle(*worker);
    Jump(end - 3s);
    Settle(*worker);
    EXPECT_EQ(Count(Endpoint::ItemPage), 1u);
    EXPECT_EQ(owner.Count(UWM_ADULT_SIGNIN_FORCE), 1u);

    // The site and the owner are told separately: the site now has to show the real page, and the
    // owner has to let the worker refresh again.
    SignIn(true);
    owner.SetAdultSignedIn(true);
    EXPECT_TRUE(WaitForCommit()) << "signed in for adult items, the snipe goes out";
}

// Waiting for the adult sign-in within the bidding time, every tick asks for a refresh and a bid;
// the dropped bid is logged when the skipping starts, and again only after a refresh has run.
TEST_F(AuctionWorkerTest, ASkippedRefreshIsLoggedOnceUntilARefreshRuns) {
    const std::string skipped = "Refresh skipped, the pending bid is dropped";
    PutAuction(kItem, 10min, [](fakesite::Auction& a) { a.adult = true; });
    auto worker = StartWorker(kItem, 5000);
    ASSERT_TRUE(owner.WaitFor(UWM_ADULT_SIGNIN_FORCE, 1, 3s));
    Settle(*worker);
    Jump(EndOf(kItem) - 3s);
    std::this_thread::sleep_for(1200ms);  // several ticks
    // Several ticks went by but one line was written, and no request reached the site.
    EXPECT_EQ(LogCount(*worker, skipped), 1u);
    EXPECT_EQ(Count(Endpoint::ItemPage), 1u);

    SignIn(true);
    owner.SetAdultSignedIn(true);
    ASSERT_TRUE(WaitForCommit());
    // Skipped again after refreshes have run: a new line.
    owner.SetSigninBusy(true);
    worker->PostThreadCommand(ITEM_CMD_REQUEST_BID_MAX, 0);
    EXPECT_TRUE(WaitUntil([&] { return LogCount(*worker, skipped) == 2; }, 2s));
}

TEST_F(AuctionWorkerTest, HttpNotFound) {
    // A number never read: the user is told.
    auto unknown = StartWorker("120000000404", 0, false);
    ASSERT_TRUE(owner.WaitFor(UWM_PARSE_ERROR, 1, 3s));
    // A refresh makes three attempts before it gives up and tells the user once.
    EXPECT_EQ(Count(Endpoint::ItemPage), 3u);
    EXPECT_EQ(owner.Messages(UWM_PARSE_ERROR)[0].text, "HTTP ERROR: Not Found");
    // An item that was never read may just be a mistyped number, so it is not taken for a finished
    // auction.
    EXPECT_FALSE(unknown->IsEnded());

    // An auction read before: ended and invalid, its snipe switched off, and the user is told
    // (three answers within seconds may be a short fault of the site in the last minutes).
    PutAuction(kItem, 10min);
    auto known = StartWorker(kItem, 5000);
    WaitForFirstRefresh(*known);
    const WallTime end = EndOf(kItem);
    site.RemoveAuction(kItem);
    Jump(end - 5min);  // a minute boundary
    ASSERT_TRUE(WaitUntil([&] { return known->IsEnded(); }, 3s));
    Settle(*known);
    EXPECT_TRUE(known->HasFlags(ITEM_FLAG_INVALID));
    EXPECT_FALSE(known->IsSnipeEnabled());
    // The first message came from the unknown item above, so the one for this auction is the
    // second, at index 1.
    ASSERT_EQ(owner.Count(UWM_PARSE_ERROR), 2u);
    const auto notice = owner.Messages(UWM_PARSE_ERROR)[1];
    EXPECT_EQ(notice.item, known.get());
    EXPECT_EQ(notice.text, "HTTP ERROR: Not Found");
}

TEST_F(AuctionWorkerTest, AFailedAttemptKeepsThePrivateAndImmediatePaymentFlags) {
    PutAuction(kItem, 72h);
    // The fault has a count of 1: the first attempt gets status 500 and the second one the page.
    site.AddFault({FaultKind::Status, Endpoint::ItemPage, "", 1, 0ms, 500, 0});
    auto worker = MakeWorker(kItem, 0, false);
    // Set before the thread starts, as if a former refresh had found them. The retry must not
    // clear the first two along with the flags it reads anew.
    worker->SetStatusFlags(ITEM_FLAG_PRIVATE | ITEM_FLAG_IMMEDIATE_PAYMENT | ITEM_FLAG_LOSING);
    worker->StartThread();
    WaitForFirstRefresh(*worker);
    EXPECT_EQ(Count(Endpoint::ItemPage), 2u);
    EXPECT_TRUE(worker->IsPrivateListing());
    EXPECT_TRUE(worker->IsImmediatePaymentRequired());
    // An attempt that fails is not reported as long as a later one of the same refresh succeeds.
    EXPECT_EQ(owner.Count(UWM_PARSE_ERROR), 0u);
}

TEST_F(AuctionWorkerTest, OnlyAPageThatArrivedIsLoggedAsTheAnswer) {
    struct Case {
        const char* item;
        fakesite::Fault fault;
        bool logged;
    };
    const Case cases[] = {
        // The connection breaks: the buffer still holds the page of the refresh before.
        {"120000000011", {FaultKind::Cut, Endpoint::ItemPage, "120000000011", -1, 0ms, 500, 0}, false},
        // A whole page without the values: that page is logged.
        {"120000000012", {FaultKind::HugeBody, Endpoint::ItemPage, "120000000012", -1, 0ms, 500, 3000}, true},
    };
    for (const Case& c : cases) {
        PutAuction(c.item, 10min);
        auto worker = StartWorker(c.item, 0, false);
        WaitForFirstRefresh(*worker);
        const std::string logPath = worker->GetLogFile().GetPath();
        // The good refresh must not have logged its page, or the marker found further down would
        // prove nothing.
        ASSERT_EQ(ReadFile(logPath).find(CLogFile::kDefaultMarker), std::string::npos);

        // Forgets the messages of the case before, so that waiting for one parse error means the
        // error of this case.
        owner.Clear();
        site.AddFault(c.fault);
        Jump(EndOf(c.item) - 5min);
        ASSERT_TRUE(owner.WaitFor(UWM_PARSE_ERROR, 1, 3s)) << c.item;
        Settle(*worker);
        EXPECT_EQ(ReadFile(logPath).find(CLogFile::kDefaultMarker) != std::string::npos, c.logged) << c.item;
        // The worker is stopped before the fault is removed and the clock set back, so it cannot
        // refresh in between and disturb the next case.
        EXPECT_TRUE(worker->StopThread(30));
        site.ClearFaults();
        Jump(start);
    }
}

TEST_F(AuctionWorkerTest, APendingBidIsDroppedWhenItsRefreshIsSkipped) {
    PutAuction(kItem, 72h);
    auto worker = StartWorker(kItem, 5000);
    WaitForFirstRefresh(*worker);

    // Makes the worker skip the refresh that has to come before the bid; the request for the bid
    // is given up with it.
    owner.SetSigninBusy(true);
    worker->PostThreadCommand(ITEM_CMD_REQUEST_BID_MAX, 0);
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(Count(Endpoint::ItemPage), 1u) << "the refresh is skipped while the sign-in runs";

    owner.SetSigninBusy(false);
    worker->PostThreadCommand(ITEM_CMD_REFRESH_LOCKED, 0);
    ASSERT_TRUE(WaitUntil([&] { return Count(Endpoint::ItemPage) == 2; }));
    Settle(*worker);
    // The refresh has run by now, and a bid still pending would have gone out with it, long after
    // the user asked for it.
    EXPECT_TRUE(Commits().empty()) << "the bid asked for then does not go out with a later refresh";

    // Asked for again while signed in, it goes out.
    worker->PostThreadCommand(ITEM_CMD_REQUEST_BID_MAX, 0);
    const auto commit = WaitForCommit();
    ASSERT_TRUE(commit);
    // The worker was given 5000 cents, and the form sends the amount as a decimal number with two
    // places.
    EXPECT_EQ(commit->Param("maxbid"), "50.00");
}

}  // namespace
