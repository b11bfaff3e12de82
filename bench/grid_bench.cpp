// The auction grid with 1,000 auctions in 50 groups, on the GUI thread (offscreen, shown):
//  - TickPass: one pass of both 200-millisecond timers (the main tick and the status icons), the
//    clock 200 ms further each time, as while the program runs (goal: under 5 ms);
//  - TickPassWithPaint: the same, then the event loop repaints what changed;
//  - FullRebuild: every row rewritten from its auction's snapshot (UWM_GRID_ITEM_CHANGED with
//    lParam 0) (goal: under 100 ms);
//  - RowsFromTree: the grid emptied and its rows made again from the tree as a load makes them,
//    then every row rewritten (goal: under 100 ms).
//
//   QT_QPA_PLATFORM=offscreen build/release/bench/grid_bench
#include <benchmark/benchmark.h>

#include <QApplication>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Quillbeam/engine/auction/EbayItemThread.h"
#include "Quillbeam/engine/list/AuctionList.h"
#include "Quillbeam/engine/settings/Settings.h"
#include "Quillbeam/ui/grid/EbayItemGrid.h"
#include "platform/core/Clock.h"

namespace {

using namespace std::chrono_literals;

constexpr int kGroups = 50;
constexpr int kPerGroup = 20;

struct GridWorld {
    platform::ManualClock clock;
    platform::ScopedClock clockGuard{clock};
    CAuctionList list;
    std::unique_ptr<CEbayItemGrid> grid = std::make_unique<CEbayItemGrid>();

    GridWorld() {
        const char* colours[] = {
            "ColorWinningBackground", "ColorWinningFont", "ColorWonBackground",         "ColorWonFont",
            "ColorLosingBackground",  "ColorLosingFont",  "ColorLostBackground",        "ColorLostFont",
            "ColorNeutralBackground", "ColorNeutralFont", "ColorNeutralOverBackground", "ColorNeutralOverFont"};
        for (int i = 0; i < 12; ++i) theSettings.SetInt(colours[i], 0x102030 * (i + 1));
        theSettings.SetInt("CountdownSeconds", 10);
        theSettings.SetInt("ShowSeparators", 1);
        grid->SetAuctionList(&list);
        grid->SetTreeUserData(&list);
        grid->ApplyShowSeparatorsSetting();
        list.SetTreeCallback(GridTreeCallback, grid.get());
        long long number = 120000000000LL;
        for (int g = 0; g < kGroups; ++g) {
            const std::string name = "Group " + std::to_string(g);
            list.AddGroup("Root", name);
            CGroup* group = list.FindGroup(name);
            if (g % 5 == 0) group->SetAllowedWins(3);
            for (int i = 0; i < kPerGroup; ++i) {
                auto item = std::make_shared<CEbayItemThread>();
                item->SetItemNumber(std::to_string(++number));
                item->SetTitle("A reasonably long auction title number " + std::to_string(number) + " 100%%");
                item->SetCurrency("$");
                item->SetCurrentBidCents(1000 + i * 137);
                item->SetBidCount(std::to_string(i));
                item->SetQuantity(1 + i % 3);
                item->SetMaxBidCents(i % 4 == 0 ? 0 : 5000);
                item->SetSeller("seller_" + std::to_string(i));
                item->SetHighBidder("bidder_" + std::to_string(i % 7));
                CShippingOption option;
                option.SetCost(4.5f);
                option.SetCurrency("$");
                option.SetService("Standard");
                item->SetShippingOptions({option, option});
                item->SetSelectedShipping(0);
                // Ends spread from seconds to days away: some rows change text every second.
                item->SetEndTime(clock.Now() + std::chrono::seconds(5 + (g * kPerGroup + i) * 173));
                uint32_t flags = ITEM_FLAG_HAS_CURRENT_BID;
                if (i % 2 == 0) flags |= ITEM_FLAG_SNIPE_ENABLED;
                if (i % 5 == 1) flags |= ITEM_FLAG_WINNING;
                if (i % 5 == 2) flags |= ITEM_FLAG_LOSING;
                item->SetFlags(flags);
                for (int m = 0; m < i % 3; ++m) item->GetMessageLog().Add(CBalloonLog("t", "x", 1));
                group->AddLeaf(std::move(item));
            }
        }
        grid->RewriteAllRows();
        grid->resize(1400, 900);
        grid->show();
        QApplication::processEvents();
    }
    ~GridWorld() {
        grid.reset();
        list.Reset();
    }
};

GridWorld& World() {
    static GridWorld* world = new GridWorld;  // lives until the process ends
    return *world;
}

void TickPass(benchmark::State& state) {
    GridWorld& w = World();
    for (auto _ : state) {
        w.clock.Advance(200ms);
        w.grid->OnTickTimer();
        w.grid->AnimateStatusIcons();
    }
    state.counters["rows"] = w.grid->GetRowCount() - 1;
}
BENCHMARK(TickPass)->Unit(benchmark::kMillisecond);

void TickPassWithPaint(benchmark::State& state) {
    GridWorld& w = World();
    for (auto _ : state) {
        w.clock.Advance(200ms);
        w.grid->OnTickTimer();
        w.grid->AnimateStatusIcons();
        QApplication::processEvents();
    }
}
BENCHMARK(TickPassWithPaint)->Unit(benchmark::kMillisecond);

void FullRebuild(benchmark::State& state) {
    GridWorld& w = World();
    for (auto _ : state) w.grid->OnGridItemChanged(0, 0);
}
BENCHMARK(FullRebuild)->Unit(benchmark::kMillisecond);

// Replays the tree's events as a data-file load reports them: each group joins before its
// children and auctions.
void Replay(CTreeNode& node, CEbayItemGrid& grid) {
    for (int c = 0; node.GetChild(c) != nullptr; ++c) {
        CTreeNode* child = node.GetChild(c);
        TreeNodeObject o;
        o.child = child;
        GridTreeCallback(&node, o, &grid, TreeNodeEvent::ChildAdded);
        Replay(*child, grid);
    }
    for (int i = 0; node.GetLeaf(i) != nullptr; ++i) {
        TreeNodeObject o;
        o.leaf = node.GetLeaf(i);
        o.leafId = o.leaf->GetAuctionId();
        GridTreeCallback(&node, o, &grid, TreeNodeEvent::LeafAdded);
    }
}

void RowsFromTree(benchmark::State& state) {
    GridWorld& w = World();
    for (auto _ : state) {
        w.grid->SetupColumns();  // empties the grid
        Replay(*w.list.GetRoot(), *w.grid);
        w.grid->RewriteAllRows();
        state.PauseTiming();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["rows"] = w.grid->GetRowCount() - 1;
}
BENCHMARK(RowsFromTree)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
