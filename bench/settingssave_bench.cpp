// Saving the settings store with 50 changed values (as after "Reset to Defaults" or a first save)
// while another thread keeps reading a setting, as the auction workers do (the bidding time among
// their reads). Goal: the longest wait of a read for the store's lock during a save under 20 ms.
// The registry store lives in a temporary folder on the machine's disk (its writes are synced).
// A read's time includes the reader being descheduled on a busy machine: the second benchmark
// gives that floor, the same reads while nothing is saved.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "Quillbeam/engine/settings/Settings.h"
#include "tests/support/TempDir.h"

namespace {

constexpr const char* kKey = "Software\\Kestrelwick\\Quillbeam\\Settings";
constexpr int kValues = 50;

void Run(benchmark::State& state, bool save) {
    qbtest::TempDir dir;
    qbtest::ScopedEnv registry("QUILLBEAM_REGISTRY_DIR", dir.path());
    CSettings store;
    for (int i = 0; i < kValues; ++i) store.SetInt("Value" + std::to_string(i), i);
    if (!store.SaveToRegistry(kKey)) {
        state.SkipWithError(store.GetLastError().c_str());
        return;
    }

    std::atomic<bool> stop{false};
    std::atomic<int64_t> longestWaitNs{0};
    std::atomic<int64_t> reads{0};
    std::thread reader([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(store.GetString("Value7"));
            const int64_t waited = (std::chrono::steady_clock::now() - start).count();
            if (waited > longestWaitNs.load(std::memory_order_relaxed)) longestWaitNs.store(waited);
            reads.fetch_add(1, std::memory_order_relaxed);
        }
    });

    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ++round;
        for (int i = 0; i < kValues; ++i) store.SetInt("Value" + std::to_string(i), round * kValues + i);
        longestWaitNs = 0;
        state.ResumeTiming();
        if (!save) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } else if (!store.SaveToRegistry(kKey)) {
            state.SkipWithError(store.GetLastError().c_str());
        }
        state.PauseTiming();
        state.counters["longest_read_wait_ms"] = benchmark::Counter(
            std::max(state.counters["longest_read_wait_ms"].value, double(longestWaitNs.load()) / 1e6));
        state.ResumeTiming();
    }
    stop = true;
    reader.join();
    state.counters["reads"] = benchmark::Counter(double(reads.load()));
}
void BM_SaveOf50ChangedValues(benchmark::State& state) { Run(state, true); }
void BM_ReadsWithoutSave(benchmark::State& state) { Run(state, false); }
BENCHMARK(BM_SaveOf50ChangedValues)->Unit(benchmark::kMillisecond)->Iterations(100)->UseRealTime();
BENCHMARK(BM_ReadsWithoutSave)->Unit(benchmark::kMillisecond)->Iterations(100)->UseRealTime();

}  // namespace
