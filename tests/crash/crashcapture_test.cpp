// Crash capture end to end: a program that sets it up as the main program does crashes in a
// worker thread; the record, the system-information log, the request and the report sender's
// start are checked afterwards.
#include "platform/crash/CrashHandler.h"
#include "tests/crash/CrashTestSupport.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

using qbtest::FolderEntries;
using qbtest::KeyTexts;
using qbtest::ReadWholeFile;

namespace {

const std::string kKey = kCrashDescriptionKey;

struct CrashCase {
    const char* how;
    bool underSanitizers;  // false: the sanitizers' runtimes take this crash over
    int signal;
    const char* signalName;
    const char* crashingFunction;  // null: none to look for
    const char* reason;            // the "Reason:" line, or null
};

std::ostream& operator<<(std::ostream& os, const CrashCase& c) { return os << c.how; }

class CrashCaptureTest : public ::testing::Test {
protected:
    qbtest::TempDir dir;
    qbtest::ScopedEnv registry{"QUILLBEAM_REGISTRY_DIR", dir.file("registry")};
    const std::string folder = dir.path() + "/Kestrelwick-" + std::to_string(geteuid());

    // Runs the victim in a fresh environment of temp folder, store and report sender output;
    // the signal that ended it, or -1 when it ended otherwise or did not end in time.
    int runVictim(const char* how) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            if (entry.rfind("TMPDIR=", 0) != 0 && entry.rfind("QUILLBEAM_REGISTRY_DIR=", 0) != 0 &&
                entry.rfind("QB_STANDIN_SENDER_OUT=", 0) != 0 && entry.rfind("GLIBC_TUNABLES=", 0) != 0 &&
                entry.rfind("XDG_RUNTIME_DIR=", 0) != 0)
                env.push_back(entry);
        }
        // No per-thread cache in the C library's allocator: every allocation takes the heap lock,
        // so that a handler that allocates after a crash inside the allocator is caught.
        env.push_back("GLIBC_TUNABLES=glibc.malloc.tcache_count=0");
        env.push_back("TMPDIR=" + dir.path());
        env.push_back("QUILLBEAM_REGISTRY_DIR=" + dir.file("registry"));
        env.push_back("QB_STANDIN_SENDER_OUT=" + dir.file("sender.txt"));
        mkdir(dir.file("run").c_str(), 0700);
        env.push_back("XDG_RUNTIME_DIR=" + dir.file("run"));
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> args = {QB_CRASH_VICTIM, how, QB_CRASH_COLLECTOR, QB_SENDER_STANDIN};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);

        pid_t pid = 0;
        if (posix_spawn(&pid, QB_CRASH_VICTIM, nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60 * qbtest::TimeScale());
        int status = 0;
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

    std::vector<std::string> filesStartingWith(const std::string& prefix) {
        std::vector<std::string> found;
        for (const std::string& name : FolderEntries(folder))
            if (name.rfind(prefix, 0) == 0) found.push_back(folder + "/" + name);
        return found;
    }
};

class CrashKindsTest : public CrashCaptureTest, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(CrashKindsTest, LeavesARecordALogAndARequestAndStartsTheReportSender) {
    const CrashCase& c = GetParam();
#ifdef QB_SANITIZED
    if (!c.underSanitizers) GTEST_SKIP() << "the sanitizer's own allocator reports heap corruption itself";
#endif
    ASSERT_EQ(runVictim(c.how), c.signal) << "the program must still die of its own signal";

    // The report sender was started once, with the request's key and report type 0.
    EXPECT_EQ(qbtest::WaitForLine(dir.file("sender.txt"), 10),
              std::string(QB_SENDER_STANDIN) + "\t/s\t" + kKey + "\t/t\t0\n");

    // The request: what start-up wrote, and the two files the crash added.
    const std::string record = folder + "/crash_0.txt";
    const std::string log = folder + "/log_0.txt";
    EXPECT_EQ(KeyTexts(kKey + "\\Files"), (std::map<std::string, std::string>{
                                              {"file_name_0", log},
                                              {"file_description_0", "System Info Log"},
                                              {"file_name_1", record},
                                              {"file_description_1", "Crash Dump"},
                                          }));
    EXPECT_EQ(KeyTexts(kKey + "\\RegistryKeys"),
              (std::map<std::string, std::string>{{"reg_key_0", kCrashSettingsTree}}));
    EXPECT_EQ(KeyTexts(kKey)["ModuleName"], QB_CRASH_VICTIM);
    EXPECT_EQ(KeyTexts(kKey)["AutoRestartCmdLine"], "");
    EXPECT_EQ(qbtest::ReadRawValue(kKey, "AutoRestart").bytes, qbtest::DwordBytes(0));
    EXPECT_EQ(qbtest::ReadRawValue(kKey, "AutoRestartMinDelay").type, platform::REG_DWORD);
    EXPECT_EQ(qbtest::ReadRawValue(kKey, "AutoRestartMinDelay").bytes, qbtest::DwordBytes(20000));

    // Private files in a private folder.
    EXPECT_EQ(qbtest::ModeOf(folder), 0700u);
    EXPECT_EQ(qbtest::ModeOf(record), 0600u);
    EXPECT_EQ(qbtest::ModeOf(log), 0600u);

    const std::string text = ReadWholeFile(record);
    std::ostringstream signalLine;
    signalLine << "Signal: " << c.signal << " (" << c.signalName << ")";
    EXPECT_NE(text.find(signalLine.str()), std::string::npos) << text;
    EXPECT_NE(text.find("Crash record of " + std::string(QB_CRASH_VICTIM)), std::string::npos);
    EXPECT_NE(text.find("\nRegisters:\n"), std::string::npos);
    if (c.reason) {
        EXPECT_NE(text.find(std::string("Reason: ") + c.reason + "\n"), std::string::npos) << text;
    }

    // A readable stack: frames with addresses, names where the program has them, and the file
    // and offset each lies in; one of them is the function that crashed, in the program itself.
    const auto stackStart = text.find("Stack (");
    const auto mapStart = text.find("Memory map (/proc/self/maps):\n");
    ASSERT_NE(stackStart, std::string::npos);
    ASSERT_NE(mapStart, std::string::npos);
    const std::string stack = text.substr(stackStart, mapStart - stackStart);
    const std::regex frame(R"(  #\d+ +0x[0-9a-f]{16}  \S+)");
    const auto frames = std::distance(std::sregex_iterator(stack.begin(), stack.end(), frame), std::sregex_iterator());
    EXPECT_GE(frames, 3) << stack;
    if (c.crashingFunction) {
        const std::regex inFunction(std::string(R"(#\d+ +0x[0-9a-f]+  [^\n]*::)") + c.crashingFunction +
                                    R"(\([^\n]*\)\+0x[0-9a-f]+  \()" + QB_CRASH_VICTIM + R"(\+0x[0-9a-f]+\))");
        EXPECT_TRUE(std::regex_search(stack, inFunction)) << stack;
    }
    EXPECT_NE(text.find(QB_CRASH_VICTIM, mapStart), std::string::npos) << "the maps name the program";

    const std::string logText = ReadWholeFile(log);
    EXPECT_NE(logText.find(std::string(QB_CRASH_VICTIM) + ", run by "), std::string::npos) << logText;
    EXPECT_NE(logText.find("Module 1\n" + std::string(QB_CRASH_VICTIM) + "\n"), std::string::npos) << logText;
}

const CrashCase kCrashCases[] = {
    {"segv", true, SIGSEGV, "SIGSEGV", "CrashWithSegv", nullptr},
    {"bus", true, SIGBUS, "SIGBUS", "CrashWithBusError", nullptr},
    {"ill", true, SIGILL, "SIGILL", "CrashWithIllegalInstruction", nullptr},
#if defined(__x86_64__) || defined(__i386__)
    // Integer division by zero traps on x86 only.
    {"fpe", true, SIGFPE, "SIGFPE", "CrashWithDivisionByZero", nullptr},
#endif
    {"abort", true, SIGABRT, "SIGABRT", "CrashWithAbort", nullptr},
    // A fault inside the allocator, which holds its heap lock: a handler that allocates hangs.
    {"heapcorruption", false, SIGSEGV, "SIGSEGV", "CrashWithHeapCorruption", nullptr},
    // Only the thread's alternate signal stack lets the handler run at all.
    {"overflow", true, SIGSEGV, "SIGSEGV", "CrashWithStackOverflow", nullptr},
    // So does every other thread the program starts itself, such as the wall-clock watch.
    {"overflowonclockwatch", true, SIGSEGV, "SIGSEGV", "CrashWithStackOverflow", nullptr},
    {"terminate", true, SIGABRT, "SIGABRT", "ThrowUncaught",
     "uncaught exception of type std::runtime_error: nobody catches this"},
    // The terminate hook must not allocate either.
    {"terminateafterheapcorruption", false, SIGABRT, "SIGABRT", "TerminateAfterHeapCorruption",
     "uncaught exception of type std::runtime_error: nobody catches this"},
};

INSTANTIATE_TEST_SUITE_P(Crashes, CrashKindsTest, ::testing::ValuesIn(kCrashCases),
                         [](const ::testing::TestParamInfo<CrashCase>& param) { return std::string(param.param.how); });

TEST_F(CrashCaptureTest, AFaultInsideTheHandlerKeepsWhatWasWrittenAndStillReports) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer's runtime stands between the kernel and every signal handler and does not "
                    "hand a fault raised inside the crash handler back to it; the other builds run this case";
#endif
    struct Case {
        const char* how;
        std::vector<const char*> expected;  // in the record, in this order
    };
    const Case cases[] = {
        {"faultinwalk",
         {"Signal: 11 (SIGSEGV)", "\nRegisters:\n", "\n  #0  0x", "(the walk faulted here", "Memory map"}},
        {"faultafterwalk",
         {"Signal: 11 (SIGSEGV)", "\nRegisters:\n", "\n  #2  0x", "(the crash handler faulted: the record ends here)"}},
        // The second fault comes while the stack's lines wait in the handler's buffer.
        {"faultinandafterwalk",
         {"Signal: 11 (SIGSEGV)", "\nRegisters:\n", "\n  #0  0x", "(the walk faulted here",
          "(the crash handler faulted: the record ends here)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        ASSERT_EQ(runVictim(c.how), SIGSEGV);
        EXPECT_EQ(qbtest::WaitForLine(dir.file("sender.txt"), 10),
                  std::string(QB_SENDER_STANDIN) + "\t/s\t" + kKey + "\t/t\t0\n");
        const std::string record = KeyTexts(kKey + "\\Files")["file_name_1"];
        ASSERT_FALSE(record.empty());
        const std::string text = ReadWholeFile(record);
        size_t at = 0;
        for (const char* expected : c.expected) {
            at = text.find(expected, at);
            ASSERT_NE(at, std::string::npos) << expected << "\nin:\n" << text;
        }
        unlink(dir.file("sender.txt").c_str());
    }
}

class RefusedTempFolderTest : public CrashCaptureTest, public ::testing::WithParamInterface<const char*> {};

// A temp folder refused at start: the record and the log go to the fallback decided then, with
// nothing in the handler that could hang on the allocator's lock.
TEST_P(RefusedTempFolderTest, TheFilesGoToTheFallbackFolder) {
    const std::string how = GetParam();
#ifdef QB_SANITIZED
    if (how == "heapcorruption") GTEST_SKIP() << "the sanitizer's own allocator reports heap corruption itself";
#endif
    { std::ofstream squatter(folder); }
    ASSERT_EQ(runVictim(how.c_str()), SIGSEGV);
    EXPECT_FALSE(qbtest::WaitForLine(dir.file("sender.txt"), 10).empty());
    const std::string fallback = dir.file("run") + "/Kestrelwick/temp";
    EXPECT_EQ(KeyTexts(kKey + "\\Files"), (std::map<std::string, std::string>{
                                              {"file_name_0", fallback + "/log_0.txt"},
                                              {"file_description_0", "System Info Log"},
                                              {"file_name_1", fallback + "/crash_0.txt"},
                                              {"file_description_1", "Crash Dump"},
                                          }));
    EXPECT_NE(ReadWholeFile(fallback + "/crash_0.txt").find("(SIGSEGV)"), std::string::npos);
    EXPECT_EQ(qbtest::ModeOf(fallback), 0700u);
}

INSTANTIATE_TEST_SUITE_P(Crashes, RefusedTempFolderTest, ::testing::Values("segv", "heapcorruption"));

TEST_F(CrashCaptureTest, TwoThreadsCrashingAtOnceReportOnce) {
    ASSERT_EQ(runVictim("twothreads"), SIGSEGV);
    EXPECT_EQ(qbtest::WaitForLine(dir.file("sender.txt"), 10),
              std::string(QB_SENDER_STANDIN) + "\t/s\t" + kKey + "\t/t\t0\n");
    // Give a second report sender, had one been started, the time to show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(ReadWholeFile(dir.file("sender.txt")), std::string(QB_SENDER_STANDIN) + "\t/s\t" + kKey + "\t/t\t0\n");
    EXPECT_EQ(filesStartingWith("crash_").size(), 1u);
    EXPECT_EQ(filesStartingWith("log_").size(), 1u);
    EXPECT_EQ(KeyTexts(kKey + "\\Files").size(), 4u);
}

TEST_F(CrashCaptureTest, AnEarlierReportsFilesAreKeptAndTheNextNumbersTaken) {
    ASSERT_EQ(runVictim("segv"), SIGSEGV);
    ASSERT_FALSE(qbtest::WaitForLine(dir.file("sender.txt"), 10).empty());
    ASSERT_EQ(runVictim("abort"), SIGABRT);
    const std::map<std::string, std::string> files = KeyTexts(kKey + "\\Files");
    EXPECT_EQ(files.at("file_name_0"), folder + "/log_1.txt");
    EXPECT_EQ(files.at("file_name_1"), folder + "/crash_1.txt");
    EXPECT_NE(ReadWholeFile(folder + "/crash_0.txt").find("(SIGSEGV)"), std::string::npos);
    EXPECT_NE(ReadWholeFile(folder + "/crash_1.txt").find("(SIGABRT)"), std::string::npos);
}

}  // namespace
