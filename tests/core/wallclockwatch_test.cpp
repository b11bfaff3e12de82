// The wall-clock watch: the watcher thread tells the wall-clock hook of a change, once per
// change, and never without one. The kernel's own report (a set clock, a resume) cannot be made
// in a test without setting the machine's clock; WakeWallClockWatch takes the watcher's path from
// there on.
#include "platform/core/WallClockWatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

}  // namespace
