// How often an auction worker wakes: in every state its schedule knows, on the test clock standing
// still, its command loop turns outside a transfer no more often than the state calls for (a loop
// that turns without a wait shows here as thousands of turns a second) and, where the state is
// quiet, never sleeps shorter than a few wakes a minute allow; a worker the sign-in keeps from
// working goes on at once when the sign-in state changes (a reminder, a refresh, the bid of the
// long wait); and a step of the wall clock reported by the wall-clock watch.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "Quillbeam/engine/auction/EbayItemThread.h"
#include "platform/core/Clock.h"
#include "platform/core/WallClockWatch.h"
#include "tests/engine/AuctionWorkerFixture.h"

namespace {

using namespace std::chrono_literals;
using platform::WallTime;
using Endpoint = fakesite::Endpoint;

// A worker that counts the turns of its command loop that begin without a transfer in flight, and
// keeps the shortest wait it chose for them since the last ResetShortestWait.
class CountingWorker : public CEbayItemThread {
public:
    int Turns() const { return m_turns.load(); }
    int32_t ShortestWait() const { return m_shortestWait.load(); }
    void ResetShortestWait() { m_shortestWait.store(std::numeric_limits<int32_t>::max()); }

protected:
    int32_t GetLoopWait() override {
        const int32_t wait = CEbayItemThread::GetLoopWait();
        if (!m_busy) {
            m_turns.fetch_add(1);
            int32_t shortest = m_shortestWait.load();
            while (wait < shortest && !m_shortestWait.compare_exchange_weak(shortest, wait)) {
            }
        }
        return wait;
    }

private:
    std::atomic<int> m_turns{0};
    std::atomic<int32_t> m_shortestWait{std::numeric_limits<int32_t>::max()};
};

class WorkerWakesTest : public qbtest::AuctionWorkerTest {
protected:
    explicit WorkerWakesTest(bool manualClock = true) : AuctionWorkerTest(manualClock) {}

    std::shared_ptr<CountingWorker> StartCounting(const std::string& item, int64_t maxBidCents) {
        auto worker = std::make_shared<CountingWorker>();
        EXPECT_TRUE(worker->SetItemNumber(item));
        worker->SetMaxBidCents(maxBidCents);
        worker->SetMaxQuantity(1);
        worker->SetSnipeEnabled(true);
        worker->SetOwner(&owner);
        workers.push_back(worker);
        worker->StartThread();
        return worker;
    }

    // An unread notice whose reminder is long overdue.
    void AddOverdueNotice(CEbayItemThread& worker) {
        const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(clock.Now().time_since_epoch()).count();
        worker.GetMessageLog().Add(CBalloonLog("Outbid", "You were outbid", 2, now));
        worker.GetMessageLog().SetReminderTime(now - 3600);
    }

    // Turns of the loop outside a transfer during `span` of real time.
    static int TurnsDuring(CountingWorker& worker, std::chrono::milliseconds span) {
        worker.ResetShortestWait();
        const int before = worker.Turns();
        std::this_thread::sleep_for(span);
        return worker.Turns() - before;
    }

    // A worker armed with 50.00 on an auction that ends 10 minutes from now, refreshed and settled
    // with the clock moved to `at` from the end (`end`).
    std::shared_ptr<CountingWorker> StartSettled(const std::string& item, std::chrono::seconds at, WallTime& end) {
        PutAuction(item, std::chrono::duration_cast<std::chrono::milliseconds>(clock.Now() - start) + 10min);
        end = EndOf(item);
        auto worker = StartCounting(item, 5000);
        WaitForFirstRefresh(*worker);
        Jump(end + at);
        Settle(*worker);
        return worker;
    }

    size_t ItemPageRequests(const std::string& item) const {
        size_t n = 0;
        for (const auto& request : site.Requests(Endpoint::ItemPage))
            if (request.Param("item") == item) ++n;
        return n;
    }
};

enum class Sign { In, Out, Busy };

// The most wakes a minute of each kind of state: quiet (the next thing to do is far off, nothing
// is to be done, or only a change of the sign-in state can let the worker go on), and the 300
// ticks of the bidding time, each of which may chain a dozen commands (the bid request, the
// refresh, the bid, the steps between them).
constexpr int kQuiet = 3;
constexpr int kBiddingTime = 300 * 12;

struct State {
    const char* name;
    int64_t maxBidCents;             // 5000 arms the auction; 1000 is below the current price of 12.50
    std::chrono::seconds settleAt;   // where the wall clock stands (from the end) while the worker settles
    std::chrono::seconds measureAt;  // where it stands while the wakes are counted
    Sign sign = Sign::In;
    bool adultItem = false;
    bool frozen = false;
    bool overdueNotice = false;
    bool longWait = false;  // three failed refreshes at `settleAt`; the item page keeps failing
    int wakesPerMinute = kQuiet;
};

const State kStates[] = {
    {"signed in, moment ahead", 5000, -330s, -330s},
    {"signed out", 5000, -330s, -330s, Sign::Out},
    {"sign-in busy", 5000, -330s, -330s, Sign::Busy},
    {"adult sign-in missing", 5000, -330s, -330s, Sign::In, true},
    {"frozen", 5000, -330s, -330s, Sign::In, false, true},
    {"frozen, moment past", 5000, -330s, -2s, Sign::In, false, true},
    {"outbid above the maximum", 1000, -330s, -330s},
    {"outbid above the maximum, in the bidding time", 1000, -330s, -2s, Sign::In, false, false, false, false,
     kBiddingTime},
    {"ended", 5000, 30s, 30s},
    {"in the bidding time", 5000, -330s, -2s, Sign::In, false, false, false, false, kBiddingTime},
    {"in the bidding time, signed out", 5000, -330s, -2s, Sign::Out, false, false, false, false, kBiddingTime},
    {"past the end, signed out", 5000, -330s, 30s, Sign::Out},
    {"past the end, adult sign-in missing", 5000, -330s, 30s, Sign::In, true},
    {"in the long wait, moment ahead", 5000, -330s, -330s, Sign::In, false, false, false, true},
    {"in the long wait, moment past, signed out", 5000, -50s, -3s, Sign::Out, false, false, false, true},
    {"in the long wait, moment past, sign-in busy", 5000, -50s, -3s, Sign::Busy, false, false, false, true},
    {"in the long wait, moment past, nothing due", 1000, -50s, -3s, Sign::In, false, false, false, true},
    {"in the long wait, moment past, adult sign-in missing", 5000, -50s, -3s, Sign::In, true, false, false, true},
    {"in the long wait, past the end, signed out", 5000, -50s, 30s, Sign::Out, false, false, false, true},
    {"unread notice, signed in", 5000, -330s, -330s, Sign::In, false, false, true},
    {"unread notice, signed out", 5000, -330s, -330s, Sign::Out, false, false, true},
    {"unread notice, sign-in busy", 5000, -330s, -330s, Sign::Busy, false, false, true},
    {"unread notice, frozen", 5000, -330s, -330s, Sign::In, false, true, true},
    {"unread notice, in the long wait, moment past, signed out", 5000, -50s, -3s, Sign::Out, false, false, true, true},
};

void PrintTo(const State& s, std::ostream* os) { *os << s.name; }

class WorkerWakesInStateTest : public WorkerWakesTest, public ::testing::WithParamInterface<State> {};

TEST_P(WorkerWakesInStateTest, WakesNoMoreThanTheStateNeeds) {
    const State& s = GetParam();
    constexpr auto kSpan = 1000ms;
    const std::string item = "120000000001";
    PutAuction(item, 10min);
    const WallTime end = EndOf(item);
    auto worker = StartCounting(item, s.maxBidCents);
    WaitForFirstRefresh(*worker);
    Jump(end + s.settleAt);
    Settle(*worker);

    if (s.longWait) {
        site.AddFault({fakesite::FaultKind::Status, Endpoint::ItemPage, item, -1, 0ms, 503, 0});
        worker->PostThreadCommand(ITEM_CMD_REFRESH_LOCKED, 0);
        ASSERT_TRUE(owner.WaitFor(UWM_PARSE_ERROR, 1, 3s));
    }
    if (s.adultItem) worker->SetAdultItem(true);
    if (s.frozen) worker->SetFlags(ITEM_FLAG_FROZEN);
    if (s.overdueNotice) AddOverdueNotice(*worker);
    owner.SetSignedIn(s.sign != Sign::Out);
    owner.SetSigninBusy(s.sign == Sign::Busy);
    Jump(end + s.measureAt);  // (a move of the clock also wakes the worker, which reads the state then)
    // What the state brings at once (a reminder, the bid, the refresh after the end) is over.
    std::this_thread::sleep_for(qbtest::Scaled(400ms));
    // On a busy machine the wakes that setting the state up brought may still be running: a
    // quiet state is measured once a short span passed without a turn (bounded).
    if (s.wakesPerMinute == kQuiet) {
        for (int i = 0; i < 12 && TurnsDuring(*worker, qbtest::Scaled(250ms)) != 0; ++i) {
        }
    }

    const int turns = TurnsDuring(*worker, kSpan);
    EXPECT_LE(turns, static_cast<int>(std::ceil(s.wakesPerMinute * (kSpan / 1.0min))) + 1);
    // A quiet worker sleeps long enough to wake only a few times a minute.
    if (s.wakesPerMinute == kQuiet) {
        EXPECT_GE(worker->ShortestWait(), std::chrono::milliseconds(1min).count() / kQuiet);
    }
}

INSTANTIATE_TEST_SUITE_P(Schedule, WorkerWakesInStateTest, ::testing::ValuesIn(kStates),
                         [](const ::testing::TestParamInfo<State>& p) {
                             std::string name;
                             for (const char* c = p.param.name; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c)))
                                     name += *c;
                                 else if (*c == ' ' && !name.empty() && name.back() != '_')
                                     name += '_';
                             return name;
                         });

// A reminder held back while nobody can be told of it comes with the first tick after the sign-in.
TEST_F(WorkerWakesTest, AReminderHeldBackByTheSignInComesAtTheFirstTickAfterIt) {
    const Sign signs[] = {Sign::Out, Sign::Busy};
    long long number = 120000000101;
    for (Sign sign : signs) {
        SCOPED_TRACE(sign == Sign::Out ? "signed out" : "sign-in busy");
        owner.SetSignedIn(true);
        owner.SetSigninBusy(false);
        const std::string item = std::to_string(number++);
        PutAuction(item, std::chrono::duration_cast<std::chrono::milliseconds>(clock.Now() - start) + 3h);
        auto worker = StartCounting(item, 5000);
        WaitForFirstRefresh(*worker);
        owner.SetSignedIn(sign != Sign::Out);
        owner.SetSigninBusy(sign == Sign::Busy);
        const size_t reminders = owner.Count(UWM_NEW_MESSAGES);
        AddOverdueNotice(*worker);
        worker->Reschedule();  // (the sign-in's state is read when the worker wakes)
        std::this_thread::sleep_for(qbtest::Scaled(300ms));
        EXPECT_EQ(owner.Count(UWM_NEW_MESSAGES), reminders);

        owner.SetSignedIn(true);
        owner.SetSigninBusy(false);
        ASSERT_TRUE(owner.WaitFor(UWM_NEW_MESSAGES, reminders + 1, 2s));
        std::this_thread::sleep_for(qbtest::Scaled(300ms));
        EXPECT_EQ(owner.Count(UWM_NEW_MESSAGES), reminders + 1);
        EXPECT_TRUE(worker->StopThread(qbtest::ScaledCount(50)));
    }
}

// The ways the sign-in can keep a worker from working, each with the change that ends it.
struct Block {
    const char* name;
    Sign sign;
    bool adultItem;
};
const Block kBlocks[] = {
    {"signed out", Sign::Out, false},
    {"sign-in busy", Sign::Busy, false},
    {"adult sign-in missing", Sign::In, true},
};

void ApplyBlock(qbtest::WorkerTestOwner& owner, CEbayItemThread& worker, const Block& block) {
    if (block.adultItem) worker.SetAdultItem(true);
    owner.SetAdultSignedIn(false);
    owner.SetSignedIn(block.sign != Sign::Out);
    owner.SetSigninBusy(block.sign == Sign::Busy);
}

void LiftBlock(qbtest::WorkerTestOwner& owner, const Block& block) {
    if (block.adultItem) owner.SetAdultSignedIn(true);
    owner.SetSignedIn(true);
    owner.SetSigninBusy(false);
}

// A worker that the sign-in keeps from working sleeps; the end of the block wakes it, and the
// refresh that is due (past the end every tick asks for one until the page shows the auction
// ended) goes out at once.
TEST_F(WorkerWakesTest, TheEndOfASignInBlockWakesTheWorkerAtOnce) {
    long long number = 120000000301;
    for (const Block& block : kBlocks) {
        SCOPED_TRACE(block.name);
        LiftBlock(owner, block);
        const std::string item = std::to_string(number++);
        WallTime end;
        auto worker = StartSettled(item, -330s, end);
        ApplyBlock(owner, *worker, block);
        Jump(end + 30s);  // (the worker wakes for the move and finds the sign-in in the way)
        std::this_thread::sleep_for(qbtest::Scaled(300ms));
        const size_t pages = ItemPageRequests(item);

        LiftBlock(owner, block);
        EXPECT_TRUE(WaitUntil([&] { return ItemPageRequests(item) > pages; }, 400ms)) << "no refresh after the block";
        Settle(*worker);
        EXPECT_TRUE(worker->StopThread(qbtest::ScaledCount(50)));
    }
}

// The long wait after three failed refreshes wakes early for the bidding moment. A worker that the
// sign-in keeps from bidding at that moment keeps the wake: when the block ends within the
// bidding time, it bids.
TEST_F(WorkerWakesTest, TheLongWaitBidsWhenASignInBlockEndsWithinTheBiddingTime) {
    long long number = 120000000401;
    for (const Block& block : kBlocks) {
        SCOPED_TRACE(block.name);
        LiftBlock(owner, block);
        const std::string item = std::to_string(number++);
        WallTime end;
        auto worker = StartSettled(item, -50s, end);
        const size_t failures = owner.Count(UWM_PARSE_ERROR);
        const int fault = site.AddFault({fakesite::FaultKind::Status, Endpoint::ItemPage, item, -1, 0ms, 503, 0});
        worker->PostThreadCommand(ITEM_CMD_REFRESH_LOCKED, 0);
        ASSERT_TRUE(owner.WaitFor(UWM_PARSE_ERROR, failures + 1, 3s));
        site.RemoveFault(fault);

        ApplyBlock(owner, *worker, block);
        Jump(end - 3s);  // the bidding moment (3.5 seconds before the end) has passed
        std::this_thread::sleep_for(qbtest::Scaled(400ms));
        const size_t commits = Commits().size();

        LiftBlock(owner, block);
        const auto commit = WaitForCommit(commits + 1, 2s);
        ASSERT_TRUE(commit) << "the worker slept on in the long wait";
        EXPECT_EQ(commit->Param("item"), item);
        EXPECT_EQ(commit->Param("maxbid"), "50.00");
        EXPECT_TRUE(worker->StopThread(qbtest::ScaledCount(50)));
    }
}

// A clock that moves without telling anybody, as the system's clock does when it is set. Its
// monotonic time stands still (response times stay 0).
class SilentClock : public platform::Clock {
public:
    explicit SilentClock(WallTime start) : m_wallMs(start.time_since_epoch().count()) {}
    WallTime Now() const override { return WallTime(std::chrono::milliseconds(m_wallMs.load())); }
    platform::MonoTime Monotonic() const override { return platform::MonoTime(1'000'000ms); }
    void Set(WallTime t) { m_wallMs.store(t.time_since_epoch().count()); }

private:
    std::atomic<int64_t> m_wallMs;
};

class SilentClockWakesTest : public WorkerWakesTest {
protected:
    SilentClockWakesTest() : WorkerWakesTest(false) {}

    SilentClock silent{WallTime(std::chrono::milliseconds(1'700'000'000'000))};
    platform::ScopedClock scoped{silent};
};

// A step of the wall clock into the bidding time, while the worker sleeps towards its next
// boundary half a minute away: nothing tells the worker, and it sleeps on, until the wall-clock
// watch reports the change; then it bids at once.
TEST_F(SilentClockWakesTest, AStepOfTheWallClockReportedByTheWatchEndsTheSleep) {
    const std::string item = "120000000201";
    PutAuction(item, 10min);
    const WallTime end = EndOf(item);
    auto worker = StartCounting(item, 5000);
    WaitForFirstRefresh(*worker);
    silent.Set(end - 330s);
    worker->Reschedule();
    Settle(*worker);

    silent.Set(end - 2s);
    std::this_thread::sleep_for(qbtest::Scaled(600ms));
    ASSERT_TRUE(Commits().empty()) << "the worker woke without being told";

    ASSERT_TRUE(platform::WakeWallClockWatch());
    const auto commit = WaitForCommit(1, 2s);
    ASSERT_TRUE(commit) << "the worker slept through the step";
    EXPECT_EQ(commit->Param("maxbid"), "50.00");
}

}  // namespace
