#include "Quillbeam/engine/auction/NetworkBenchmark.h"

#include <algorithm>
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
    static BenchmarkState state;
    return state;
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
    {
        std::lock_guard<std::mutex> guard(s.lock);
        s.samples.push_back(milliseconds);
        if (s.samples.size() > static_cast<size_t>(kMaxSamples)) s.samples.pop_front();
        int64_t sum = 0;
        for (int sample : s.samples) sum += sample;
        s.average = static_cast<int>(sum / static_cast<int64_t>(s.samples.size()));
        average = s.average;
    }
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
    const int clamped = std::min(std::max(s.average, kMinAverage), kMaxAverage);
    return 2.0f * static_cast<float>(clamped) / 1000.0f;
}

int CNetworkBenchmark::ResponseTimeSince(platform::MonoTime start) {
    const int64_t ms = (platform::GetClock().Monotonic() - start).count();
    if (ms <= 0) return 0;
    return ms > INT32_MAX ? INT32_MAX : static_cast<int>(ms);
}

void CNetworkBenchmark::Reset() {
    BenchmarkState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.samples.clear();
    s.average = kInitialAverage;
}
