// A crash ends in the report sender: a program that sets up crash capture as the main program does
// crashes; the crash collector starts the real report sender (offscreen), which shows the request's
// items (the settings tree exported, the system-information log, the crash record) and, when it is
// closed, deletes them.
#include "platform/crash/CrashHandler.h"
#include "tests/crash/CrashTestSupport.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

// This process's environment with a temp folder, store and runtime folder of `dir`, and the
// toolkit's platform `platform`.
std::vector<std::string> IsolatedEnvironment(const qbtest::TempDir& dir, const std::string& platform = "offscreen") {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.rfind("TMPDIR=", 0) != 0 && entry.rfind("QUILLBEAM_REGISTRY_DIR=", 0) != 0 &&
            entry.rfind("XDG_RUNTIME_DIR=", 0) != 0 && entry.rfind("QT_QPA_PLATFORM=", 0) != 0)
            env.push_back(entry);
    }
    mkdir(dir.file("run").c_str(), 0700);
    for (const std::string& e : {"TMPDIR=" + dir.path(), "QUILLBEAM_REGISTRY_DIR=" + dir.file("registry"),
                                 "XDG_RUNTIME_DIR=" + dir.file("run"), "QT_QPA_PLATFORM=" + platform})
        env.push_back(e);
    return env;
}

class CrashToReportTest : public ::testing::Test {
protected:
    qbtest::TempDir dir;
    const std::string folder = dir.path() + "/Kestrelwick-" + std::to_string(geteuid());

    // Runs the victim with its own temp folder and store; the signal that ended it, or -1.
    int runVictim(const std::vector<std::string>& extraEnvironment) {
        std::vector<std::string> env = IsolatedEnvironment(dir);
        for (const std::string& e : extraEnvironment) env.push_back(e);
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> args = {QB_CRASH_VICTIM, "segv", QB_CRASH_COLLECTOR, QB_TUMBLENOTE};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawn(&pid, QB_CRASH_VICTIM, nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
        int status = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60 * qbtest::TimeScale());
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
    }

    static bool WaitUntil(const std::function<bool()>& done, int seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds * qbtest::TimeScale());
        while (std::chrono::steady_clock::now() < end) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return done();
    }

    static bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }
};

TEST_F(CrashToReportTest, ACrashEndsInTheReportSenderShowingTheRequestsItems) {
    const std::string snapshot = dir.file("snapshot.txt");
    ASSERT_EQ(runVictim({"TUMBLENOTE_SNAPSHOT=" + snapshot, "QUILLBEAM_QUIT_AFTER_START=1500"}), SIGSEGV);

    ASSERT_TRUE(WaitUntil([&] { return Exists(snapshot); }, 30)) << "the report sender showed no window";
    const std::string shown = qbtest::ReadWholeFile(snapshot);
    std::ostringstream expected;
    expected << "header: \n"  // the test program has no version record
             << "item: " << folder << "/registry_0.txt\tRegistry Tree\n"
             << "item: " << folder << "/log_0.txt\tSystem Info Log\n"
             << "item: " << folder << "/crash_0.txt\tCrash Dump\n"
             << "archive: " << folder << "/temprept_0.zip\n";
    EXPECT_EQ(shown, expected.str());
    EXPECT_TRUE(Exists(snapshot + ".png"));

    // Closed (here after 1.5 seconds, as a Cancel), it deletes what it owned.
    for (const char* name : {"registry_0.txt", "log_0.txt", "crash_0.txt", "temprept_0.zip", "sysinfo_0.txt"}) {
        const std::string path = folder + "/" + name;
        EXPECT_TRUE(WaitUntil([&] { return !Exists(path); }, 30)) << path;
    }
}

// Crash capture is in place before the toolkit starts: the main program dies while it looks for a
// platform that is not there, and the report is still made.
TEST_F(CrashToReportTest, ACrashWhileTheToolkitStartsIsReported) {
    std::vector<std::string> env = IsolatedEnvironment(dir, "no-such-platform");
    env.push_back(std::string("QUILLBEAM_REPORT_SENDER=") + QB_SENDER_STANDIN);
    env.push_back("QB_STANDIN_SENDER_OUT=" + dir.file("sender.txt"));
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {QB_QUILLBEAM};
    std::vector<char*> argv = {args[0].data(), nullptr};
    const rlimit none{0, 0};
    rlimit before{};
    getrlimit(RLIMIT_CORE, &before);
    setrlimit(RLIMIT_CORE, &none);  // no core file of the deliberate crash
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, QB_QUILLBEAM, nullptr, nullptr, argv.data(), envp.data());
    setrlimit(RLIMIT_CORE, &before);
    ASSERT_EQ(spawned, 0);
    int status = 0;
    const bool ended = WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 60);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    ASSERT_TRUE(ended);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status;
    EXPECT_EQ(qbtest::WaitForLine(dir.file("sender.txt"), 10),
              std::string(QB_SENDER_STANDIN) + "\t/s\t" + kCrashDescriptionKey + "\t/t\t0\n");
    EXPECT_NE(qbtest::ReadWholeFile(folder + "/crash_0.txt").find("(SIGABRT)"), std::string::npos);
}

// A logout or shutdown ends the report sender with a signal: it cancels, and its files go.
TEST_F(CrashToReportTest, AnEndSignalCancelsTheReportAndDeletesItsFiles) {
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        qbtest::TempDir run;
        const std::string snapshot = run.file("snapshot.txt");
        std::vector<std::string> env = IsolatedEnvironment(run);
        env.push_back("TUMBLENOTE_SNAPSHOT=" + snapshot);
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> args = {QB_TUMBLENOTE, "/r", "HKCU\\Software", "/t", "0"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, QB_TUMBLENOTE, nullptr, nullptr, argv.data(), envp.data()), 0);
        const bool shown = WaitUntil([&] { return Exists(snapshot); }, 30);
        kill(pid, shown ? sig : SIGKILL);
        int status = 0;
        ASSERT_TRUE(WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 30));
        ASSERT_TRUE(shown);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << "ended as a Cancel, status " << status;
        const std::string temp = run.path() + "/Kestrelwick-" + std::to_string(geteuid());
        EXPECT_EQ(qbtest::FolderEntries(temp), std::vector<std::string>{}) << "every file of the report is gone";
    }
}

}  // namespace
