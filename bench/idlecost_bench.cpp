// Idle cost: what 1,000 armed auctions whose end is days away cost while they wait.
//
// The loopback site runs in a child process (forked before anything else starts), so that the
// figures are those of the workers alone. The workers are started, their first refresh (item
// page and bid form) is served, and then they tick idle for 30 seconds of wall time
// (QB_IDLECOST_SECONDS for a shorter or longer run; QB_IDLECOST_AUCTIONS for another count).
// Reported: the CPU time of the process per second of wall time over the idle period, in percent
// of one core (goal: under 1%), the wake-ups (context switches) per second, and the growth of the
// resident memory from before the auctions were created to the end of the idle period, per
// auction (goal: under 32 KB). The process makes the program's memory settings first
// (ConfigureProcessMemory). Before the first figure one auction of its own is refreshed and
// stopped, so that the one-time costs of the process (transfer library, site profile, page
// patterns) are not counted per auction.
//
// A second benchmark shows what the workers no longer pay on the machine at hand: as many plain
// threads that only wake every 200 milliseconds, as idle workers used to.
//
//   build/<dir>/bench/idlecost_bench
//   QB_IDLECOST_SECONDS=5 build/<dir>/bench/idlecost_bench
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/AuctionBenchSupport.h"
#include "tests/fakesite/FakeSite.h"

namespace {

using namespace std::chrono_literals;

constexpr long kDefaultAuctions = 1000;
constexpr long kDefaultSeconds = 30;
constexpr int64_t kMaxBidCents = 2500;
constexpr long long kFirstItem = 140000000001LL;  // the warm-up auction; the others follow

// The main dialog as far as idle workers need it: signed in, and a count of the error notices.
// (It keeps nothing per message, so that it adds no memory per auction to the figures.)
class IdleOwner : public IEngineOwner {
public:
    bool IsSignedIn() override { return true; }
    bool IsAdultSignedIn() override { return false; }
    bool IsSigninBusy() override { return false; }
    bool IsAdultSigninBusy() override { return false; }
    intptr_t SendMessage(uint32_t message, uintptr_t, intptr_t) override {
        if (message == UWM_PARSE_ERROR || message == UWM_BID_SUBMISSION_ERROR) ++errors;
        return 0;
    }
    void PostMessage(uint32_t, uintptr_t, intptr_t) override {}
    void PostGridMessage(uint32_t, uintptr_t, intptr_t) override {}

    std::atomic<int> errors{0};
};

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The site in a child process: `count` + 1 auctions that end three days (and a few seconds)
// from now, on whole seconds, and a session of the test user. Answers "<profile>\n<sid>\n" on
// `answer`, then serves until `control` is closed.
[[noreturn]] void RunSiteChild(long count, int answer, int control) {
    fakesite::Options options;
    options.threads = 128;
    fakesite::FakeSite site(options);
    if (!site.Start()) {
        WriteAll(answer, "ERROR " + site.LastError() + "\n");
        ::_exit(1);
    }
    const platform::WallTime end = std::chrono::ceil<std::chrono::seconds>(site.Now()) + 72h;
    for (long i = 0; i <= count; ++i) {
        fakesite::Auction a = fakesite::MakeAuction(std::to_string(kFirstItem + i), site.Now(), 0ms);
        a.endTime = end + std::chrono::seconds(i % 600);
        site.PutAuction(a);
    }
    const std::string sid = site.CreateSession(qbbench::kUser);
    WriteAll(answer, site.ProfilePath() + "\n" + sid + "\n");
    ::close(answer);
    char byte = 0;
    while (::read(control, &byte, 1) > 0) {
    }
    site.Stop();
    ::_exit(0);
}

struct SiteChild {
    pid_t pid = -1;
    int control = -1;  // closing it ends the child
    std::string profile;
    std::string sid;
    std::string error;

    bool Start(long count) {
        int answerPipe[2];
        int controlPipe[2];
        if (::pipe(answerPipe) != 0) return Fail("no pipe");
        if (::pipe(controlPipe) != 0) return Fail("no pipe");
        std::fflush(nullptr);
        pid = ::fork();
        if (pid < 0) return Fail("no child process");
        if (pid == 0) {
            ::close(answerPipe[0]);
            ::close(controlPipe[1]);
            RunSiteChild(count, answerPipe[1], controlPipe[0]);
        }
        ::close(answerPipe[1]);
        ::close(controlPipe[0]);
        control = controlPipe[1];
        std::string text;
        char buffer[512];
        for (;;) {
            const ssize_t n = ::read(answerPipe[0], buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, static_cast<size_t>(n));
        }
        ::close(answerPipe[0]);
        const size_t line = text.find('\n');
        if (line == std::string::npos || text.rfind("ERROR", 0) == 0) return Fail("the site did not start: " + text);
        profile = text.substr(0, line);
        sid = text.substr(line + 1);
        while (!sid.empty() && sid.back() == '\n') sid.pop_back();
        return !sid.empty() || Fail("the site gave no session");
    }
    void Stop() {
        if (control >= 0) ::close(control);
        control = -1;
        if (pid > 0) {
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
        pid = -1;
    }
    ~SiteChild() { Stop(); }

    bool Fail(const std::string& text) {
        error = text;
        return false;
    }
};

// Where the process's resident memory is, by kind of mapping (/proc/self/smaps): thread stacks
// (the default 8 MiB mappings), the allocator's main heap and its other arenas (64 MiB-aligned
// anonymous mappings), other anonymous memory, files. And the allocator's own count of the
// memory it holds free.
void PrintResidentBreakdown(long auctions) {
    std::ifstream smaps("/proc/self/smaps");
    std::map<std::string, std::pair<long long, int>> kinds;  // kind -> resident KB, mappings
    std::string line;
    std::string kind;
    while (std::getline(smaps, line)) {
        unsigned long long from = 0;
        unsigned long long to = 0;
        char perms[8] = {};
        char name[512] = {};
        if (std::sscanf(line.c_str(), "%llx-%llx %7s %*s %*s %*s %511[^\n]", &from, &to, perms, name) >= 3 &&
            line.find(':') > line.find(' ')) {
            const unsigned long long size = to - from;
            const std::string path = name;
            if (path == "[heap]")
                kind = "main heap";
            else if (path == "[stack]")
                kind = "main stack";
            else if (!path.empty())
                kind = path[0] == '/' ? "files" : path;
            else if (size == 8ull << 20)
                kind = "thread stacks";
            else if (from % (64ull << 20) == 0)
                kind = "allocator arenas";
            else
                kind = "other anonymous";
            ++kinds[kind].second;
        } else if (line.rfind("Rss:", 0) == 0 && !kind.empty()) {
            kinds[kind].first += std::atoll(line.c_str() + 4);
        }
    }
    std::fprintf(stderr, "resident memory by kind (KB per auction, mappings):\n");
    for (const auto& [name, value] : kinds)
        if (value.first > 0)
            std::fprintf(stderr, "  %-20s %8.1f  (%d)\n", name.c_str(), static_cast<double>(value.first) / auctions,
                         value.second);
    const struct mallinfo2 info = mallinfo2();
    std::fprintf(stderr, "allocator: %.1f KB per auction in use, %.1f KB per auction held free, %zu bytes mapped\n",
                 static_cast<double>(info.uordblks) / 1024.0 / auctions,
                 static_cast<double>(info.fordblks) / 1024.0 / auctions, info.hblkhd);
}

double CpuSeconds(const rusage& u) {
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Waits (real time) until every worker has completed its first refresh and is back at rest.
bool WaitForFirstRefreshes(const std::vector<std::shared_ptr<CEbayItemThread>>& workers, std::chrono::seconds timeout,
                           size_t& refreshed) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        refreshed = 0;
        for (const auto& w : workers)
            if (w->IsRefreshedOnce() && w->GetActivityStatus() == THREAD_STATUS_RUNNING) ++refreshed;
        if (refreshed == workers.size()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(100ms);
    }
}

void StopAll(std::vector<std::shared_ptr<CEbayItemThread>>& workers) {
    for (auto& w : workers) w->StopThread(0);
    for (auto& w : workers) w->StopThread(50);
    workers.clear();
}

void BM_IdleCost(benchmark::State& state) {
    const long count = qbbench::EnvNumber("QB_IDLECOST_AUCTIONS", kDefaultAuctions);
    const long seconds = qbbench::EnvNumber("QB_IDLECOST_SECONDS", kDefaultSeconds);
    for (auto _ : state) {
        qbbench::ConfigureProcessMemory();
        SiteChild child;
        if (!child.Start(count)) {
            state.SkipWithError(child.error.c_str());
            return;
        }
        qbbench::BenchFolder folder;
        if (!folder.ok()) {
            state.SkipWithError("no temporary folder");
            return;
        }
        qbbench::ConfigureWorkers(folder);
        ::setenv("QUILLBEAM_SITE_PROFILE", child.profile.c_str(), 1);
        if (!qbbench::UseSession(child.sid)) {
            state.SkipWithError("the session cookie was refused");
            return;
        }
        IdleOwner owner;

        // One auction refreshed and stopped first: the process's one-time costs.
        {
            std::vector<std::shared_ptr<CEbayItemThread>> warm{
                qbbench::MakeArmedWorker(std::to_string(kFirstItem), kMaxBidCents, &owner)};
            warm.front()->StartThread();
            size_t refreshed = 0;
            if (!WaitForFirstRefreshes(warm, 30s, refreshed)) {
                StopAll(warm);
                state.SkipWithError("the warm-up auction was not refreshed");
                return;
            }
            StopAll(warm);
        }
        std::this_thread::sleep_for(200ms);
        const int64_t rssBefore = qbbench::ResidentBytes();

        std::vector<std::shared_ptr<CEbayItemThread>> workers;
        workers.reserve(static_cast<size_t>(count));
        const auto setupStart = std::chrono::steady_clock::now();
        for (long i = 1; i <= count; ++i) {
            auto w = qbbench::MakeArmedWorker(std::to_string(kFirstItem + i), kMaxBidCents, &owner);
            if (!w) {
                state.SkipWithError("an item number was refused");
                return;
            }
            workers.push_back(w);
        }
        for (auto& w : workers) w->StartThread();
        size_t refreshed = 0;
        if (!WaitForFirstRefreshes(workers, 300s, refreshed)) {
            std::fprintf(stderr, "FAILED: %zu of %ld auctions completed their first refresh\n", refreshed, count);
            StopAll(workers);
            state.SkipWithError("not every auction completed its first refresh");
            return;
        }
        const double setupSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - setupStart).count();
        // Transfers over, connections closed by the site: only the idle ticks remain.
        std::this_thread::sleep_for(2s);

        rusage before{};
        rusage after{};
        ::getrusage(RUSAGE_SELF, &before);
        const auto wallStart = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        ::getrusage(RUSAGE_SELF, &after);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        const int64_t rssAfter = qbbench::ResidentBytes();

        PrintResidentBreakdown(count);
        size_t stillRefreshed = 0;
        for (const auto& w : workers)
            if (w->IsRefreshedOnce()) ++stillRefreshed;
        const double cpu = CpuSeconds(after) - CpuSeconds(before);
        const double switches =
            static_cast<double>((after.ru_nvcsw - before.ru_nvcsw) + (after.ru_nivcsw - before.ru_nivcsw));
        const double cpuPercent = 100.0 * cpu / wall;
        const double kbPerAuction = static_cast<double>(rssAfter - rssBefore) / 1024.0 / static_cast<double>(count);

        state.counters["auctions"] = static_cast<double>(count);
        state.counters["idle_s"] = wall;
        state.counters["setup_s"] = setupSeconds;
        state.counters["cpu_pct_core"] = cpuPercent;
        state.counters["switches_per_s"] = switches / wall;
        state.counters["kb_per_auction"] = kbPerAuction;
        state.counters["rss_before_mb"] = static_cast<double>(rssBefore) / (1024.0 * 1024.0);
        state.counters["rss_after_mb"] = static_cast<double>(rssAfter) / (1024.0 * 1024.0);
        state.counters["errors"] = owner.errors.load();

        StopAll(workers);
        child.Stop();
        if (owner.errors.load() != 0 || stillRefreshed != static_cast<size_t>(count)) {
            state.SkipWithError("error notices or lost refreshes during the run");
            return;
        }
        if (cpuPercent >= 1.0) std::fprintf(stderr, "GOAL MISSED: %.2f%% of one core (goal: under 1%%)\n", cpuPercent);
        if (kbPerAuction >= 32.0)
            std::fprintf(stderr, "GOAL MISSED: %.1f KB per auction (goal: under 32 KB)\n", kbPerAuction);
    }
}

BENCHMARK(BM_IdleCost)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// What an idle tick every 200 milliseconds costs on this machine: as many plain threads, each
// waking every 200 milliseconds from a timed wait on a condition variable and doing nothing else.
// Idle workers used to cost at least this much.
void BM_IdleWakeFloor(benchmark::State& state) {
    const long count = qbbench::EnvNumber("QB_IDLECOST_AUCTIONS", kDefaultAuctions);
    const long seconds = qbbench::EnvNumber("QB_IDLECOST_SECONDS", kDefaultSeconds);
    for (auto _ : state) {
        std::mutex mutex;
        bool stop = false;
        std::vector<std::thread> threads;
        std::vector<std::unique_ptr<std::condition_variable>> events;
        for (long i = 0; i < count; ++i) events.push_back(std::make_unique<std::condition_variable>());
        for (long i = 0; i < count; ++i)
            threads.emplace_back([&mutex, &stop, &event = *events[static_cast<size_t>(i)]] {
                std::unique_lock lock(mutex);
                while (!stop) event.wait_until(lock, std::chrono::steady_clock::now() + 200ms);
            });
        std::this_thread::sleep_for(1s);
        rusage before{};
        rusage after{};
        ::getrusage(RUSAGE_SELF, &before);
        const auto wallStart = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        ::getrusage(RUSAGE_SELF, &after);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        for (auto& e : events) e->notify_one();
        for (auto& t : threads) t.join();
        state.counters["threads"] = static_cast<double>(count);
        state.counters["cpu_pct_core"] = 100.0 * (CpuSeconds(after) - CpuSeconds(before)) / wall;
    }
}

BENCHMARK(BM_IdleWakeFloor)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
