// The wall-clock watch: the watcher thread tells the wall-clock hook of a change, once per
// change, and never without one; its stop waits for the thread, and nothing is told after it. The kernel's own report (a set clock, a resume) cannot be made
// in a test without setting the machine's clock; WakeWallClockWatch takes the watcher's path from
// there on.
#include "platform/core/WallClockWatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/core/Clock.h"
#include "tests/support/TimeScale.h"

namespace {

using namespace std::chrono_literals;

std::atomic<int> g_told{0};

void CountChange() { g_told.fetch_add(1); }

bool WaitForTold(int count) {
    const auto deadline = std::chrono::steady_clock::now() + qbtest::Scaled(2000ms);
    while (g_told.load() < count) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

TEST(WallClockWatchTest, TellsTheHookOfEveryChangeAndOfNothingElse) {
    g_told = 0;
    platform::SetWallClockChangeHook(&CountChange);
    ASSERT_TRUE(platform::StartWallClockWatch());
    EXPECT_TRUE(platform::StartWallClockWatch());  // one watcher; a second start only answers

    // Quiet while nothing changes (a watcher whose timer was not set again would report on).
    std::this_thread::sleep_for(qbtest::Scaled(300ms));
    EXPECT_EQ(g_told.load(), 0);

    for (int change = 1; change <= 3; ++change) {
        ASSERT_TRUE(platform::WakeWallClockWatch());
        ASSERT_TRUE(WaitForTold(change)) << "change " << change;
        std::this_thread::sleep_for(qbtest::Scaled(100ms));
        EXPECT_EQ(g_told.load(), change) << "change " << change;
    }
    platform::SetWallClockChangeHook(nullptr);
}

// A hook that is still passing a change on when the watch is stopped.
std::promise<void> g_hookEntered;
std::shared_future<void> g_hookReleased;
std::atomic<int> g_hookReturns{0};

void SlowHook() {
    g_hookEntered.set_value();
    g_hookReleased.wait_for(qbtest::Scaled(5000ms));
    g_hookReturns.fetch_add(1);
}

// At the program's exit the watch is stopped while the statics its hook reaches still exist: the
// stop returns only once the thread has ended, and a clock step after it reaches nobody.
TEST(WallClockWatchTest, StopWaitsForTheWatcherAndALaterWakeTellsNobody) {
    g_hookEntered = std::promise<void>();
    g_hookReturns = 0;
    std::promise<void> release;
    g_hookReleased = release.get_future().share();
    platform::SetWallClockChangeHook(&SlowHook);
    ASSERT_TRUE(platform::StartWallClockWatch());
    ASSERT_TRUE(platform::WakeWallClockWatch());
    ASSERT_EQ(g_hookEntered.get_future().wait_for(qbtest::Scaled(2000ms)), std::future_status::ready);

    // The hook is let go a little after the stop began: the stop must have waited for it.
    std::thread releaser([&release] {
        std::this_thread::sleep_for(100ms);
        release.set_value();
    });
    EXPECT_TRUE(platform::StopWallClockWatch());
    EXPECT_EQ(g_hookReturns.load(), 1) << "the stop returned while the watcher was still in its hook";
    releaser.join();

    EXPECT_FALSE(platform::WakeWallClockWatch());
    EXPECT_FALSE(platform::StopWallClockWatch());
    std::this_thread::sleep_for(qbtest::Scaled(100ms));
    EXPECT_EQ(g_hookReturns.load(), 1);
    platform::SetWallClockChangeHook(nullptr);

    // Started again, it watches again.
    ASSERT_TRUE(platform::StartWallClockWatch());
    EXPECT_TRUE(platform::WakeWallClockWatch());
    EXPECT_TRUE(platform::StopWallClockWatch());
}

}  // namespace
