// Saving and loading a data file of 10,000 auctions in 50 groups. Goal: each under 50 ms.
// Loading does not start the workers (LoadAuctionData / LoadAuctionFile with startWorkers false).
// Without a data folder the auctions have no log and no thumbnail folder; the last benchmark sets
// one, as at a start: each loaded auction names its log (opened only with its first line) and
// looks for its thumbnail (the load lists the Thumbs folder once).
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "Quillbeam/engine/auction/EbayItemThread.h"
#include "Quillbeam/engine/list/AuctionList.h"
#include "Quillbeam/engine/list/Group.h"
#include "Quillbeam/engine/settings/Settings.h"
#include "Quillbeam/engine/settings/SettingsCatalogue.h"

namespace {

// Builds one auction tree in memory, saves it once as bytes and once as a file, and times saving
// and loading against those. Fill makes the tree, and the Fixture behind Shared holds it with both
// saved forms. The save benchmarks reuse that one list, while each load pass fills a new list and
// drops it with the timer paused. SaveFile writes to the path that the file loads read, so they
// share that file as well as the list.
constexpr int kGroups = 50;
constexpr int kAuctionsPerGroup = 200;

CShippingOption Option(float cost, const char* to, const char* service, const char* destination) {
    CShippingOption option;
    option.SetCost(cost);
    option.SetCurrency("US $");
    option.SetAvailableTo(to);
    option.SetService(service);
    option.SetDestinationType(destination);
    return option;
}

void Fill(CAuctionList& list) {
    for (int g = 0; g < kGroups; ++g) {
        const std::string name = "Group " + std::to_string(g);
        list.AddGroup("Root", name);
        CGroup* group = list.FindGroup(name);
        for (int i = 0; i < kAuctionsPerGroup; ++i) {
            auto item = std::make_shared<CEbayItemThread>();
            // The step of 1000 between groups exceeds the 200 auctions in each, so no number
            // repeats: group 3, auction 7 gives 110000003007, and the last is 110000049199.
            // Raising kAuctionsPerGroup above 1000 would make groups overlap.
            item->SetItemNumber(std::to_string(110000000000LL + g * 1000 + i));
            item->SetTitle("Vintage camera lens 50mm f/1.8 with caps, very good condition #" + std::to_string(i));
            item->SetStatusFlags(ITEM_FLAG_SNIPE_ENABLED | ITEM_FLAG_HAS_CURRENT_BID);
            item->SetMaxBid(125.5f);
            item->SetHighBidder("b***r");
            item->SetCurrency("US $");
            item->SetCurrentBid(87.25f);
            item->SetBidCount("12");
            // One auction in four carries a comment, 50 per group, so the data mixes filled and
            // empty fields.
            item->SetComments(i % 4 == 0 ? "check the seller's photos" : "");
            item->SetSeller("camera_shop_42");
            item->SetQuantity(1);
            item->SetMaxQuantity(1);
            item->SetShippingOptions({Option(9.5f, "United States", "Standard Shipping", "Domestic"),
                                      Option(24.0f, "Worldwide", "International Priority", "International")});
            item->SetSelectedShipping(0);
            group->AddLeaf(std::move(item));
        }
    }
}

struct Fixture {
    Fixture() {
        Fill(list);
        bytes = list.SaveAuctionData();
        // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer
        // to a literal.
        char folderTemplate[] = "/tmp/qb-datafile-bench-XXXXXX";
        folder = mkdtemp(folderTemplate);
        path = folder + "/auctions.qzb";
        list.SaveAuctionFile(path);
    }
    ~Fixture() {
        std::error_code ec;
        // The error_code overload reports failure without throwing; an exception leaving a
        // destructor would end the process.
        std::filesystem::remove_all(folder, ec);
    }
    CAuctionList list;
    std::string bytes;
    std::string folder;
    std::string path;
};

Fixture& Shared() {
    // Built on the first call and destroyed at normal exit, which removes the folder. Each
    // benchmark calls Shared before its loop, so the setup is never timed.
    static Fixture fixture;
    return fixture;
}

void BM_SaveToBytes(benchmark::State& state) {
    Fixture& f = Shared();
    for (auto _ : state) benchmark::DoNotOptimize(f.list.SaveAuctionData());
    state.counters["bytes"] = static_cast<double>(f.bytes.size());
}

// Temporary file, write, flush to disk, rename, flush the folder.
void BM_SaveFile(benchmark::State& state) {
    Fixture& f = Shared();
    for (auto _ : state) {
        // Set before each save, so that every pass starts with the list marked as changed,
        // whatever the previous save did to the mark.
        f.list.SetModified(true);
        if (!f.list.SaveAuctionFile(f.path)) state.SkipWithError(f.list.GetLastError().c_str());
    }
}

void BM_LoadFromBytes(benchmark::State& state) {
    Fixture& f = Shared();
    for (auto _ : state) {
        auto list = std::make_unique<CAuctionList>();
        if (!list->LoadAuctionData(f.bytes, "bench.qzb", false)) state.SkipWithError(list->GetLastError().c_str());
        state.PauseTiming();
        list.reset();  // deleting the tree is not part of the load
        state.ResumeTiming();
    }
}

void BM_LoadFile(benchmark::State& state) {
    Fixture& f = Shared();
    for (auto _ : state) {
        auto list = std::make_unique<CAuctionList>();
        if (!list->LoadAuctionFile(f.path, false)) state.SkipWithError(list->GetLastError().c_str());
        state.PauseTiming();
        list.reset();
        state.ResumeTiming();
    }
}

void BM_LoadFileWithDataFolder(benchmark::State& state) {
    Fixture& f = Shared();
    // The library may call this function several times while it settles the iteration count;
    // folders that already exist are not an error here.
    std::filesystem::create_directories(f.folder + "/Logs");
    std::filesystem::create_directories(f.folder + "/Thumbs");
    theSettings.SetString(Setting::StartDir, f.folder);
    for (auto _ : state) {
        auto list = std::make_unique<CAuctionList>();
        if (!list->LoadAuctionFile(f.path, false)) state.SkipWithError(list->GetLastError().c_str());
        state.PauseTiming();
        list.reset();
        state.ResumeTiming();
    }
    // The setting outlives this function, so it is set back for whatever runs next in the process.
    theSettings.SetString(Setting::StartDir, "");
}

}  // namespace

// Any benchmark can run alone through a filter, because the fixture writes the file itself and
// does not depend on BM_SaveFile.
BENCHMARK(BM_SaveToBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadFromBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadFileWithDataFolder)->Unit(benchmark::kMillisecond);
