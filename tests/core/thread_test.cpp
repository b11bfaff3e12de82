/*
 * Drives CThread from outside and from within its own thread, and checks which commands the thread
 * takes, what status it reports and what becomes of commands left over. Each test hands a lambda
 * to LambdaThread, which runs it as the thread procedure; the lambda usually takes commands with
 * WaitForThreadCommand while the test posts, pauses or stops. A Gate can hold the procedure back
 * until the queue is filled, so that the order seen does not hang on timing. What the thread
 * noted, often in a Recorder, is compared after it has ended.
 */
#include "platform/core/Thread.h"
#include "tests/support/TimeScale.h"

#include <pthread.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Param = CThread::Param;
using Clock = std::chrono::steady_clock;

struct Cmd {
    uint32_t command;
    Param parameter;
    bool operator==(const Cmd& o) const { return command == o.command && parameter == o.parameter; }
};

// Lets a failed comparison print commands in readable form, such as (9,0).
std::ostream& operator<<(std::ostream& os, const Cmd& c) { return os << "(" << c.command << "," << c.parameter << ")"; }

// A thread whose procedure each test writes in place.
class LambdaThread : public CThread {
public:
    using Body = std::function<int(LambdaThread&)>;
    explicit LambdaThread(Body body) : m_body(std::move(body)) {}
    ~LambdaThread() override {
        // The flag is shared with the test, which can still read it once this object is gone.
        if (destroyed) destroyed->store(true);
    }

    using CThread::HandleKitCommand;

    // Read without a lock by OnThreadCommandDiscarded, so it has to be set before StartThread.
    std::function<void(uint32_t, Param)> onDiscarded;
    std::atomic<int> killedCalls{0};
    std::shared_ptr<std::atomic<bool>> destroyed;

protected:
    int ThreadProcedure() override { return m_body(*this); }
    void OnThreadCommandDiscarded(uint32_t command, Param parameter) override {
        if (onDiscarded) onDiscarded(command, parameter);
    }
    void OnThreadKilled() override { ++killedCalls; }

private:
    Body m_body;
};

// A latch that opens once and stays open: a Wait that comes after Open returns at once, so it does
// not matter which thread gets there first.
class Gate {
public:
    void Open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_cv.notify_all();
    }
    void Wait() {
        std::unique_lock lock(m_mutex);
        // The condition covers both a gate opened before the wait began and a wake-up without
        // cause.
        m_cv.wait(lock, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
};

// Filled by the thread under test and read by the test, hence the lock around each access. Get
// returns a copy, which later calls to Add cannot change.
class Recorder {
public:
    void Add(uint32_t command, Param parameter) {
        std::lock_guard lock(m_mutex);
        m_seen.push_back({command, parameter});
    }
    std::vector<Cmd> Get() const {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }
    size_t Size() const {
        std::lock_guard lock(m_mutex);
        return m_seen.size();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Cmd> m_seen;
};

// Polls about once a millisecond until done() holds or the scaled bound has passed. The condition
// is tried before the clock, so one that already holds succeeds whatever the bound.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = 5s) {
    const auto end = Clock::now() + qbtest::Scaled(bound);
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Waits until the thread procedure has returned by itself (a stop would jump the queue).
bool WaitForEnd(LambdaThread& thread) {
    return WaitUntil([&thread] { return thread.HasThreadEnded(); });
}

// Records every command until the queue is empty (a wait of 0 gives THREAD_CMD_IDLE), after
// the gate opens.
LambdaThread::Body DrainAfterGate(Gate& gate, Recorder& seen) {
    // Gate and recorder are held by reference and must outlive the thread, so callers wait for its
    // end before they return.
    return [&gate, &seen](LambdaThread& t) {
        gate.Wait();
        for (;;) {
            uint32_t command = 0;
            Param parameter = 0;
            t.WaitForThreadCommand(command, parameter, 0);
            if (command == THREAD_CMD_IDLE || command == THREAD_CMD_STOP) return 0;
            seen.Add(command, parameter);
        }
    };
}

// ---- queue rules ----

struct QueueOp {
    enum Kind { Post, Push } kind;
    uint32_t command;
    Param parameter;
};

struct QueueCase {
    const char* name;
    std::vector<QueueOp> ops;
    std::vector<Cmd> expected;  // what the thread takes, in order
};

class QueueRules : public ::testing::TestWithParam<QueueCase> {};

TEST_P(QueueRules, ThreadTakesCommandsInQueueOrder) {
    const QueueCase& c = GetParam();
    Gate gate;
    Recorder seen;
    auto thread = std::make_shared<LambdaThread>(DrainAfterGate(gate, seen));
    // Queues THREAD_CMD_START ahead of the operations below, which is why each expected list holds
    // a START that no operation asked for.
    thread->StartThread();
    // The gate is still shut, so all commands meet in the queue. With a running reader the first 9
    // might be gone before the second arrives, and there would be no equal neighbour to drop.
    for (const QueueOp& op : c.ops) {
        if (op.kind == QueueOp::Post)
            thread->PostThreadCommand(op.command, op.parameter);
        else
            EXPECT_TRUE(thread->PushFrontThreadCommand(op.command, op.parameter));
    }
    gate.Open();
    ASSERT_TRUE(WaitForEnd(*thread));
    EXPECT_EQ(seen.Get(), c.expected);
}

constexpr auto P = QueueOp::Post;
constexpr auto F = QueueOp::Push;
constexpr uint32_t S = THREAD_CMD_START;

// The last case step by step: START and the posted 9 give S, 9; the push gives 9, S, 9; the first
// 10 goes to the back; the second 10 equals the back and is dropped. The thread takes 9, S, 9, 10.
INSTANTIATE_TEST_SUITE_P(
    Thread, QueueRules,
    ::testing::Values(
        QueueCase{"EqualToLastQueuedIsDropped", {{P, 9, 0}, {P, 9, 0}}, {{S, 0}, {9, 0}}},
        QueueCase{"EqualButNotLastStays", {{P, 9, 0}, {P, 10, 0}, {P, 9, 0}}, {{S, 0}, {9, 0}, {10, 0}, {9, 0}}},
        QueueCase{"OtherParameterStays", {{P, 9, 0}, {P, 9, 1}}, {{S, 0}, {9, 0}, {9, 1}}},
        QueueCase{"PushGoesBeforeEveryQueuedCommand",
                  {{P, 9, 0}, {F, 11, 0}, {F, 12, 5}},
                  {{12, 5}, {11, 0}, {S, 0}, {9, 0}}},
        QueueCase{"PushIsNeverDropped", {{F, 11, 0}, {F, 11, 0}}, {{11, 0}, {11, 0}, {S, 0}}},
        QueueCase{"PostComparesWithTheBackOnly",
                  {{P, 9, 0}, {F, 9, 0}, {P, 10, 0}, {P, 10, 0}},
                  {{9, 0}, {S, 0}, {9, 0}, {10, 0}}}),
    [](const ::testing::TestParamInfo<QueueCase>& p) { return std::string(p.param.name); });

TEST(Thread, PushFrontRefusesCommandZeroAndAThreadNotRunning) {
    Gate gate;
    Recorder seen;
    auto thread = std::make_shared<LambdaThread>(DrainAfterGate(gate, seen));
    EXPECT_FALSE(thread->PushFrontThreadCommand(9, 0));  // not started
    thread->StartThread();
    EXPECT_FALSE(thread->PushFrontThreadCommand(0, 0));
    gate.Open();
    ASSERT_TRUE(WaitForEnd(*thread));
    EXPECT_FALSE(thread->PushFrontThreadCommand(9, 0));  // ended
    // Only START was taken, so none of the three refused commands reached the queue.
    EXPECT_EQ(seen.Get(), (std::vector<Cmd>{{S, 0}}));
}

// Kept commands were taken before anything posted since: they return ahead of it, in order,
// behind a command pushed to the front meanwhile.
TEST(Thread, DeferredCommandsReturnWhereTheyStood) {
    Recorder seen;
    // Posts, pushes and takes all happen on this one thread, so the order is fixed without a gate.
    auto thread = std::make_shared<LambdaThread>([&seen](LambdaThread& t) {
        auto drain = [&] {
            for (;;) {
                uint32_t command = 0;
                Param parameter = 0;
                t.WaitForThreadCommand(command, parameter, 0);
                if (command == THREAD_CMD_IDLE || command == THREAD_CMD_STOP) return;
                seen.Add(command, parameter);
            }
        };
        drain();  // THREAD_CMD_START
        t.DeferThreadCommand(9, 0);
        t.DeferThreadCommand(9, 0);  // equal to the last one kept: dropped
        t.DeferThreadCommand(10, 0);
        t.PostThreadCommand(10, 0);  // posted later, equal to the last one kept: dropped
        t.PostThreadCommand(9, 0);
        t.PushFrontThreadCommand(11, 0);
        // At this point 11, 9 are queued and 9, 10 are kept. The kept ones go in behind the pushed
        // 11 and ahead of the posted 9, which gives 11, 9, 10, 9.
        t.ReleaseDeferredCommands();
        drain();
        // Nothing pushed to the front is left: kept commands go before everything queued.
        t.DeferThreadCommand(12, 0);
        t.PostThreadCommand(13, 0);
        t.ReleaseDeferredCommands();
        drain();
        return 0;
    });
    thread->StartThread();
    ASSERT_TRUE(WaitForEnd(*thread));
    EXPECT_EQ(seen.Get(), (std::vector<Cmd>{{S, 0}, {11, 0}, {9, 0}, {10, 0}, {9, 0}, {12, 0}, {13, 0}}));
}

// ---- waits ----

TEST(Thread, WaitTimesOutWithIdleAndParameterZero) {
    struct Result {
        uint32_t command = 0;
        // Starts at a value other than the expected 0, so the check proves that the timed-out wait
        // wrote it.
        Param parameter = -1;
        Clock::duration waited{};
    };
    // Shared with the lambda, so the thread can still write its result if a failed assertion ends
    // the test early.
    auto result = std::make_shared<Result>();
    auto thread = std::make_shared<LambdaThread>([result](LambdaThread& t) {
        uint32_t command = 0;
        Param parameter = 0;
        // START has to be taken first, or the timed wait below would return it at once instead of
        // running out.
        t.WaitForThreadCommand(command, parameter, -1);  // START
        const auto start = Clock::now();
        t.WaitForThreadCommand(result->command, result->parameter, 60);
        result->waited = Clock::now() - start;
        return 0;
    });
    thread->StartThread();
    ASSERT_TRUE(WaitForEnd(*thread));
    EXPECT_EQ(result->command, THREAD_CMD_IDLE);
    EXPECT_EQ(result->parameter, 0);
    // A little under the 60 ms asked for, to leave room for timer rounding. There is no upper
    // bound, since a busy machine may wake the thread late.
    EXPECT_GE(result->waited, 55ms);
}

TEST(Thread, WakeEndsALongWaitWithIdle) {
    Recorder seen;
    std::atomic<bool> ready{false};
    auto thread = std::make_shared<LambdaThread>([&](LambdaThread& t) {
        uint32_t command = 0;
        Param parameter = 0;
        t.WaitForThreadCommand(command, parameter, -1);  // START
        // WakeThread may now come just before the long wait begins. The test passes then only if
        // such an early wake is remembered.
        ready = true;
        t.WaitForThreadCommand(command, parameter, 60000);
        seen.Add(command, parameter);
        return 0;
    });
    thread->StartThread();
    ASSERT_TRUE(WaitUntil([&] { return ready.load(); }));
    thread->WakeThread();
    ASSERT_TRUE(WaitForEnd(*thread));  // a wait of a minute would outlast this bound
    EXPECT_EQ(seen.Get(), (std::vector<Cmd>{{THREAD_CMD_IDLE, 0}}));
}

TEST(Thread, PostedCommandEndsAWaitAtOnce) {
    Recorder seen;
    auto thread = std::make_shared<LambdaThread>([&](LambdaThread& t) {
        for (;;) {
            uint32_t command = 0;
            Param parameter = 0;
            // One call serves for both START and 20. The long bound means that the post, not a
            // timeout, has to end the wait.
            t.WaitForThreadCommand(command, parameter, 60000);
            seen.Add(command, parameter);
            if (command == 20 || command == THREAD_CMD_STOP) return 0;
        }
    });
    thread->StartThread();
    thread->PostThreadCommand(20, 7);
    ASSERT_TRUE(WaitForEnd(*thread));
    EXPECT_EQ(seen.Get(), (std::vector<Cmd>{{S, 0}, {20, 7}}));
}

// ---- kit commands: start, pause, continue ----

TEST(Thread, PauseAndContinueMoveTheActivityStatus) {
    struct Seen {
        uint32_t command;
        int32_t status;
    };
    std::mutex mutex;
    std::vector<Seen> seen;
    auto thread = std::make_shared<LambdaThread>([&](LambdaThread& t) {
        for (;;) {
            uint32_t command = 0;
            Param parameter = 0;
            t.WaitForThreadCommand(command, parameter, -1);
            if (command == THREAD_CMD_STOP) return 0;
            // Handled before the status is read, so each recorded pair shows the status that the
            // command left behind.
            t.HandleKitCommand(command);
            std::lock_guard lock(mutex);
            seen.push_back({command, t.GetActivityStatus()});
        }
    });
    auto count = [&] {
        std::lock_guard lock(mutex);
        return seen.size();
    };
    thread->StartThread();
    // The test has posted nothing yet, so a count of two shows that handling START queued the RUN.
    // The later steps wait in the same way, which fixes the order of the recorded pairs.
    ASSERT_TRUE(WaitUntil([&] { return count() == 2; }));  // START, then RUN
    thread->PauseThread();
    ASSERT_TRUE(WaitUntil([&] { return count() == 3; }));
    thread->PostThreadCommand(THREAD_CMD_RUN, 0);  // RUN keeps a paused thread paused
    ASSERT_TRUE(WaitUntil([&] { return count() == 4; }));
    thread->ContinueThread();
    ASSERT_TRUE(WaitUntil([&] { return count() == 6; }));  // CONTINUE, then the RUN it pushed
    thread->ContinueThread();                              // not paused: nothing follows
    thread->PostThreadCommand(50, 0);
    // Eight is the six so far plus CONTINUE and 50. A RUN pushed by this second CONTINUE would
    // stand ahead of 50 and show up in the comparison.
    ASSERT_TRUE(WaitUntil([&] { return count() == 8; }));
    // Once this returns true the thread has ended, so seen can be read below without the lock.
    ASSERT_TRUE(thread->StopThread(qbtest::ScaledCount(50)));
    EXPECT_EQ(thread->GetActivityStatus(), THREAD_STATUS_ENDED);

    const std::vector<std::pair<uint32_t, int32_t>> expected = {{THREAD_CMD_START, 0},
                                                                {THREAD_CMD_RUN, THREAD_STATUS_RUNNING},
                                                                {THREAD_CMD_PAUSE, THREAD_STATUS_PAUSED},
                                                                {THREAD_CMD_RUN, THREAD_STATUS_PAUSED},
                                                                {THREAD_CMD_CONTINUE, THREAD_STATUS_CONTINUING},
                                                                {THREAD_CMD_RUN, THREAD_STATUS_RUNNING},
                                                                {THREAD_CMD_CONTINUE, THREAD_STATUS_RUNNING},
                                                                {50, THREAD_STATUS_RUNNING}};
    std::vector<std::pair<uint32_t, int32_t>> got;
    for (const Seen& s : seen) got.emplace_back(s.command, s.status);
    EXPECT_EQ(got, expected);
}

TEST(Thread, StartRefusesAnObjectNotOwnedBySharedPtrAndASecondStart) {
    // An object on the stack has no shared_ptr owner, so a running thread could not hold a share
    // to keep it alive.
    LambdaThread loose([](LambdaThread&) { return 0; });
    try {
        loose.StartThread();
        FAIL() << "no exception";
    } catch (const CThreadException& e) {
        EXPECT_EQ(e.GetErrorCode(), CThreadException::kNotShared);
    }

    Gate gate;
    auto thread = std::make_shared<LambdaThread>([&gate](LambdaThread&) {
        gate.Wait();
        return 0;
    });
    thread->StartThread();
    try {
        thread->StartThread();
        // Records the failure but goes on, unlike FAIL, which returns from the test. The gate
        // below must still be opened, because the thread is waiting on it and it is a local of
        // this test.
        ADD_FAILURE() << "no exception";
    } catch (const CThreadException& e) {
        EXPECT_EQ(e.GetErrorCode(), CThreadException::kAlreadyRunning);
    }
    gate.Open();
    ASSERT_TRUE(thread->StopThread(qbtest::ScaledCount(50)));
}

TEST(Thread, AThreadThatEndedCanStartAgain) {
    std::atomic<int> runs{0};
    auto thread = std::make_shared<LambdaThread>([&runs](LambdaThread& t) {
        ++runs;
        uint32_t command = 0;
        Param parameter = 0;
        do t.WaitForThreadCommand(command, parameter, -1);
        while (command != THREAD_CMD_STOP);
        return 0;
    });
    thread->StartThread();
    ASSERT_TRUE(thread->StopThread(qbtest::ScaledCount(50)));
    thread->StartThread();
    // The first stop's request must not carry over, or the second run would be told to stop as
    // soon as it began.
    EXPECT_FALSE(thread->StopRequested());
    ASSERT_TRUE(thread->StopThread(qbtest::ScaledCount(50)));
    EXPECT_EQ(runs.load(), 2);
}

TEST(Thread, RunsOnAStackOfTheSizeAskedForAndKnowsItsIdFromTheStart) {
    // The size of the calling thread's stack, as the system gave it.
    auto stackSize = [] {
        pthread_attr_t attributes;
        size_t size = 0;
        // Reads the attributes of the running thread, not the ones asked for. If that fails the
        // size stays 0, which is below each lower bound. Attributes read this way have to be
        // destroyed again.
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
            pthread_attr_getstacksize(&attributes, &size);
            pthread_attr_destroy(&attributes);
        }
        return size;
    };
    struct Case {
        size_t asked;
        size_t atLeast;
        size_t atMost;  // 0: no bound (the system's default)
    };
    // Asked for at run time because the system's minimum can differ between machines.
    const size_t minimum = static_cast<size_t>(sysconf(_SC_THREAD_STACK_MIN));
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr bool kSizeTaken = false;  // a sanitized build keeps the system's default stack
#else
    constexpr bool kSizeTaken = true;
#endif
    // Three requests: 256 KiB must give between 256 KiB and 1 MiB; a single byte must be raised to
    // at least the system's minimum but stay within 256 KiB; 0 takes the default, which only has
    // to reach 64 KiB.
    for (const Case& c :
         {Case{256 * 1024, 256 * 1024, 4 * 256 * 1024}, Case{1, minimum, 4 * 64 * 1024}, Case{0, 64 * 1024, 0}}) {
        SCOPED_TRACE(c.asked);
        std::atomic<size_t> seen{0};
        std::atomic<bool> idKnown{false};
        auto thread = std::make_shared<LambdaThread>([&](LambdaThread& t) {
            seen = stackSize();
            // Compared inside the procedure, so the id must be in place before the procedure runs,
            // even if StartThread has not returned yet.
            idKnown = t.GetThreadId() == std::this_thread::get_id();
            return 0;
        });
        thread->SetThreadStackSize(c.asked);
        thread->StartThread();
        EXPECT_NE(thread->GetThreadId(), std::thread::id());
        // The procedure returns by itself without reading the queue. A true result means it has
        // ended, so the values noted by the lambda are final.
        ASSERT_TRUE(thread->StopThread(qbtest::ScaledCount(50)));
        if (kSizeTaken) {
            EXPECT_GE(seen.load(), c.atLeast);
            if (c.atMost != 0) {
                EXPECT_LE(seen.load(), c.atMost);
            }
        }
        EXPECT_TRUE(idKnown.load());
    }
}

// ---- stop ----

TEST(Thread, StopEndsTheLoopAndGivesTheExitCode) {
    auto thread = std::make_shared<LambdaThread>([](LambdaThread& t) {
        for (;;) {
            uint32_t command = 0;
            Param parameter = 0;
            // START and the idle results of expired waits just go round the loop again; only STOP
            // ends it, and its return value becomes the exit code.
            t.WaitForThreadCommand(command, parameter, 200);
            if (command == THREAD_CMD_STOP) return 42;
        }
    });
    thread->StartThread();
    EXPECT_TRUE(thread->IsThreadRunning());
    int32_t exitCode = 0;
    ASSERT_TRUE(thread->StopThread(exitCode, qbtest::ScaledCount(50)));
    EXPECT_EQ(exitCode, 42);
    EXPECT_EQ(thread->GetActivityStatus(), THREAD_STATUS_ENDED);
    EXPECT_TRUE(thread->HasThreadEnded());
    EXPECT_FALSE(thread->IsThreadRunning());
}

TEST(Thread, StopWithoutChecksOnlyAsks) {
    Gate gate;
    auto thread = std::make_shared<LambdaThread>([&gate](LambdaThread& t) {
        gate.Wait();
        uint32_t command = 0;
        Param parameter = 0;
        t.WaitForThreadCommand(command, parameter, -1);
        // START is still queued when the gate opens, so a 5 shows that STOP was handed out ahead
        // of it.
        return command == THREAD_CMD_STOP ? 5 : 6;
    });
    thread->StartThread();
    int32_t exitCode = 0;
    // With zero checks the call leaves the request and returns without waiting. The shut gate
    // keeps the thread from ending meanwhile, so false and kStillActive are certain.
    EXPECT_FALSE(thread->StopThread(exitCode, 0));
    EXPECT_EQ(exitCode, CThread::kStillActive);
    EXPECT_TRUE(thread->StopRequested());
    gate.Open();
    ASSERT_TRUE(thread->StopThread(exitCode, -1));  // no bound
    EXPECT_EQ(exitCode, 5);
}

TEST(Thread, StopComesBeforeQueuedCommandsWhichGoToTheDiscardHook) {
    Gate gate;
    Recorder seen;
    Recorder discarded;
    auto thread = std::make_shared<LambdaThread>([&](LambdaThread& t) {
        gate.Wait();
        for (;;) {
            uint32_t command = 0;
            Param parameter = 0;
            t.WaitForThreadCommand(command, parameter, -1);
            seen.Add(command, parameter);
            if (command == THREAD_CMD_STOP) return 0;
        }
    });
    thread->onDiscarded = [&discarded](uint32_t c, Param p) {
        discarded.Add(c, p);
    };
    thread->StartThread();
    thread->PostThreadCommand(10, 1);
    thread->PostThreadCommand(11, 2);
    thread->PushFrontThreadCommand(12, 3);
    // Asked for while the gate is shut, so the request stands before the thread's first look at
    // the queue. The queue is then 12, START, 10, 11, and it goes to the hook in just that order.
    EXPECT_FALSE(thread->StopThread(0));
    gate.Open();
    ASSERT_TRUE(thread->StopThread(qbtest::ScaledCount(50)));
    EXPECT_EQ(seen.Get(), (std::vector<Cmd>{{THREAD_CMD_STOP, 0}}));
    EXPECT_EQ(discarded.Get(), (std::vector<Cmd>{{12, 3}, {S, 0}, {10, 1}, {11, 2}}));
}

TEST(Thread, CommandsLeftWhenTheProcedureReturnsGoToTheDiscardHook) {
    Gate gate;
    Recorder discarded;
    auto thread = std::make_shared<LambdaThread>([&gate](LambdaThread& t) {
        gate.Wait();
        for (;;) {
            uint32_t command = 0;
            Param parameter = 0;
            t.WaitForThreadCommand(command, parameter, -1);
            if (command == 20) {
                // Kept but never released: on return it goes to the hook after the commands still
                // queued, so 21 and 22 come first and 30 last.
                t.DeferThreadCommand(30, 9);
                return 3;
            }
            if (command == THREAD_CMD_STOP) return 0;
        }
    });
    thread->onDiscarded = [&discarded](uint32_t c, Param p) {
        discarded.Add(c, p);
    };
    thread->StartThread();
    thread->PostThreadCommand(20, 0);
    thread->PostThreadCommand(21, 1);
    thread->PostThreadCommand(22, 2);
    gate.Open();
    ASSERT_TRUE(WaitUntil([&] { return thread->HasThreadEnded(); }));
    thread->PostThreadCommand(23, 0);  // after the end: dropped, not handed over
    int32_t exitCode = 0;
    // Zero checks are enough here, since the thread has already ended and its exit code can be
    // handed over at once.
    ASSERT_TRUE(thread->StopThread(exitCode, 0));
    EXPECT_EQ(exitCode, 3);
    EXPECT_EQ(discarded.Get(), (std::vector<Cmd>{{21, 1}, {22, 2}, {30, 9}}));
}

TEST(Thread, WaitForStopReturnsWhenStopIsAsked) {
    auto thread = std::make_shared<LambdaThread>([](LambdaThread& t) {
        // Goes round again if a minute passes without a stop request.
        while (!t.WaitForStop(60000)) {
        }
        return 7;
    });
    thread->StartThread();
    int32_t exitCode = 0;
    ASSERT_TRUE(thread->StopThread(exitCode, qbtest::ScaledCount(50)));
    EXPECT_EQ(exitCode, 7);
}

TEST(Thread, NeverStartedThreadCountsAsStopped) {
    LambdaThread thread([](LambdaThread&) { return 1; });
    // Starts at -1, so the 0 expected below has to be written by StopThread.
    int32_t exitCode = -1;
    EXPECT_TRUE(thread.StopThread(exitCode, 10));
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(thread.KillThread());
    // With no thread to kill, KillThread reports success and does not call the hook.
    EXPECT_EQ(thread.killedCalls.load(), 0);
}

TEST(Thread, StopWaitKeepsCallingTheWaitPump) {
    std::atomic<int> pumped{0};
    CThread::SetWaitPump([&pumped] { ++pumped; });
    auto thread = std::make_shared<LambdaThread>([](LambdaThread& t) {
        while (!t.StopRequested()) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(100ms);  // takes a while to wind down
        return 0;
    });
    thread->StartThread();
    // The result is kept and checked only after the pump is cleared. The pump is set for the whole
    // class and refers to the local counter, so an assertion that returned here would leave it
    // calling into a dead variable.
    const bool stopped = thread->StopThread(qbtest::ScaledCount(50));
    CThread::SetWaitPump(nullptr);
    ASSERT_TRUE(stopped);
    EXPECT_GT(pumped.load(), 1);
}

// A thread that never looks at its queue outlives every bound: it is logged, left running, and
// its object lives on after the owner let go, until the thread ends by itself.
TEST(Thread, ThreadIgnoringStopIsLoggedAndLeftAlive) {
    std::mutex logMutex;
    std::vector<std::string> logged;
    CThread::SetLogHook([&](const std::string& line) {
        std::lock_guard lock(logMutex);
        logged.push_back(line);
    });
    // Both flags are shared, not local, because the thread and its object are meant to live on
    // after the test has let go of them.
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto destroyed = std::make_shared<std::atomic<bool>>(false);
    auto thread = std::make_shared<LambdaThread>([release](LambdaThread&) {
        while (!release->load()) std::this_thread::sleep_for(2ms);
        return 0;
    });
    thread->destroyed = destroyed;
    thread->StartThread();

    EXPECT_FALSE(thread->StopThread(2));
    EXPECT_FALSE(thread->KillThread(1));
    EXPECT_EQ(thread->killedCalls.load(), 1);
    EXPECT_TRUE(thread->IsThreadRunning());
    // Cleared before the first ASSERT, which could return early, since the hook refers to the
    // local mutex and vector.
    CThread::SetLogHook(nullptr);
    {
        std::lock_guard lock(logMutex);
        // One line in all, although both the stop and the kill ran out of checks.
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_THAT(logged[0], ::testing::HasSubstr("left running"));
    }

    std::weak_ptr<LambdaThread> weak = thread;
    // Gives up the test's only owning pointer. That the weak one has not expired shows that the
    // running thread holds a share of its own.
    thread.reset();
    EXPECT_FALSE(weak.expired());
    EXPECT_FALSE(destroyed->load());

    // Lets the procedure return; the thread then drops its share, and the destructor raises the
    // flag awaited below.
    release->store(true);
    EXPECT_TRUE(WaitUntil([&] { return destroyed->load(); }));
}

// ---- many threads at once (run under the thread sanitizer too) ----

TEST(Thread, PostsFromManyThreadsAllArrive) {
    constexpr int kPosters = 4;
    constexpr int kEach = 500;
    std::atomic<int> received{0};
    auto thread = std::make_shared<LambdaThread>([&received](LambdaThread& t) {
        for (;;) {
            uint32_t command = 0;
            Param parameter = 0;
            t.WaitForThreadCommand(command, parameter, 1000);
            if (command == THREAD_CMD_STOP) return 0;
            // Needed for the status check in the test: handling START and the RUN that follows
            // brings the status to RUNNING.
            t.HandleKitCommand(command);
            // Only commands numbered 100 are counted. The 2000th (4 posters with 500 each) ends
            // the procedure without any stop, so a single lost command would leave the thread
            // running and fail the wait for its end.
            if (command == 100 && ++received == kPosters * kEach) return 0;
        }
    });
    thread->StartThread();
    // The status is read while commands pour in; it reads RUNNING until the thread has ended.
    ASSERT_TRUE(WaitUntil([&] { return thread->GetActivityStatus() == THREAD_STATUS_RUNNING; }));
    std::vector<std::thread> posters;
    std::atomic<int32_t> oddStatus{0};
    for (int p = 0; p < kPosters; ++p) {
        posters.emplace_back([&, p] {
            for (int i = 0; i < kEach; ++i) {
                // Each parameter is used once: poster 0 sends 0 to 499, poster 3 sends 1500 to
                // 1999. Equal neighbours would be dropped by the queue and spoil the count.
                thread->PostThreadCommand(100, p * kEach + i);
                const int32_t status = thread->GetActivityStatus();
                // ENDED is allowed too, because the thread may take the last command and finish
                // before the poster reads the status.
                if (status != THREAD_STATUS_RUNNING && status != THREAD_STATUS_ENDED) ++oddStatus;
            }
        });
    }
    // Joined before the checks, so that oddStatus is final and no poster still uses the locals.
    for (auto& poster : posters) poster.join();
    EXPECT_TRUE(WaitUntil([&] { return thread->HasThreadEnded(); }));
    EXPECT_EQ(received.load(), kPosters * kEach);
    EXPECT_EQ(oddStatus.load(), 0);
    EXPECT_TRUE(thread->StopThread(qbtest::ScaledCount(50)));
}

}  // namespace
