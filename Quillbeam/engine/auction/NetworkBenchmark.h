// CNetworkBenchmark: the response times of the auction workers' recent requests, and the bidding
// period BP derived from them.
//
// One set of samples for the process: the last 10 response times in milliseconds, oldest first,
// and their average (1000 before the first sample). Every auction worker adds a sample when it
// parses an answer; the bid decision, the bidding settings page and the status bar read the
// period. Each operation holds the benchmark's own lock for its whole body and nothing else.
#pragma once

#include <cstdint>

#include "platform/core/Clock.h"

class CNetworkBenchmark {
public:
    static constexpr int kMaxSamples = 10;
    static constexpr int kInitialAverage = 1000;  // milliseconds, before the first sample
    static constexpr int kMinAverage = 500;       // the average is clamped to 500..5000 ms
    static constexpr int kMaxAverage = 5000;      // before it becomes the period

    CNetworkBenchmark() = delete;

    // Adds one response time in milliseconds (the oldest of 11 is dropped) and recomputes the
    // average (the sum over the number of samples, truncated). Always true.
    static bool AddReponseTime(int milliseconds);
    // Number of samples kept, 0 to 10.
    static int GetSampleCount();
    // The average in milliseconds; 1000 before the first sample.
    static int GetAverageResponseTime();
    // One bidding period in seconds: 2 x the average clamped to 500..5000 ms, / 1000; so 1.0 to
    // 10.0 seconds, and 2.0 before the first sample.
    static float GetBiddingPeriod();

    // The response time of a request that began at `start`: the monotonic time of the installed
    // clock now minus `start`, in whole milliseconds (0 when the clock reads earlier than
    // `start`, INT32_MAX when the span does not fit).
    static int ResponseTimeSince(platform::MonoTime start);

    // Forgets every sample (average 1000 again). The program never calls it; tests do.
    static void Reset();

    // Called, without the benchmark's lock, after a sample or a reset changed the bidding
    // period, on the thread that changed it. One hook for the process; null: none.
    using PeriodChangeHook = void (*)();
    static void SetPeriodChangeHook(PeriodChangeHook hook);
};
