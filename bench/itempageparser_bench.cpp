// The item page parser on the loopback site's largest item page (long description, 24 shipping
// rows, over 200 KB), read with the site's own profile. Reported per page, with the bytes of
// the page per second.
//
//   build/release/bench/itempageparser_bench
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Quillbeam/engine/auction/EbayItemThread.h"
#include "Quillbeam/engine/auction/NetworkBenchmark.h"
#include "Quillbeam/engine/settings/Settings.h"
#include "Quillbeam/engine/settings/SettingsCatalogue.h"
#include "platform/core/Clock.h"
#include "tests/fakesite/FakeSite.h"
#include "tests/support/TestEnvironment.h"

namespace {

constexpr const char* kItem = "120000000001";
constexpr const char* kUser = "testbuyer";

class BenchItem : public CEbayItemThread {
public:
    void SetRequestStart(platform::WallTime start) { m_requestStart = start; }
};

// The site (for its profile and page maker), the settings and the page, made once.
struct Setup {
    fakesite::FakeSite site;
    std::string folder;
    std::string page;
    bool ok = false;

    Setup() {
        qbtest::ResetEngineState();
        if (!site.Start()) return;
        setenv("QUILLBEAM_SITE_PROFILE", site.ProfilePath().c_str(), 1);
        folder = site.TempFolder() + "/data";
        std::filesystem::create_directories(folder + "/Logs");
        theSettings.SetString(Setting::StartDir, folder);
        theSettings.SetString(Setting::Location, "US");
        theSettings.SetString(Setting::eBayID, kUser);
        theSettings.SetString(Setting::AllowBids, "3");
        theSettings.SetString(Setting::IncrementalBidding, "1");
        site.PutAuction(fakesite::MakeLargestAuction(kItem, site.Now()));
        page = site.RenderItemPage(kItem, "US", kUser);
        ok = page.size() >= 200 * 1024;
    }
};

Setup& GetSetup() {
    static Setup setup;
    return setup;
}

// withLog: the auction's log is written as in the program (one file append per line);
// readShipping: the table is read as at the first refresh (later refreshes skip it).
void ParseLargestPage(benchmark::State& state, bool withLog, bool readShipping) {
    Setup& setup = GetSetup();
    if (!setup.ok) {
        state.SkipWithError("the fake site did not start or its page is under 200 KB");
        return;
    }
    BenchItem item;
    if (withLog) item.SetItemNumber(kItem);
    item.SetSnipeEnabled(true);
    item.SetMaxBidCents(200000);
    item.SetMaxQuantity(1);
    std::string error;
    for (auto _ : state) {
        item.SetParseShipping(readShipping);
        item.SetRequestStart(platform::GetClock().Now());
        item.SetRefreshStart(platform::GetClock().Monotonic());
        const bool parsed = item.ParseItemPage(setup.page, error);
        benchmark::DoNotOptimize(parsed);
        if (!parsed) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
    CNetworkBenchmark::Reset();
    if (withLog) std::filesystem::remove(setup.folder + "/Logs/" + kItem + ".log");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(setup.page.size()));
    state.counters["page_bytes"] = static_cast<double>(setup.page.size());
    state.counters["shipping_options"] = static_cast<double>(item.GetShippingOptionCount());
}

void BM_ParseItemPage_FirstRefresh(benchmark::State& state) { ParseLargestPage(state, true, true); }
void BM_ParseItemPage_LaterRefresh(benchmark::State& state) { ParseLargestPage(state, true, false); }
void BM_ParseItemPage_FirstRefreshNoLog(benchmark::State& state) { ParseLargestPage(state, false, true); }

BENCHMARK(BM_ParseItemPage_FirstRefresh)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseItemPage_LaterRefresh)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseItemPage_FirstRefreshNoLog)->Unit(benchmark::kMicrosecond);

}  // namespace
