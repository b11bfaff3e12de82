// A fixture for running auction workers end to end against the loopback auction site: the site,
// a signed-in session in the process-wide cookie store, the settings the workers read, a test
// owner, and a manual clock that both the workers and the site read.
//
// Time: the manual clock stands still unless a test moves it. Jump() moves only the wall time,
// so response times stay 0 and the bidding period stays 1 second (the benchmark is filled with
// zero samples): with AllowBids "3" the bidding time is 3 seconds and the switch to the maximum
// bid comes at 2 seconds left. The workers' own waits run on real time.
//
// Every bound on a wait (WaitUntil, the settle waits, stopping the workers) grows with the test
// time scale (qbtest::Scaled), so the sanitizer builds wait longer before they fail.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Quillbeam/engine/auction/EbayItemThread.h"
#include "Quillbeam/engine/auction/NetworkBenchmark.h"
#include "Quillbeam/engine/settings/Settings.h"
#include "Quillbeam/engine/settings/SettingsCatalogue.h"
#include "platform/core/Clock.h"
#include "platform/core/HttpClient.h"
#include "tests/fakesite/FakeSite.h"
#include "tests/support/LoopbackHttp.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestOwner.h"
#include "tests/support/TimeScale.h"

namespace qbtest {

inline constexpr const char* kUser = "testbuyer";

// A test owner whose message boxes answer from a script and are recorded.
class WorkerTestOwner : public TestOwner {
public:
    struct Box {
        std::string text;
        std::string caption;
        uint32_t style = 0;
    };

    void SetBoxAnswer(int32_t answer) {
        std::lock_guard lk(m_boxMutex);
        m_boxAnswer = answer;
    }
    std::vector<Box> Boxes() const {
        std::lock_guard lk(m_boxMutex);
        return m_boxes;
    }
    int32_t ShowMessageBox(const std::string& text, const std::string& caption, uint32_t style) override {
        std::lock_guard lk(m_boxMutex);
        m_boxes.push_back({text, caption, style});
        return m_boxAnswer;
    }

private:
    mutable std::mutex m_boxMutex;
    int32_t m_boxAnswer = IDNO;
    std::vector<Box> m_boxes;
};

class AuctionWorkerTest : public ::testing::Test {
protected:
    using WallTime = platform::WallTime;
    using Endpoint = fakesite::Endpoint;

    // Tests that need the real clock say so before SetUp.
    explicit AuctionWorkerTest(bool manualClock = true) {
        if (manualClock) scopedClock.emplace(clock);
    }

    void SetUp() override {
        ResetEngineState();
        ASSERT_EQ(::mkdir((dir.path() + "/Logs").c_str(), 0700), 0);
        ASSERT_EQ(::mkdir((dir.path() + "/Thumbs").c_str(), 0700), 0);
        theSettings.SetString(Setting::StartDir, dir.path());
        theSettings.SetString(Setting::Location, "US");
        theSettings.SetString(Setting::eBayID, kUser);
        theSettings.SetString(Setting::AllowBids, "3");
        theSettings.SetString(Setting::IncrementalBidding, "0");
        for (int i = 0; i < CNetworkBenchmark::kMaxSamples; ++i) CNetworkBenchmark::AddReponseTime(0);

        ASSERT_TRUE(site.Start()) << site.LastError();
        profileEnv.emplace("QUILLBEAM_SITE_PROFILE", site.ProfilePath());
        SignIn();
        owner.SetSignedIn(true);
        owner.SetAdultSignedIn(false);
        start = site.Now();
    }

    void TearDown() override {
        for (auto& worker : workers) EXPECT_TRUE(worker->StopThread(ScaledCount(50))) << "a worker did not stop";
        workers.clear();
        profileEnv.reset();
        site.Stop();
        ResetEngineState();
    }

    // A session of the test user (also for adult items when `adult`) in the cookie store.
    void SignIn(bool adult = false) {
        const std::string sid = site.CreateSession(kUser, adult);
        ASSERT_TRUE(CHttpClientT::SetCookie("127.0.0.1\tFALSE\t/\tFALSE\t0\tsid\t" + sid));
    }

    // A worker for `item`, armed with the maximum bid (0 for none) and started.
    std::shared_ptr<CEbayItemThread> StartWorker(const std::string& item, int64_t maxBidCents, bool enabled = true,
                                                 int32_t maxQuantity = 1) {
        auto worker = MakeWorker(item, maxBidCents, enabled, maxQuantity);
        worker->StartThread();
        return worker;
    }
    std::shared_ptr<CEbayItemThread> MakeWorker(const std::string& item, int64_t maxBidCents, bool enabled = true,
                                                int32_t maxQuantity = 1) {
        auto worker = std::make_shared<CEbayItemThread>();
        EXPECT_TRUE(worker->SetItemNumber(item));
        worker->SetMaxBidCents(maxBidCents);
        worker->SetMaxQuantity(maxQuantity);
        worker->SetSnipeEnabled(enabled);
        worker->SetOwner(&owner);
        workers.push_back(worker);
        return worker;
    }

    // An auction of the usual shape (current 12.50, three bids, a rival whose maximum is 18.00)
    // that ends `left` after the start.
    fakesite::Auction PutAuction(const std::string& item, std::chrono::milliseconds left,
                                 const std::function<void(fakesite::Auction&)>& change = {}) {
        fakesite::Auction a = fakesite::MakeAuction(item, start, left);
        a.descriptionBytes = 500;
        if (change) change(a);
        site.PutAuction(a);
        return a;
    }
    WallTime EndOf(const std::string& item) const { return site.GetAuction(item).endTime; }

    // Moves the wall time only (response times stay 0).
    void Jump(WallTime to) { clock.SetNow(to); }

    static bool WaitUntil(const std::function<bool()>& done,
                          std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
        const auto deadline = std::chrono::steady_clock::now() + Scaled(timeout);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // Waits until `busy` is false and neither the site's request log nor `messageCount` has
    // changed for `quiet`; false when that does not happen within `bound`. Both grow with the
    // test time scale: a slow build may take longer than `quiet` to begin what it was asked.
    bool WaitForQuiet(const std::function<size_t()>& messageCount, const std::function<bool()>& busy,
                      std::chrono::milliseconds quiet, std::chrono::milliseconds bound) {
        const auto deadline = std::chrono::steady_clock::now() + Scaled(bound);
        size_t requests = site.Requests().size();
        size_t messages = messageCount();
        auto since = std::chrono::steady_clock::now();
        const std::chrono::milliseconds quietFor = Scaled(quiet);
        while (std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const size_t r = site.Requests().size();
            const size_t m = messageCount();
            if (r != requests || m != messages || busy()) {
                requests = r;
                messages = m;
                since = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - since >= quietFor) {
                return true;
            }
        }
        return false;
    }

    // Waits until the worker's operations have ended: its status is back to running and neither
    // the site nor the owner has seen anything new for a while (longer than an idle tick).
    void Settle(const CEbayItemThread& worker, std::chrono::milliseconds quiet = std::chrono::milliseconds(350)) {
        if (!WaitForQuiet([&] { return owner.Messages().size(); },
                          [&] { return worker.GetActivityStatus() != THREAD_STATUS_RUNNING; }, quiet,
                          std::chrono::seconds(5)))
            ADD_FAILURE() << "the worker did not settle";
    }

    // The first refresh (with the bid form while the user is not the high bidder) has ended.
    void WaitForFirstRefresh(CEbayItemThread& worker) {
        ASSERT_TRUE(WaitUntil([&] { return worker.IsRefreshedOnce(); })) << "no first refresh";
        Settle(worker);
    }

    std::vector<fakesite::RecordedRequest> Commits() const { return site.Requests(Endpoint::BidCommit); }
    size_t Count(Endpoint endpoint) const { return site.CountRequests(endpoint); }

    std::optional<fakesite::RecordedRequest> WaitForCommit(
        size_t n = 1, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::optional<fakesite::RecordedRequest> found;
        WaitUntil(
            [&] {
                const auto commits = Commits();
                if (commits.size() < n) return false;
                found = commits[n - 1];
                return true;
            },
            timeout);
        return found;
    }

    // The worker's log file as it stands.
    static std::string LogText(CEbayItemThread& worker) {
        std::ifstream in(worker.GetLogFile().GetPath(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // How often `line` stands in the worker's log.
    static size_t LogCount(CEbayItemThread& worker, const std::string& line) {
        const std::string text = LogText(worker);
        size_t n = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size())) ++n;
        return n;
    }

    static bool FirstRefreshLockIsFree() {
        if (!g_FirstRefreshMutex.try_lock()) return false;
        g_FirstRefreshMutex.unlock();
        return true;
    }

    platform::ManualClock clock;
    std::optional<platform::ScopedClock> scopedClock;
    TempDir dir;
    fakesite::FakeSite site;
    std::optional<ScopedEnv> profileEnv;
    WorkerTestOwner owner;
    WallTime start{};
    std::vector<std::shared_ptr<CEbayItemThread>> workers;
};

}  // namespace qbtest
