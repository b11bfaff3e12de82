// Waits in tests stretched for slow builds: the sanitizer builds run the tests with
// QB_TEST_TIME_SCALE=4 in the environment, and every bound on a wait for a thread, a transfer or
// the loopback site goes through Scaled, so that a slower build waits longer before it fails.
#pragma once

#include <chrono>
#include <cstdint>

namespace qbtest {

// QB_TEST_TIME_SCALE read by ParseTimeScale, once per process.
int TimeScale();
// `text` as a whole number from 1 to 100, else 1 (null, empty, not a number, out of range).
int ParseTimeScale(const char* text);

// `bound` times TimeScale(), in milliseconds.
std::chrono::milliseconds Scaled(std::chrono::milliseconds bound);

// A bound given as a number (milliseconds, or checks of Thread's StopThread) times TimeScale().
// 0 (do not wait) and negative values (no bound) stay as they are.
int32_t ScaledCount(int32_t bound);

}  // namespace qbtest
