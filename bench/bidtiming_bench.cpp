// Bid timing: how late after its bidding moment the site receives an auction worker's commit.
//
// Two runs on the loopback site, real clock, every auction ending on a whole second as auction
// ends are:
// - 20 armed auctions (QB_BIDTIMING_AUCTIONS for another count) ending one second apart from
//   8 seconds after the start, so the run takes about half a minute;
// - 200 armed auctions that all end in the same second, 12 seconds after the start: they all
//   refresh and commit within the same few milliseconds.
// The site serves every connection on a thread of its own and listens with a deep backlog, so
// that it is not the bottleneck. The workers are started spread over 200 milliseconds (their
// ticks used to follow their start). Every worker holds a maximum bid above the rival's and bids
// it (no incremental bidding) once its bidding time has come.
//
// The bidding moment is the worker's own: an automatic bid goes out at the first idle tick on
// which the seconds left, by the end time the worker read from the item page and rounded to the
// nearest second, are no more than the bidding time T (ceil(AllowBids x BP), here 3 seconds);
// so the moment is the worker's end time minus T minus half a second. The end time and T are
// taken while the commit is at the site (the worker waits for the answer then and cannot change
// them); the arrival is the site's request-log timestamp. Reported: the median and the worst
// delay in milliseconds over all auctions (goal: worst under 5 ms with 20 auctions a second
// apart, under 250 ms with 200 in the same second), the
// smallest margin left before the real end, and the number of auctions that got exactly one
// accepted commit; a table on the standard error stream shows each auction's delay and its two
// parts (up to the refresh that precedes the commit, and from there to the commit). An auction
// without exactly one accepted commit fails the run.
//
// The end time read from a page is the request's start in whole seconds plus the whole seconds
// the page shows, so a reading mostly falls a second short of the real end (two when the request
// crosses a whole second on its way); one sent and answered within the millisecond of a whole
// second reads the end exactly. The bid's own refresh reads the end again, and when that reading
// differs from the one the worker acted on, the moment above moves with it by a whole second. So
// the table also shows, for the refresh before the commit, the bidding time as it arrived, how far
// its reading moved the end, and the delay from the moment the worker held as it sent that
// refresh (worst_own_moment_ms): a delay of about a second with an end moved by a second is the
// measure's, not the worker's.
//
//   build/<dir>/bench/bidtiming_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/AuctionBenchSupport.h"
#include "tests/fakesite/FakeSite.h"
#include "tests/support/TestOwner.h"

namespace {

using namespace std::chrono_literals;
using platform::WallTime;

constexpr int64_t kMaxBidCents = 2500;  // above the rival's 18.00: the commit is accepted
// The goals for the worst delay: of the staggered run, and of the run that ends together.
constexpr double kStaggeredGoalMs = 5.0;
constexpr double kTogetherGoalMs = 250.0;

// What the site saw of one refresh or commit, and the worker's view at that moment.
struct WorkerView {
    std::string item;
    WallTime workerEnd{};
    int biddingTime = 0;
    bool workerKnown = false;
    bool commit = false;
};

struct AuctionResult {
    std::string item;
    WallTime siteEnd{};
    int commits = 0;
    int accepted = 0;
    double delayMs = 0;
    double marginMs = 0;         // real end minus the commit's arrival
    double refreshMs = 0;        // from the bidding moment to the arrival of the refresh before the commit
    double parseMs = 0;          // from that refresh to the commit
    int refreshBiddingTime = 0;  // the bidding time as that refresh arrived
    int commitBiddingTime = 0;   // and as the commit arrived
    double endMovedMs = 0;       // the worker's end time as the commit arrived minus as that refresh arrived
    double ownDelayMs = 0;       // the delay from the moment by the end and bidding time held at that refresh
    std::string problem;
};

double Milliseconds(std::chrono::duration<double, std::milli> d) { return d.count(); }

// Arguments: the number of auctions, the milliseconds between their ends, the seconds from the
// start to the first end.
void BM_BidTiming(benchmark::State& state) {
    const auto stagger = std::chrono::milliseconds(state.range(1));
    const int count = stagger.count() > 0
                          ? static_cast<int>(qbbench::EnvNumber("QB_BIDTIMING_AUCTIONS", state.range(0)))
                          : static_cast<int>(state.range(0));
    const auto firstEndAfter = std::chrono::seconds(state.range(2));
    for (auto _ : state) {
        qbbench::ConfigureProcessMemory();
        qbbench::BenchFolder folder;
        if (!folder.ok()) {
            state.SkipWithError("no temporary folder");
            return;
        }
        qbbench::ConfigureWorkers(folder);
        // A server thread for every connection the workers may hold at once, and a listen
        // backlog deep enough for all of them to connect in the same moment.
        fakesite::Options options;
        options.threads = static_cast<std::size_t>(count) * 2 + 16;
        fakesite::FakeSite site(options);
        if (!site.Start()) {
            state.SkipWithError(("the fake site did not start: " + site.LastError()).c_str());
            return;
        }
        ::setenv("QUILLBEAM_SITE_PROFILE", site.ProfilePath().c_str(), 1);
        if (!qbbench::UseSession(site.CreateSession(qbbench::kUser))) {
            state.SkipWithError("the session cookie was refused");
            return;
        }
        qbtest::TestOwner owner;
        owner.SetSignedIn(true);

        // Auctions end on whole seconds, one second apart.
        const WallTime now = site.Now();
        const WallTime firstEnd = std::chrono::ceil<std::chrono::seconds>(now) + firstEndAfter;
        std::map<std::string, std::shared_ptr<CEbayItemThread>> workers;
        std::vector<std::string> items;
        for (int i = 0; i < count; ++i) {
            const std::string item = std::to_string(130000000001LL + i);
            fakesite::Auction a = fakesite::MakeAuction(item, now, 0ms);
            a.endTime = firstEnd + i * stagger;
            site.PutAuction(a);
            auto worker = qbbench::MakeArmedWorker(item, kMaxBidCents, &owner);
            if (!worker) {
                state.SkipWithError("an item number was refused");
                return;
            }
            workers[item] = worker;
            items.push_back(item);
        }

        // The worker's end time and bidding time while its refresh or commit is at the site (an
        // end or bidding time that moved between the two moves the moment the delay is measured
        // from). The map of workers is not changed while the site runs.
        std::mutex viewsMutex;
        std::map<uint64_t, WorkerView> views;
        const auto noteView = [&](const fakesite::RecordedRequest& r) -> std::optional<fakesite::CustomAnswer> {
            WorkerView v;
            v.item = r.Param("item");
            v.commit = r.endpoint == fakesite::Endpoint::BidCommit;
            auto it = workers.find(v.item);
            if (it != workers.end()) {
                v.workerEnd = it->second->GetEndTime();
                v.biddingTime = CEbayItemThread::GetBiddingTime();
                v.workerKnown = true;
            }
            std::lock_guard lock(viewsMutex);
            views[r.sequence] = v;
            return std::nullopt;
        };
        site.AddOverride(fakesite::Endpoint::BidCommit, noteView);
        site.AddOverride(fakesite::Endpoint::ItemPage, noteView);

        // Started spread over 200 ms, as workers that have run for a while are out of step.
        const auto startAt = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i) {
            std::this_thread::sleep_until(startAt + i * std::chrono::microseconds(200'000 / count));
            workers[items[static_cast<size_t>(i)]]->StartThread();
        }

        // Until every auction has ended and the last commits have had time to arrive.
        WallTime lastEnd = firstEnd;
        for (const std::string& item : items) lastEnd = std::max(lastEnd, site.GetAuction(item).endTime);
        while (site.Now() < lastEnd + 1500ms) std::this_thread::sleep_for(50ms);
        for (auto& entry : workers) entry.second->StopThread(50);

        std::vector<AuctionResult> results;
        std::map<std::string, size_t> index;
        for (const std::string& item : items) {
            index[item] = results.size();
            AuctionResult r;
            r.item = item;
            r.siteEnd = site.GetAuction(item).endTime;
            results.push_back(r);
        }
        std::map<uint64_t, WorkerView> seen;
        {
            std::lock_guard lock(viewsMutex);
            seen = views;
        }
        const std::vector<fakesite::RecordedRequest> pages = site.Requests(fakesite::Endpoint::ItemPage);
        for (const fakesite::RecordedRequest& c : site.Requests(fakesite::Endpoint::BidCommit)) {
            auto at = index.find(c.Param("item"));
            if (at == index.end()) continue;
            AuctionResult& r = results[at->second];
            ++r.commits;
            if (r.commits > 1) continue;
            auto view = seen.find(c.sequence);
            if (view == seen.end() || !view->second.workerKnown) {
                r.problem = "the commit was not seen with its worker";
                continue;
            }
            const WallTime moment = view->second.workerEnd - std::chrono::seconds(view->second.biddingTime) - 500ms;
            r.delayMs = Milliseconds(c.wallTime - moment);
            r.marginMs = Milliseconds(r.siteEnd - c.wallTime);
            r.commitBiddingTime = view->second.biddingTime;
            // The refresh that preceded the commit, and the worker's view as it arrived.
            const fakesite::RecordedRequest* refresh = nullptr;
            for (const fakesite::RecordedRequest& page : pages)
                if (page.sequence < c.sequence && page.Param("item") == r.item) refresh = &page;
            const auto held = refresh ? seen.find(refresh->sequence) : seen.end();
            if (held == seen.end() || !held->second.workerKnown) continue;
            r.refreshMs = Milliseconds(refresh->wallTime - moment);
            r.parseMs = Milliseconds(c.wallTime - refresh->wallTime);
            r.refreshBiddingTime = held->second.biddingTime;
            r.endMovedMs = Milliseconds(view->second.workerEnd - held->second.workerEnd);
            const WallTime heldMoment = held->second.workerEnd - std::chrono::seconds(held->second.biddingTime) - 500ms;
            r.ownDelayMs = Milliseconds(c.wallTime - heldMoment);
        }
        const size_t submissionErrors = owner.Count(UWM_BID_SUBMISSION_ERROR);
        const size_t parseErrors = owner.Count(UWM_PARSE_ERROR);

        // The bidding time follows the response times: under load it moves during the run, and
        // the delays are measured against moments that moved with it.
        int minBiddingTime = 1 << 30;
        int maxBiddingTime = 0;
        for (const auto& entry : seen)
            if (entry.second.commit && entry.second.workerKnown) {
                minBiddingTime = std::min(minBiddingTime, entry.second.biddingTime);
                maxBiddingTime = std::max(maxBiddingTime, entry.second.biddingTime);
            }
        std::vector<double> delays;
        double worstOwn = 0;
        double minMargin = 1e9;
        int good = 0;
        for (AuctionResult& r : results) {
            r.accepted = workers[r.item]->GetSuccessfulBids();
            if (r.problem.empty() && r.commits != 1)
                r.problem = std::to_string(r.commits) + " commits";
            else if (r.problem.empty() && r.accepted != 1)
                r.problem = "the commit was not accepted";
            if (!r.problem.empty()) continue;
            ++good;
            delays.push_back(r.delayMs);
            worstOwn = std::max(worstOwn, r.ownDelayMs);
            minMargin = std::min(minMargin, r.marginMs);
        }
        std::sort(delays.begin(), delays.end());
        const double median = delays.empty()      ? 0
                              : delays.size() % 2 ? delays[delays.size() / 2]
                                                  : (delays[delays.size() / 2 - 1] + delays[delays.size() / 2]) / 2;
        const double worst = delays.empty() ? 0 : delays.back();

        // Per auction: the delay, and its two parts (moment to the refresh that precedes the
        // commit, that refresh to the commit); the bidding time as each arrived, how far that
        // refresh moved the worker's end time, and the delay from the moment the worker held as
        // it sent that refresh. A delay of about a second whose refresh moved the end by a second
        // was measured from a moment that moved after the worker had acted on its own.
        std::fprintf(stderr,
                     "item          delay ms  (to refresh  to commit)  margin before end ms  commits  T refresh commit"
                     "  end moved ms  own delay ms\n");
        for (const AuctionResult& r : results)
            std::fprintf(stderr, "%s  %8.1f  (%10.1f  %9.1f)  %20.1f  %7d  %9d %6d  %12.1f  %12.1f  %s\n",
                         r.item.c_str(), r.delayMs, r.refreshMs, r.parseMs, r.marginMs, r.commits, r.refreshBiddingTime,
                         r.commitBiddingTime, r.endMovedMs, r.ownDelayMs, r.problem.c_str());

        state.counters["auctions"] = static_cast<double>(count);
        state.counters["one_commit"] = good;
        state.counters["median_ms"] = median;
        state.counters["worst_ms"] = worst;
        state.counters["worst_own_moment_ms"] = worstOwn;
        state.counters["min_margin_ms"] = delays.empty() ? 0 : minMargin;
        state.counters["bidding_time_min_s"] = seen.empty() ? 0 : minBiddingTime;
        state.counters["bidding_time_max_s"] = maxBiddingTime;
        state.counters["bid_errors"] = static_cast<double>(submissionErrors);
        state.counters["parse_errors"] = static_cast<double>(parseErrors);

        site.Stop();
        if (good != count) {
            std::fprintf(stderr, "FAILED: %d of %d auctions did not get exactly one accepted commit\n", count - good,
                         count);
            state.SkipWithError(("FAILED: " + std::to_string(count - good) + " of " + std::to_string(count) +
                                 " auctions without exactly one accepted commit (see the table above)")
                                    .c_str());
            return;
        }
        const double goalMs = stagger.count() > 0 ? kStaggeredGoalMs : kTogetherGoalMs;
        if (worst >= goalMs)
            std::fprintf(stderr,
                         "GOAL MISSED: worst delay %.1f ms (goal: under %.0f ms; from the moment each worker "
                         "held as it sent the bid's refresh: %.1f ms)\n",
                         worst, goalMs, worstOwn);
    }
}

BENCHMARK(BM_BidTiming)
    ->ArgNames({"auctions", "stagger_ms", "first_end_s"})
    ->Args({20, 1000, 8})
    ->Args({200, 0, 12})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
