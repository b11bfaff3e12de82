/*
 * Keeps a process-wide window of recent response times and turns their mean into a bidding period.
 * The window and the mean sit in one shared object behind its mutex, while the hook is a separate
 * atomic. Adding a sample and resetting both compare the clamped mean before and after under the
 * lock, and run the hook only once the lock is released, so a hook may itself call the getters.
 */
#include "Quillbeam/engine/auction/NetworkBenchmark.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>

namespace {

struct BenchmarkState {
    std::mutex lock;
    std::deque<int> samples;  // oldest first
    int average = CNetworkBenchmark::kInitialAverage;
};

BenchmarkState& State() {
    // Built on the first call, which the language makes thread-safe, so use during static
    // initialisation elsewhere is fine too.
    static BenchmarkState state;
    return state;
}

std::atomic<CNetworkBenchmark::PeriodChangeHook> g_periodHook{nullptr};

// The average as the period sees it.
int Clamped(int average) {
    return std::min(std::max(average, CNetworkBenchmark::kMinAverage), CNetworkBenchmark::kMaxAverage);
}

void PeriodChanged() {
    // Loaded once into a local, so a hook removed between the test and the call cannot lead to a
    // null call.
    if (CNetworkBenchmark::PeriodChangeHook hook = g_periodHook.load()) hook();
}

// The diagnostic console line goes to stderr only when logs are echoed there.
bool EchoDiagnostics() {
    const char* echo = std::getenv("QUILLBEAM_LOG_ECHO");
    return echo != nullptr && *echo != '\0';
}

}  // namespace

bool CNetworkBenchmark::AddReponseTime(int milliseconds) {
    BenchmarkState& s = State();
    int average = 0;
    bool changed = false;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        // Clamped on both sides of the comparison: a mean going from 300 to 450 reads as 500 both
        // times and counts as no change.
        const int before = Clamped(s.average);
        s.samples.push_back(milliseconds);
        if (s.samples.size() > static_cast<size_t>(kMaxSamples)) s.samples.pop_front();
        // 64 bits, so that a window of large int samples cannot overflow; the divisor is at least
        // 1 after the push above.
        int64_t sum = 0;
        for (int sample : s.samples) sum += sample;
        s.average = static_cast<int>(sum / static_cast<int64_t>(s.samples.size()));
        average = s.average;
        changed = Clamped(average) != before;
    }
    if (changed) PeriodChanged();
    if (EchoDiagnostics()) {
        std::fprintf(stderr, "CNetworkBenchmark::AddReponseTime: response: %f sec, average response: %f sec\n",
                     milliseconds / 1000.0, average / 1000.0);
    }
    return true;
}

int CNetworkBenchmark::GetSampleCount() {
    BenchmarkState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    return static_cast<int>(s.samples.size());
}

int CNetworkBenchmark::GetAverageResponseTime() {
    BenchmarkState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.average;
}

float CNetworkBenchmark::GetBiddingPeriod() {
    BenchmarkState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    return 2.0f * static_cast<float>(Clamped(s.average)) / 1000.0f;
}

int CNetworkBenchmark::ResponseTimeSince(platform::MonoTime start) {
    const int64_t ms = (platform::GetClock().Monotonic() - start).count();
    if (ms <= 0) return 0;
    return ms > INT32_MAX ? INT32_MAX : static_cast<int>(ms);
}

void CNetworkBenchmark::Reset() {
    BenchmarkState& s = State();
    bool changed = false;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        // Must be compared before the assignment below overwrites the old mean.
        changed = Clamped(s.average) != Clamped(kInitialAverage);
        s.samples.clear();
        s.average = kInitialAverage;
    }
    if (changed) PeriodChanged();
}

void CNetworkBenchmark::SetPeriodChangeHook(PeriodChangeHook hook) { g_periodHook.store(hook); }
