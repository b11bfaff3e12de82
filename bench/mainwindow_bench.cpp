// The main window, whole, offscreen (a program with its own main, run by hand):
//   start-up   building the window, loading a data file of 10,000 auctions (every worker starts)
//              and showing it, until the shown window has been painted; goal under 2 s;
//   shutdown   SaveStateAndShutdown with 1,000 running workers: stop them all, save the data file
//              and the settings; goal under 3 s;
//   GUI stall  the longest time the GUI thread did not run its event loop while 200 armed
//              auctions on the loopback site, ending in the same second, were refreshed and bid
//              on with the window up; goal under 50 ms.
// With the start-up it shows what the GUI thread did meanwhile (its time on a CPU and its time
// ready to run but waiting for one, which a loaded machine makes long) and, as the floor that no
// start-up can go under, how long this machine takes to create as many bare threads, of the
// workers' stack size, that only wait. Each start-up begins once the threads of the one before
// have left.
// QB_MAINWINDOW_AUCTIONS (10000), QB_MAINWINDOW_WORKERS (1000) and QB_MAINWINDOW_BIDDERS (200)
// change the sizes; QB_MAINWINDOW_STALL_ONLY=1 runs the GUI stall alone. The GUI stall figure says
// how much of the longest gap the GUI thread spent on a CPU and how much it was ready to run but
// waited for one (a loaded machine); the rest it slept (a lock, a wait, the loop's own idle). QB_MAINWINDOW_TRACE=<ms> also lists every gap and every event
// handled on the GUI thread that took longer than that, with the event and its receiver.

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <pthread.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Quillbeam/engine/auction/EbayItemThread.h"
#include "Quillbeam/engine/list/AuctionList.h"
#include "Quillbeam/engine/settings/PasswordCodec.h"
#include "Quillbeam/engine/settings/Settings.h"
#include "Quillbeam/engine/settings/SettingsCatalogue.h"
#include "Quillbeam/ui/main/QuillbeamDlg.h"
#include "bench/AuctionBenchSupport.h"
#include "tests/fakesite/FakeSite.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestEnvironment.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The calling thread's CPU time, in ms.
double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// How long the calling thread has waited, ready to run, for a CPU, in ms (0 where the kernel
// does not say).
double ThreadRunQueueMs() {
    std::FILE* file = std::fopen("/proc/thread-self/schedstat", "r");
    if (!file) return 0;
    unsigned long long run = 0, wait = 0;
    const int read = std::fscanf(file, "%llu %llu", &run, &wait);
    std::fclose(file);
    return read == 2 ? double(wait) / 1e6 : 0;
}

// The process's thread count (Linux), -1 when unknown.
int ThreadCount() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
    return -1;
}

// Threads that ended stay in the process until the system has taken them apart; with thousands
// that takes a while and slows whatever starts meanwhile. Waits (up to a minute) until the count
// is back to `baseline`.
void WaitForThreadsToLeave(int baseline) {
    const auto start = Clock::now();
    while (ThreadCount() > baseline && Clock::now() - start < std::chrono::minutes(1))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Creates `count` bare threads with the workers' stack size, each waiting until released, and
// returns how long the creating took; then lets them go and waits until they have left.
double BareThreadsMs(int count) {
    const int baseline = ThreadCount();
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    struct Shared {
        std::mutex* mutex;
        std::condition_variable* released;
        bool* release;
    } shared{&mutex, &released, &release};
    auto body = [](void* p) -> void* {
        auto* s = static_cast<Shared*>(p);
        std::unique_lock lock(*s->mutex);
        s->released->wait(lock, [s] { return *s->release; });
        return nullptr;
    };
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attributes, CEbayItemThread::kWorkerStackBytes);
    const auto start = Clock::now();
    int made = 0;
    for (pthread_t t{}; made < count && pthread_create(&t, &attributes, body, &shared) == 0;) ++made;
    const double ms = MsSince(start);
    pthread_attr_destroy(&attributes);
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    released.notify_all();
    WaitForThreadsToLeave(baseline);
    if (made < count) std::printf("(only %d of %d bare threads could be created)\n", made, count);
    return ms;
}

// Lists the events of the GUI thread that took longer than the trace threshold (0: none).
class TracingApplication : public QApplication {
public:
    using QApplication::QApplication;
    double traceMs = 0;
    QElapsedTimer clock;

    bool notify(QObject* receiver, QEvent* event) override {
        if (traceMs <= 0 || m_depth > 0) return QApplication::notify(receiver, event);
        const int type = event->type();  // the event may be gone after it was handled
        const char* className = receiver->metaObject()->className();
        const QString name = receiver->objectName();
        const qint64 start = clock.elapsed();
        const double cpu = ThreadCpuMs();
        const double queued = ThreadRunQueueMs();
        ++m_depth;
        const bool result = QApplication::notify(receiver, event);
        --m_depth;
        const double took = double(clock.elapsed() - start);
        if (took > traceMs)
            std::printf("  event %d to %s \"%s\": %.0f ms (%.0f ms CPU, %.0f ms waiting for a CPU), ended at %.3f s\n",
                        type, className, qPrintable(name), took, ThreadCpuMs() - cpu, ThreadRunQueueMs() - queued,
                        double(clock.elapsed()) / 1000.0);
        return result;
    }

private:
    int m_depth = 0;
};

class SilentPrompts : public mainwnd::MainPrompts {
public:
    int32_t MessageBox(QWidget*, const std::string& text, const std::string&, uint32_t, bool*) override {
        std::fprintf(stderr, "message box: %s\n", text.c_str());
        return IDNO;
    }
    void RunSettingsSheet(QWidget*, ISettingsSheetOwner&, const QMetaObject*) override {}
    int RunModal(QDialog&) override { return 0; }
};

// A data folder and registry store of their own, with the settings the run needs.
struct Home {
    qbtest::TempDir dir;
    std::string data = dir.path() + "/data";
    std::string folder = data + "/Kestrelwick/Quillbeam";
    qbtest::ScopedEnv xdg{"XDG_DATA_HOME", data};
    qbtest::ScopedEnv registry{"QUILLBEAM_REGISTRY_DIR", dir.path() + "/registry"};

    void Store(const std::function<void()>& set) {
        std::filesystem::create_directories(folder + "/Logs");
        std::filesystem::create_directories(folder + "/Thumbs");
        theSettings.Clear();
        set();
        theSettings.SaveToRegistry(kSettingsKeyPath);
        theSettings.Clear();
    }
};

// `count` auctions in 50 groups that end in a day, not armed.
void WriteList(const std::string& path, int count) {
    CAuctionList list;
    for (int g = 0; g < 50; ++g) list.AddGroup("Root", "Group " + std::to_string(g));
    const auto end = std::chrono::system_clock::now() + std::chrono::hours(24);
    for (int i = 0; i < count; ++i) {
        auto item = std::make_shared<CEbayItemThread>();
        item->SetItemNumber(std::to_string(110000000000LL + i));
        item->SetTitle("Auction number " + std::to_string(i));
        item->SetEndTime(std::chrono::time_point_cast<std::chrono::milliseconds>(end));
        item->SetEndTimeRead(true);
        item->SetMaxBidCents(1000 + i);
        list.FindGroup("Group " + std::to_string(i % 50))->AddLeaf(item);
    }
    list.SaveAuctionFile(path);
}

std::unique_ptr<CQuillbeamDlg> OpenWindow() {
    CQuillbeamDlg::Options options;
    options.prompts = std::make_shared<SilentPrompts>();
    options.trayAvailable = false;
    options.startHandoverServer = false;
    auto window = std::make_unique<CQuillbeamDlg>(options);
    window->OnInitDialog();
    return window;
}

void RunStartup(int auctions) {
    qbtest::ResetEngineState();
    Home home;
    home.Store([] { theSettings.SetString(Setting::Location, "US"); });
    WriteList(home.folder + "/auctions.qzb", auctions);
    const int baseline = ThreadCount();
    const double floor = BareThreadsMs(auctions);

    const double cpu = ThreadCpuMs();
    const double queued = ThreadRunQueueMs();
    const auto start = Clock::now();
    auto window = OpenWindow();
    window->show();
    QApplication::processEvents();
    window->repaint();
    const double shown = MsSince(start);
    std::printf(
        "start-up, %d auctions (data file %.1f MB): %.0f ms to a shown window (goal < 2000 ms); of it the GUI "
        "thread ran %.0f ms on a CPU and waited %.0f ms ready for one; %d bare threads take %.0f ms to create here\n",
        auctions, double(std::filesystem::file_size(home.folder + "/auctions.qzb")) / 1e6, shown, ThreadCpuMs() - cpu,
        ThreadRunQueueMs() - queued, auctions, floor);
    std::fflush(stdout);

    const auto stop = Clock::now();
    window->SaveStateAndShutdown();
    std::printf("shutdown, %d workers: %.0f ms (%d left running)\n", auctions, MsSince(stop),
                window->GetThreadsLeftRunning());
    std::fflush(stdout);
    window.reset();
    qbtest::ResetEngineState();
    WaitForThreadsToLeave(baseline);
}

void RunBidding(int bidders) {
    qbtest::ResetEngineState();
    fakesite::Options siteOptions;
    siteOptions.threads = static_cast<std::size_t>(bidders) + 64;
    fakesite::FakeSite site(siteOptions);
    if (!site.Start()) {
        std::printf("GUI stall: the loopback site did not start: %s\n", site.LastError().c_str());
        return;
    }
    Home home;
    qbtest::ScopedEnv profile("QUILLBEAM_SITE_PROFILE", site.ProfilePath());
    HttpClientOptions http = CHttpClientT::GetDefaultOptions();
    http.caFile = site.CaFile();
    CHttpClientT::SetDefaultOptions(http);
    home.Store([] {
        theSettings.SetString(Setting::Location, "US");
        theSettings.SetString(Setting::eBayID, qbbench::kUser);
        theSettings.SetString(Setting::eBayPassKey, std::string(kDefaultPasswordKey));
        SetStoredPassword("s3cret&pass");
        theSettings.SetString(Setting::AllowBids, "3");
    });
    // Every auction ends in the same second, 25 s from now, armed with a maximum bid above the
    // rival's.
    const auto left = std::chrono::seconds(25);
    CAuctionList list;
    list.AddGroup("Root", "General Group");
    for (int i = 0; i < bidders; ++i) {
        const std::string number = std::to_string(120000000000LL + i);
        site.PutAuction(fakesite::MakeAuction(number, site.Now(), left));
        auto item = std::make_shared<CEbayItemThread>();
        item->SetItemNumber(number);
        item->SetMaxBidCents(2500);
        item->SetMaxQuantity(1);
        item->SetSnipeEnabled(true);
        list.FindGroup("General Group")->AddLeaf(item);
    }
    list.SaveAuctionFile(home.folder + "/auctions.qzb");

    auto window = OpenWindow();
    window->show();

    // The GUI thread's longest gap between two turns of its event loop.
    auto* app = static_cast<TracingApplication*>(QCoreApplication::instance());
    QElapsedTimer since;
    since.start();
    app->clock.restart();  // the event trace's times count from here too
    double longest = 0;
    double longestCpu = 0;
    double longestQueued = 0;
    qint64 longestAt = 0;  // when the longest gap ended, in ms after the window was shown
    int over = 0;          // gaps over the goal
    qint64 last = since.elapsed();
    double lastCpu = ThreadCpuMs();
    double lastQueued = ThreadRunQueueMs();
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = since.elapsed();
        const double cpu = ThreadCpuMs();
        const double queued = ThreadRunQueueMs();
        const double gap = double(now - last);
        if (gap > 50) ++over;
        if (app->traceMs > 0 && gap > app->traceMs)
            std::printf("gap %.0f ms (%.0f ms CPU, %.0f ms waiting for a CPU), ended at %.3f s\n", gap, cpu - lastCpu,
                        queued - lastQueued, double(now) / 1000.0);
        if (gap > longest) {
            longest = gap;
            longestCpu = cpu - lastCpu;
            longestQueued = queued - lastQueued;
            longestAt = now;
        }
        last = now;
        lastCpu = cpu;
        lastQueued = queued;
    });
    probe.start(2);
    // An event loop as the program's: it sleeps while nothing is to be done (a loop of
    // processEvents calls would keep the thread on a CPU all the time, which a loaded scheduler
    // then holds against it).
    QEventLoop loop;
    QTimer::singleShot(left + std::chrono::seconds(8), &loop, &QEventLoop::quit);
    loop.exec();
    probe.stop();
    const std::size_t commits = site.CountRequests(fakesite::Endpoint::BidCommit);
    std::printf(
        "GUI stall while %d auctions bid in the same second: longest %.0f ms between event-loop turns "
        "(timer period 2 ms; goal < 50 ms; of it %.0f ms on a CPU, %.0f ms ready but waiting for one), ending "
        "%.1f s after the window was shown (the auctions end at %.0f s); %d gaps over 50 ms; %zu commits reached "
        "the site\n",
        bidders, longest, longestCpu, longestQueued, double(longestAt) / 1000.0, double(left.count()), over, commits);
    std::fflush(stdout);
    window->SaveStateAndShutdown();
    window.reset();
    site.Stop();
    qbtest::ResetEngineState();
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    platform::ConfigureProcessMemory();
    platform::RaiseDescriptorLimit();
    TracingApplication app(argc, argv);
    app.traceMs = double(qbbench::EnvNumber("QB_MAINWINDOW_TRACE", 0));
    app.clock.start();
    if (qbbench::EnvNumber("QB_MAINWINDOW_STALL_ONLY", 0) == 0) {
        RunStartup(static_cast<int>(qbbench::EnvNumber("QB_MAINWINDOW_AUCTIONS", 10000)));
        RunStartup(static_cast<int>(qbbench::EnvNumber("QB_MAINWINDOW_WORKERS", 1000)));
    }
    RunBidding(static_cast<int>(qbbench::EnvNumber("QB_MAINWINDOW_BIDDERS", 200)));
    return 0;
}
