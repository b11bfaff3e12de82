#include "Quillbeam/ui/bridge/MessageBridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Quillbeam/engine/EngineOwner.h"
#include "platform/core/Thread.h"
#include "tests/support/TimeScale.h"

namespace {

using namespace std::chrono_literals;
using bridge::MessageBridge;
using bridge::Receiver;
using qbtest::Scaled;
using qbtest::ScaledCount;
using Clock = std::chrono::steady_clock;

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = Scaled(10s)) {
    const auto end = Clock::now() + bound;
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Joins every thread on destruction, so that a failed check never leaves one running.
class Workers {
public:
    ~Workers() { Join(); }
    void Start(std::function<void()> body) { m_threads.emplace_back(std::move(body)); }
    void Join() {
        for (std::thread& t : m_threads)
            if (t.joinable()) t.join();
    }

private:
    std::vector<std::thread> m_threads;
};

// A CThread whose procedure the test writes in place.
class LambdaThread : public CThread {
public:
    explicit LambdaThread(std::function<int()> body) : m_body(std::move(body)) {}

protected:
    int ThreadProcedure() override { return m_body(); }

private:
    std::function<int()> m_body;
};

template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& testCase) {
    return testCase.param.name;
}

// ---- under load ----

// How the GUI thread waits for the workers while they send and post.
enum class GuiWait {
    Serving,    // MessageBridge::WaitServing until every worker is done, then Drain
    EventLoop,  // the waker wakes a loop that drains, as the Qt event loop does
    ThreadKit,  // the workers are CThreads; CThread::StopThread waits for each (hooked)
};

struct LoadCase {
    const char* name;
    GuiWait wait;
    int messagesPerWorker;
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class BridgeUnderLoad : public ::testing::TestWithParam<LoadCase> {};

constexpr int kWorkers = 32;

intptr_t Answer(uintptr_t worker, intptr_t index) { return static_cast<intptr_t>(worker) * 1'000'003 + index + 1; }

// Each worker, for each index, posts to the grid, sends to the dialog (the same number, WM_APP+4,
// on both receivers), and every tenth time asks for a sent call. The GUI thread must answer each
// send with its own handler's result, run every handler on itself, and deliver each worker's
// posts once, in order, to the grid.
TEST_P(BridgeUnderLoad, EverySendIsAnsweredOnTheGuiThreadAndEveryPostArrivesInOrder) {
    const LoadCase& c = GetParam();
    MessageBridge bridge;
    const std::thread::id gui = std::this_thread::get_id();

    std::atomic<int> offGui{0};
    std::atomic<int> wrongAnswers{0};
    std::atomic<int> finished{0};
    std::vector<int> lastPosted(kWorkers, -1);  // the GUI thread's alone
    int postsOutOfOrder = 0;
    int postsReceived = 0;
    int sendsHandled = 0;

    bridge.SetHandler(Receiver::Dialog, UWM_ACTIVITY_BEGIN, [&](uintptr_t w, intptr_t l) -> intptr_t {
        if (std::this_thread::get_id() != gui) ++offGui;
        ++sendsHandled;
        return Answer(w, l);
    });
    bridge.SetHandler(Receiver::Grid, UWM_GRID_ITEM_CHANGED, [&](uintptr_t w, intptr_t l) -> intptr_t {
        if (std::this_thread::get_id() != gui) ++offGui;
        ++postsReceived;
        if (w >= kWorkers || l != lastPosted[w] + 1) ++postsOutOfOrder;
        if (w < kWorkers) lastPosted[w] = static_cast<int>(l);
        return 0;
    });

    std::mutex wakeMutex;
    std::condition_variable wakeCv;
    bool woken = false;
    if (c.wait == GuiWait::EventLoop) {
        bridge.SetWaker([&] {
            std::lock_guard lock(wakeMutex);
            woken = true;
            wakeCv.notify_one();
        });
    }

    auto work = [&](uintptr_t worker) {
        for (int i = 0; i < c.messagesPerWorker; ++i) {
            bridge.Post(Receiver::Grid, UWM_GRID_ITEM_CHANGED, worker, i);
            if (bridge.Send(Receiver::Dialog, UWM_ACTIVITY_BEGIN, worker, i) != Answer(worker, i)) ++wrongAnswers;
            if (i % 10 == 0) {
                const intptr_t got = bridge.SendCall([&] {
                    if (std::this_thread::get_id() != gui) ++offGui;
                    return intptr_t{i} + 7;
                });
                if (got != i + 7) ++wrongAnswers;
            }
        }
        {
            std::lock_guard lock(wakeMutex);
            ++finished;
            wakeCv.notify_one();
        }
    };

    Workers threads;
    std::vector<std::shared_ptr<LambdaThread>> kitThreads;
    for (uintptr_t w = 0; w < kWorkers; ++w) {
        if (c.wait == GuiWait::ThreadKit) {
            kitThreads.push_back(std::make_shared<LambdaThread>([&work, w] {
                work(w);
                return 0;
            }));
            kitThreads.back()->StartThread();
        } else {
            threads.Start([&work, w] { work(w); });
        }
    }

    switch (c.wait) {
        case GuiWait::Serving:
            ASSERT_TRUE(bridge.WaitServing([&] { return finished == kWorkers; }, Scaled(120s)));
            break;
        case GuiWait::EventLoop: {
            const auto end = Clock::now() + Scaled(120s);
            for (;;) {
                {
                    std::unique_lock lock(wakeMutex);
                    wakeCv.wait_until(lock, end, [&] { return woken || finished == kWorkers; });
                    if (!woken && finished == kWorkers) break;
                    ASSERT_LT(Clock::now(), end) << "the workers did not finish";
                    woken = false;
                }
                bridge.Drain();
            }
            break;
        }
        case GuiWait::ThreadKit:
            bridge.HookThreadWaits();
            for (auto& t : kitThreads) ASSERT_TRUE(t->StopThread(ScaledCount(1200)));
            bridge.UnhookThreadWaits();
            break;
    }
    threads.Join();
    bridge.Drain();

    EXPECT_EQ(wrongAnswers, 0);
    EXPECT_EQ(offGui, 0);
    EXPECT_EQ(sendsHandled, kWorkers * c.messagesPerWorker);
    EXPECT_EQ(postsReceived, kWorkers * c.messagesPerWorker);
    EXPECT_EQ(postsOutOfOrder, 0);
    EXPECT_EQ(bridge.PendingSends(), 0u);
}

INSTANTIATE_TEST_SUITE_P(GuiWaits, BridgeUnderLoad,
                         ::testing::Values(LoadCase{"Serving", GuiWait::Serving, 2000},
                                           LoadCase{"EventLoop", GuiWait::EventLoop, 2000},
                                           // The kit's wait pumps every few milliseconds: fewer.
                                           LoadCase{"ThreadKit", GuiWait::ThreadKit, 100}),
                         CaseName<LoadCase>);

// ---- closing ----

// Workers send without pause; the GUI thread serves a while, then begins closing and stops
// serving. Every worker must finish without the GUI thread's help, no handler may run after
// closing began, every handled send gets its own answer and every other one 0.
TEST(BridgeClosing, UnderLoadNoHandlerRunsAfterClosingAndLaterSendsReturnZeroAtOnce) {
    MessageBridge bridge;
    constexpr int kPerWorker = 3000;
    bool closed = false;  // the GUI thread's alone, like the handlers
    int afterClosing = 0;
    int handled = 0;
    bridge.SetHandler(Receiver::Dialog, UWM_ITEM_WON, [&](uintptr_t w, intptr_t l) -> intptr_t {
        if (closed) ++afterClosing;
        ++handled;
        return Answer(w, l);
    });
    int postsRun = 0;
    bridge.SetHandler(Receiver::Grid, UWM_GRID_SHIPPING_CHANGED, [&](uintptr_t, intptr_t) -> intptr_t {
        if (closed) ++afterClosing;
        ++postsRun;
        return 0;
    });

    std::atomic<int> answered{0};
    std::atomic<int> zero{0};
    std::atomic<int> wrong{0};
    std::atomic<int> callsRun{0};
    Workers threads;
    for (uintptr_t w = 0; w < kWorkers; ++w) {
        threads.Start([&, w] {
            for (int i = 0; i < kPerWorker; ++i) {
                bridge.Post(Receiver::Grid, UWM_GRID_SHIPPING_CHANGED, w, i);
                const intptr_t r = i % 2 ? bridge.Send(Receiver::Dialog, UWM_ITEM_WON, w, i) : bridge.SendCall([&] {
                    ++callsRun;
                    return Answer(w, i);
                });
                if (r == 0)
                    ++zero;
                else if (r == Answer(w, i))
                    ++answered;
                else
                    ++wrong;
            }
        });
    }

    ASSERT_TRUE(bridge.WaitServing([&] { return handled + callsRun >= 5 * kWorkers; }, Scaled(60s)));
    bridge.BeginClosing();
    closed = true;
    const int postsBeforeClosing = postsRun;
    threads.Join();  // no serving: the workers must not wait for the GUI thread any more
    bridge.Drain();
    EXPECT_TRUE(bridge.IsClosing());
    EXPECT_EQ(afterClosing, 0);
    EXPECT_EQ(postsRun, postsBeforeClosing);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(answered, handled + callsRun);
    EXPECT_EQ(answered + zero, kWorkers * kPerWorker);
    EXPECT_GT(zero, 0);
    EXPECT_EQ(bridge.Send(Receiver::Dialog, UWM_ITEM_WON, 0, 0), 0) << "the GUI thread's own send";
}

// Sends already waiting when closing begins are answered with 0, without their handler.
TEST(BridgeClosing, PendingSendsAndCallsAreAnsweredWithZero) {
    MessageBridge bridge;
    int handled = 0;
    bridge.SetHandler(Receiver::Dialog, UWM_ACTIVITY_BEGIN, [&](uintptr_t, intptr_t) -> intptr_t { return ++handled; });
    constexpr int kSenders = 8;
    std::atomic<int> nonZero{0};
    Workers threads;
    for (int i = 0; i < kSenders; ++i) {
        threads.Start([&, i] {
            const intptr_t r = i % 2 ? bridge.Send(Receiver::Dialog, UWM_ACTIVITY_BEGIN, 0, 0)
                                     : bridge.SendCall([&] { return intptr_t{++handled}; });
            if (r != 0) ++nonZero;
        });
    }
    ASSERT_TRUE(WaitUntil([&] { return bridge.PendingSends() == kSenders; }));
    bridge.BeginClosing();
    threads.Join();
    bridge.Drain();
    EXPECT_EQ(nonZero, 0);
    EXPECT_EQ(handled, 0);
    EXPECT_EQ(bridge.PendingSends(), 0u);
}

// ---- receivers ----

// WM_APP+2 and WM_APP+4 mean one thing on the grid and another on the dialog.
struct ReceiverCase {
    const char* name;
    bool send;  // else posted
    Receiver receiver;
    uint32_t message;
    std::string expectedHandler;  // empty: none runs
    intptr_t expectedResult;      // of a send
};

void PrintTo(const ReceiverCase& c, std::ostream* os) { *os << c.name; }

class BridgeReceivers : public ::testing::TestWithParam<ReceiverCase> {};

TEST_P(BridgeReceivers, EachReceiverHasItsOwnHandlers) {
    const ReceiverCase& c = GetParam();
    MessageBridge bridge;
    std::vector<std::string> ran;
    auto handler = [&ran](std::string name, intptr_t result) {
        return [&ran, name, result](uintptr_t, intptr_t) {
            ran.push_back(name);
            return result;
        };
    };
    bridge.SetHandler(Receiver::Dialog, UWM_SIGNIN_FAILED, handler("dialog signin failed", 11));
    bridge.SetHandler(Receiver::Dialog, UWM_ACTIVITY_BEGIN, handler("dialog activity begin", 12));
    bridge.SetHandler(Receiver::Grid, UWM_GRID_SHIPPING_CHANGED, handler("grid shipping", 21));
    bridge.SetHandler(Receiver::Grid, UWM_GRID_ITEM_CHANGED, handler("grid item", 22));

    intptr_t result = -1;
    std::thread worker([&] {
        if (c.send)
            result = bridge.Send(c.receiver, c.message, 0, 0);
        else
            bridge.Post(c.receiver, c.message, 0, 0);
    });
    if (c.send) {
        ASSERT_TRUE(WaitUntil([&] { return bridge.PendingSends() == 1; }));
        bridge.Drain();
        worker.join();
    } else {
        worker.join();
        bridge.Drain();
    }
    if (c.send) {
        EXPECT_EQ(result, c.expectedResult);
    }
    if (c.expectedHandler.empty())
        EXPECT_TRUE(ran.empty());
    else
        EXPECT_EQ(ran, std::vector<std::string>{c.expectedHandler});
}

INSTANTIATE_TEST_SUITE_P(
    Messages, BridgeReceivers,
    ::testing::Values(
        ReceiverCase{"GridShippingPosted", false, Receiver::Grid, UWM_GRID_SHIPPING_CHANGED, "grid shipping", 0},
        ReceiverCase{"GridItemPosted", false, Receiver::Grid, UWM_GRID_ITEM_CHANGED, "grid item", 0},
        ReceiverCase{"DialogSigninFailedSent", true, Receiver::Dialog, UWM_SIGNIN_FAILED, "dialog signin failed", 11},
        ReceiverCase{"DialogActivityBeginSent", true, Receiver::Dialog, UWM_ACTIVITY_BEGIN, "dialog activity begin",
                     12},
        ReceiverCase{"DialogSamePostedNumber", false, Receiver::Dialog, WM_APP + 4, "dialog activity begin", 0},
        ReceiverCase{"DialogUnhandledSentAnswersZero", true, Receiver::Dialog, UWM_ITEM_WON, "", 0},
        ReceiverCase{"GridUnhandledPosted", false, Receiver::Grid, UWM_SIGNIN_FORCE, "", 0}),
    CaseName<ReceiverCase>);

// ---- order, the GUI thread's own calls, the waker ----

// A worker that posts A and then sends B (and waits) while the GUI thread is busy elsewhere.
class PostThenSend : public ::testing::Test {
protected:
    void SetUp() override {
        for (uint32_t m : {UWM_SIGNIN_FORCE, UWM_ITEM_WON})
            bridge.SetHandler(Receiver::Dialog, m, [this, m](uintptr_t, intptr_t) -> intptr_t {
                ran.push_back(m);
                return 5;
            });
        worker = std::thread([this] {
            bridge.Post(Receiver::Dialog, UWM_SIGNIN_FORCE, 0, 0);
            answer = bridge.Send(Receiver::Dialog, UWM_ITEM_WON, 0, 0);
        });
        ASSERT_TRUE(WaitUntil([this] { return bridge.PendingSends() == 1; }));
    }
    void TearDown() override {
        bridge.BeginClosing();
        if (worker.joinable()) worker.join();
    }

    MessageBridge bridge;
    std::vector<uint32_t> ran;
    std::atomic<intptr_t> answer{-1};
    std::thread worker;
};

TEST_F(PostThenSend, DrainHandlesThemInTheOrderTheyWereMade) {
    bridge.Drain();
    worker.join();
    EXPECT_EQ(ran, (std::vector<uint32_t>{UWM_SIGNIN_FORCE, UWM_ITEM_WON}));
    EXPECT_EQ(answer, 5);
}

TEST_F(PostThenSend, ServingRunsTheSendAloneAndLeavesThePostForTheDrain) {
    EXPECT_TRUE(bridge.ServePendingSends());
    worker.join();
    EXPECT_EQ(answer, 5);
    EXPECT_EQ(ran, std::vector<uint32_t>{UWM_ITEM_WON});
    bridge.Drain();
    EXPECT_EQ(ran, (std::vector<uint32_t>{UWM_ITEM_WON, UWM_SIGNIN_FORCE}));
}

TEST_F(PostThenSend, OffTheGuiThreadNothingIsRun) {
    std::thread other([this] {
        bridge.Drain();
        EXPECT_FALSE(bridge.ServePendingSends());
        EXPECT_FALSE(bridge.WaitServing([] { return true; }, 0ms));
    });
    other.join();
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(bridge.PendingSends(), 1u);
}

// A handler that runs a nested event loop (a modal dialog) drains again; nothing runs twice.
TEST_F(PostThenSend, ANestedDrainInAHandlerRunsEachMessageOnce) {
    bridge.SetHandler(Receiver::Dialog, UWM_SIGNIN_FORCE, [this](uintptr_t, intptr_t) -> intptr_t {
        ran.push_back(UWM_SIGNIN_FORCE);
        bridge.Drain();
        return 0;
    });
    bridge.Drain();
    worker.join();
    EXPECT_EQ(ran, (std::vector<uint32_t>{UWM_SIGNIN_FORCE, UWM_ITEM_WON}));
    EXPECT_EQ(answer, 5);
}

// A handler that throws must not leave its sender waiting for ever.
TEST_F(PostThenSend, AThrowingHandlerAnswersItsSenderWithZero) {
    bridge.SetHandler(Receiver::Dialog, UWM_ITEM_WON,
                      [](uintptr_t, intptr_t) -> intptr_t { throw std::runtime_error("handler failed"); });
    EXPECT_THROW(bridge.ServePendingSends(), std::runtime_error);
    worker.join();
    EXPECT_EQ(answer, 0);
}

TEST(BridgeGuiThread, ItsOwnSendsRunAtOnceAndItsPostsWaitForTheDrain) {
    MessageBridge bridge;
    int wakes = 0;
    bridge.SetWaker([&] { ++wakes; });
    std::vector<std::string> ran;
    bridge.SetHandler(Receiver::Dialog, UWM_ACTIVITY_BEGIN, [&](uintptr_t w, intptr_t l) -> intptr_t {
        ran.push_back("send");
        // A send from inside a handler runs at once too.
        return l == 0 ? bridge.Send(Receiver::Dialog, UWM_ACTIVITY_BEGIN, w, 1) + 1 : 40;
    });
    bridge.SetHandler(Receiver::Grid, UWM_GRID_ITEM_CHANGED, [&](uintptr_t, intptr_t) -> intptr_t {
        ran.push_back("post");
        return 0;
    });
    EXPECT_EQ(bridge.Send(Receiver::Dialog, UWM_ACTIVITY_BEGIN, 0, 0), 41);
    EXPECT_EQ(bridge.SendCall([] { return intptr_t{9}; }), 9);
    EXPECT_EQ(wakes, 0);
    bridge.Post(Receiver::Grid, UWM_GRID_ITEM_CHANGED, 0, 3);
    EXPECT_EQ(ran, (std::vector<std::string>{"send", "send"}));
    EXPECT_EQ(wakes, 1);
    bridge.Drain();
    EXPECT_EQ(ran, (std::vector<std::string>{"send", "send", "post"}));
}

// The waker is called once until the next drain begins, and a waker set while messages wait is
// called at once.
TEST(BridgeWaker, IsCalledOncePerDrainAndAtOnceWhenSetLate) {
    MessageBridge bridge;
    int posts = 0;
    bridge.SetHandler(Receiver::Grid, UWM_GRID_ITEM_CHANGED, [&](uintptr_t, intptr_t) -> intptr_t {
        ++posts;
        return 0;
    });
    for (int i = 0; i < 3; ++i) bridge.Post(Receiver::Grid, UWM_GRID_ITEM_CHANGED, 0, i);
    int wakes = 0;
    bridge.SetWaker([&] { ++wakes; });
    EXPECT_EQ(wakes, 1);
    bridge.Post(Receiver::Grid, UWM_GRID_ITEM_CHANGED, 0, 3);
    EXPECT_EQ(wakes, 1);
    bridge.Drain();
    EXPECT_EQ(posts, 4);
    bridge.Post(Receiver::Grid, UWM_GRID_ITEM_CHANGED, 0, 4);
    EXPECT_EQ(wakes, 2);
    bridge.SetWaker(nullptr);
    bridge.Drain();
    EXPECT_EQ(posts, 5);
}

// A message posted by a handler during a drain is left for the next one (which the waker asks for),
// so that a handler that keeps posting cannot hold the GUI thread in one drain.
TEST(BridgeWaker, ADrainRunsOnlyWhatHadArrivedWhenItBegan) {
    MessageBridge bridge;
    int wakes = 0;
    bridge.SetWaker([&] { ++wakes; });
    int runs = 0;
    bridge.SetHandler(Receiver::Dialog, UWM_REFRESH_ITEM, [&](uintptr_t, intptr_t) -> intptr_t {
        ++runs;
        bridge.Post(Receiver::Dialog, UWM_REFRESH_ITEM, 0, 0);
        return 0;
    });
    bridge.Post(Receiver::Dialog, UWM_REFRESH_ITEM, 0, 0);
    EXPECT_EQ(wakes, 1);
    bridge.Drain();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(wakes, 2);
    bridge.Drain();
    EXPECT_EQ(runs, 2);
}

// A handler that opens a modal loop (a worker's confirmation box) while a second worker's send is
// already queued behind it: the loop must be woken for the second send, which is answered while
// the first handler's box is still open.
TEST(BridgeWaker, AHandlerThatOpensANestedLoopLeavesNothingQueuedWaiting) {
    MessageBridge bridge;
    std::atomic<bool> drainQueued{false};
    bridge.SetWaker([&] { drainQueued = true; });
    // One turn of the GUI thread's event loop: a queued drain runs.
    auto runEventLoopOnce = [&] {
        if (drainQueued.exchange(false)) bridge.Drain();
    };
    std::atomic<bool> secondAnswered{false};
    bool secondAnsweredInsideFirst = false;
    bridge.SetHandler(Receiver::Dialog, UWM_HIGH_BIDDER, [&](uintptr_t, intptr_t) -> intptr_t {
        // The box's modal loop, until the second worker has its answer (bounded).
        secondAnsweredInsideFirst = WaitUntil(
            [&] {
                runEventLoopOnce();
                return secondAnswered.load();
            },
            Scaled(2s));
        return IDNO;
    });
    bridge.SetHandler(Receiver::Dialog, UWM_REMINDER, [](uintptr_t, intptr_t) -> intptr_t { return 3; });
    Workers workers;
    std::atomic<intptr_t> first{-1}, second{-1};
    workers.Start([&] { first = bridge.Send(Receiver::Dialog, UWM_HIGH_BIDDER, 0, 0); });
    ASSERT_TRUE(WaitUntil([&] { return bridge.PendingSends() == 1; }));
    workers.Start([&] {
        second = bridge.Send(Receiver::Dialog, UWM_REMINDER, 0, 0);
        secondAnswered = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return bridge.PendingSends() == 2; }));
    runEventLoopOnce();
    EXPECT_TRUE(secondAnsweredInsideFirst);
    EXPECT_TRUE(WaitUntil([&] { return first == IDNO && second == 3; }));
    bridge.BeginClosing();
    workers.Join();
}

// ---- the thread kit's waits ----

// The GUI thread stops a worker that is inside a send: with the hook the kit's wait serves the
// send and the worker ends; a wait on another thread never runs a handler.
TEST(BridgeThreadWaits, HookedKitWaitsServeSendsOnTheGuiThreadOnly) {
    MessageBridge bridge;
    const std::thread::id gui = std::this_thread::get_id();
    std::atomic<int> handled{0};
    std::atomic<int> offGui{0};
    bridge.SetHandler(Receiver::Dialog, UWM_AUCTION_OVER, [&](uintptr_t, intptr_t) -> intptr_t {
        if (std::this_thread::get_id() != gui) ++offGui;
        ++handled;
        return 1;
    });
    bridge.HookThreadWaits();
    std::atomic<intptr_t> answer{-1};
    auto worker = std::make_shared<LambdaThread>([&] {
        answer = bridge.Send(Receiver::Dialog, UWM_AUCTION_OVER, 0, 0);
        return 0;
    });
    worker->StartThread();
    ASSERT_TRUE(WaitUntil([&] { return bridge.PendingSends() == 1; }));

    // Another thread's bounded wait (3 checks of 100 ms) gives up and runs nothing.
    bool endedForOther = true;
    std::thread other([&] { endedForOther = worker->StopThread(3); });
    other.join();
    EXPECT_FALSE(endedForOther);
    EXPECT_EQ(handled, 0);

    EXPECT_TRUE(worker->StopThread(ScaledCount(100)));
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(offGui, 0);
    bridge.UnhookThreadWaits();
}

}  // namespace
