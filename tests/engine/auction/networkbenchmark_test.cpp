/*
 * Checks the running average of response times that sets how long before the end bidding starts.
 * Samples go in through AddReponseTime, and both the average and the bidding period are read back
 * from the same static window of at most ten samples. The period is twice the average, in seconds,
 * held between 1 and 10. Because that window outlives a test, the fixture clears it around each
 * one.
 */
#include "Quillbeam/engine/auction/NetworkBenchmark.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/Clock.h"

namespace {

using namespace std::chrono_literals;

class NetworkBenchmarkTest : public ::testing::Test {
protected:
    void SetUp() override { CNetworkBenchmark::Reset(); }
    void TearDown() override { CNetworkBenchmark::Reset(); }
};

TEST_F(NetworkBenchmarkTest, BeforeAnySample) {
    EXPECT_EQ(CNetworkBenchmark::GetSampleCount(), 0);
    EXPECT_EQ(CNetworkBenchmark::GetAverageResponseTime(), 1000);
    EXPECT_EQ(CNetworkBenchmark::GetBiddingPeriod(), 2.0f);
}

struct PeriodCase {
    const char* name;
    std::vector<int> samples;
    int average;
    float period;
};

// The period is average * 2 / 1000, then clamped. For {1001, 1002} the sum 2003 halves to 1001 in
// integers, and the period follows from that truncated 1001: 2.002, not 2.003.
const PeriodCase kPeriodCases[] = {
    {"two fast answers: the 500 ms floor", {300, 300}, 300, 1.0f},
    {"average truncated", {1001, 1002}, 1001, 2.002f},
    {"just under the floor", {499}, 499, 1.0f},
    {"at the floor", {500}, 500, 1.0f},
    {"just over the floor", {501}, 501, 1.002f},
    {"at the ceiling", {5000}, 5000, 10.0f},
    {"just over the ceiling", {5001}, 5001, 10.0f},
    {"far over the ceiling", {12000}, 12000, 10.0f},
    {"zero", {0}, 0, 1.0f},
    {"mixed", {200, 800, 2000}, 1000, 2.0f},
    {"large samples do not overflow the sum", {2'000'000'000, 2'000'000'000}, 2'000'000'000, 10.0f},
};

TEST_F(NetworkBenchmarkTest, AverageAndPeriod) {
    for (const PeriodCase& c : kPeriodCases) {
        SCOPED_TRACE(c.name);
        // The fixture resets only between tests, so without this the samples of one case would
        // count in the next.
        CNetworkBenchmark::Reset();
        for (int ms : c.samples) EXPECT_TRUE(CNetworkBenchmark::AddReponseTime(ms));
        EXPECT_EQ(CNetworkBenchmark::GetSampleCount(), static_cast<int>(c.samples.size()));
        EXPECT_EQ(CNetworkBenchmark::GetAverageResponseTime(), c.average);
        EXPECT_EQ(CNetworkBenchmark::GetBiddingPeriod(), c.period);
    }
}

TEST_F(NetworkBenchmarkTest, AverageIsOverTheLastTenSamples) {
    CNetworkBenchmark::AddReponseTime(100000);  // the oldest, dropped by the eleventh
    for (int i = 1; i <= 9; ++i) CNetworkBenchmark::AddReponseTime(1000);
    EXPECT_EQ(CNetworkBenchmark::GetSampleCount(), 10);
    EXPECT_EQ(CNetworkBenchmark::GetAverageResponseTime(), (100000 + 9 * 1000) / 10);

    CNetworkBenchmark::AddReponseTime(1000);
    EXPECT_EQ(CNetworkBenchmark::GetSampleCount(), 10);
    EXPECT_EQ(CNetworkBenchmark::GetAverageResponseTime(), 1000);

    // A run of new samples replaces the window in order.
    for (int i = 0; i < 10; ++i) CNetworkBenchmark::AddReponseTime(600 + i * 10);  // 600..690
    // The ten values sum to 6450, so the average is 645 only if no earlier 1000 is left in the
    // window.
    EXPECT_EQ(CNetworkBenchmark::GetAverageResponseTime(), 645);
    EXPECT_EQ(CNetworkBenchmark::GetBiddingPeriod(), 1.29f);
}

TEST_F(NetworkBenchmarkTest, PeriodStaysBetweenOneAndTenSeconds) {
    // There is no reset between steps: the average climbs with the last ten samples and crosses
    // both the 500 ms floor and the 5000 ms ceiling on the way.
    for (int ms = 0; ms <= 20000; ms += 37) {
        CNetworkBenchmark::AddReponseTime(ms);
        const float bp = CNetworkBenchmark::GetBiddingPeriod();
        ASSERT_GE(bp, 1.0f) << ms;
        ASSERT_LE(bp, 10.0f) << ms;
    }
}

TEST_F(NetworkBenchmarkTest, ResponseTimeByTheInstalledMonotonicClock) {
    platform::ManualClock clock;
    // The benchmark must read its time through the installed clock for the 1234 to come out
    // exactly.
    platform::ScopedClock scoped(clock);
    const platform::MonoTime start = clock.Monotonic();
    clock.Advance(1234ms);
    EXPECT_EQ(CNetworkBenchmark::ResponseTimeSince(start), 1234);
    EXPECT_EQ(CNetworkBenchmark::ResponseTimeSince(start + 5s), 0);  // never negative
    // A hundred years is about 3.2 million million milliseconds, far beyond an int32_t, so the
    // result stops at the maximum instead of wrapping.
    EXPECT_EQ(CNetworkBenchmark::ResponseTimeSince(start - std::chrono::hours(24 * 365 * 100)), INT32_MAX);
}

TEST_F(NetworkBenchmarkTest, WorkersAddWhileTheInterfaceReads) {
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([] {
            for (int i = 0; i < 2000; ++i) CNetworkBenchmark::AddReponseTime(700);
        });
    }
    for (int i = 0; i < 2000; ++i) {
        const float bp = CNetworkBenchmark::GetBiddingPeriod();
        // A reader may find no samples yet (2.0) or only samples of 700 (1.4); a sum read without
        // its matching count would give some other period.
        ASSERT_TRUE(bp == 2.0f || bp == 1.4f) << bp;
        ASSERT_LE(CNetworkBenchmark::GetSampleCount(), 10);
    }
    for (std::thread& w : workers) w.join();
    EXPECT_EQ(CNetworkBenchmark::GetSampleCount(), 10);
    EXPECT_EQ(CNetworkBenchmark::GetAverageResponseTime(), 700);
}

}  // namespace
