// The crash-report request in the registry store, and the crash collector that completes it.
#include "platform/core/KnownFolders.h"
#include "platform/core/Registry.h"
#include "platform/crash/CrashCollector.h"
#include "platform/crash/CrashHandler.h"
#include "tests/crash/CrashTestSupport.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace platform;
using qbtest::KeyTexts;
using qbtest::ReadRawValue;

namespace {

// Writes a crash-report request through CCrashHandler and reads the stored values back with
// KeyTexts and ReadRawValue, so the key's layout is checked apart from the class that writes it.
// The fixture points the registry store into a temporary folder before a test body runs. The
// collector tests call RunCrashCollector with the same key and judge it by its exit code and by
// what it leaves behind: files added to the request, a log, a rewritten record, or output from the
// report sender.
const std::string kKey = kCrashDescriptionKey;
const std::string kRegistryKeys = kKey + "\\RegistryKeys";
const std::string kFiles = kKey + "\\Files";

class CrashRequestTest : public ::testing::Test {
protected:
    // Must stay the first member: members are built in declaration order, and the initialisers
    // below and in the derived fixture call dir.
    qbtest::TempDir dir;
    qbtest::ScopedEnv registry{"QUILLBEAM_REGISTRY_DIR", dir.file("registry")};

    static void writeText(const std::string& subKey, const std::string& name, const std::string& text) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, subKey, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
        RegSetString(key, name, text);
        RegCloseKey(key);
    }
    static void writeDword(const std::string& subKey, const std::string& name, DWORD value) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, subKey, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
        RegSetDword(key, name, value);
        RegCloseKey(key);
    }
};

TEST_F(CrashRequestTest, InitEmptiesTheListsOfAnEarlierRunAndKeepsTheRestartMoment) {
    writeText(kRegistryKeys, "reg_key_0", "HKEY_CURRENT_USER\\Old");
    // The gap between 0 and 7 matters: a clean-up that counted up from 0 and stopped at the first
    // missing number would leave this value behind.
    writeText(kRegistryKeys, "reg_key_7", "stray");
    writeText(kFiles, "file_name_0", "/tmp/old/log_0.txt");
    writeText(kFiles, "file_description_0", "System Info Log");
    writeDword(kKey, "AutoRestartLastRestartSec", 1765000000);
    writeDword(kKey, "AutoRestartLastRestartMS", 250);
    writeDword(kKey, "AutoRestartMinDelay", 5);

    CCrashHandler handler("");
    ASSERT_TRUE(handler.Init(kKey));
    EXPECT_TRUE(KeyTexts(kRegistryKeys).empty());
    EXPECT_TRUE(KeyTexts(kFiles).empty());
    EXPECT_EQ(ReadRawValue(kKey, "AutoRestartLastRestartSec").bytes, qbtest::DwordBytes(1765000000));
    EXPECT_EQ(ReadRawValue(kKey, "AutoRestartLastRestartMS").bytes, qbtest::DwordBytes(250));
    EXPECT_EQ(ReadRawValue(kKey, "AutoRestartMinDelay").bytes, qbtest::DwordBytes(10000));
    EXPECT_EQ(KeyTexts(kKey)["ModuleName"], ModulePath());
}

TEST_F(CrashRequestTest, NumbersFollowTheOrderOfAddingAndAFileKeepsOneNumber) {
    CCrashHandler handler("");
    ASSERT_TRUE(handler.Init(kKey));
    EXPECT_TRUE(handler.AddRegistryKey(kCrashSettingsTree));
    EXPECT_TRUE(handler.AddRegistryKey("HKEY_CURRENT_USER\\Software\\Other"));
    // Files have a count of their own, so the first one gets 0 although two registry keys were
    // added before it.
    EXPECT_TRUE(handler.AddFile("/tmp/log_0.txt", kSystemInfoLogDescription));
    EXPECT_TRUE(handler.AddFile("/tmp/crash_0.txt", kCrashDumpDescription));
    EXPECT_EQ(KeyTexts(kRegistryKeys), (std::map<std::string, std::string>{
                                           {"reg_key_0", kCrashSettingsTree},
                                           {"reg_key_1", "HKEY_CURRENT_USER\\Software\\Other"},
                                       }));
    EXPECT_EQ(KeyTexts(kFiles), (std::map<std::string, std::string>{
                                    {"file_name_0", "/tmp/log_0.txt"},
                                    {"file_description_0", "System Info Log"},
                                    {"file_name_1", "/tmp/crash_0.txt"},
                                    {"file_description_1", "Crash Dump"},
                                }));
}

TEST_F(CrashRequestTest, OpenKeepsWhatIsThereAndAddsAfterIt) {
    CCrashHandler program("");
    ASSERT_TRUE(program.Init(kKey));
    ASSERT_TRUE(program.AddFile("/tmp/a", "first"));
    // This handler has added nothing itself, so it must find the next number from the stored
    // values: with file_name_0 taken, its first file becomes 1. Counting from its own zero would
    // overwrite /tmp/a, and Init in place of Open would empty the list.
    CCrashHandler collector("");
    ASSERT_TRUE(collector.Open(kKey));
    ASSERT_TRUE(collector.AddFile("/tmp/b", "second"));
    EXPECT_EQ(KeyTexts(kFiles)["file_name_0"], "/tmp/a");
    EXPECT_EQ(KeyTexts(kFiles)["file_name_1"], "/tmp/b");
    EXPECT_EQ(KeyTexts(kFiles)["file_description_1"], "second");
}

TEST_F(CrashRequestTest, NumbersAreFourByteDwords) {
    CCrashHandler handler("");
    ASSERT_TRUE(handler.Init(kKey));
    ASSERT_TRUE(handler.SetAutoRestart(true));
    ASSERT_TRUE(handler.SetAutoRestartMinDelay(20000));
    ASSERT_TRUE(handler.SetAutoRestartCmdLine("-tray"));
    const qbtest::RawValue restart = ReadRawValue(kKey, "AutoRestart");
    EXPECT_EQ(restart.type, REG_DWORD);
    EXPECT_EQ(restart.bytes, qbtest::DwordBytes(1));
    const qbtest::RawValue delay = ReadRawValue(kKey, "AutoRestartMinDelay");
    EXPECT_EQ(delay.type, REG_DWORD);
    EXPECT_EQ(delay.bytes, qbtest::DwordBytes(20000));
    EXPECT_EQ(ReadRawValue(kKey, "AutoRestartCmdLine").type, REG_SZ);
    EXPECT_EQ(KeyTexts(kKey)["AutoRestartCmdLine"], "-tray");
}

TEST_F(CrashRequestTest, NothingIsWrittenBeforeTheKeyIsOpen) {
    CCrashHandler handler("");
    EXPECT_FALSE(handler.SetModuleName("x"));
    EXPECT_FALSE(handler.SetAutoRestart(false));
    EXPECT_FALSE(handler.SetAutoRestartCmdLine(""));
    EXPECT_FALSE(handler.SetAutoRestartMinDelay(1));
    EXPECT_FALSE(handler.AddRegistryKey("HKEY_CURRENT_USER\\X"));
    EXPECT_FALSE(handler.AddFile("/tmp/x", "x"));
    // Opening does not create a key, so ERROR_FILE_NOT_FOUND shows that none of the refused calls
    // made it as a side effect.
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, kKey, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
}

TEST_F(CrashRequestTest, AddingToARequestThatWasDeletedMeanwhileFails) {
    CCrashHandler handler("");
    ASSERT_TRUE(handler.Init(kKey));
    ASSERT_EQ(RegDeleteTree(HKEY_CURRENT_USER, kKey), ERROR_SUCCESS);  // another program removed it
    // Having been opened once is not enough: both calls must notice that the key is gone, or the
    // caller would take the file for registered.
    EXPECT_FALSE(handler.AddFile("/tmp/log_0.txt", "System Info Log"));
    EXPECT_FALSE(handler.AddRegistryKey(kCrashSettingsTree));
}

TEST_F(CrashRequestTest, TheLastHandlerMadeIsTheProcesssOwnUntilDeleted) {
    {
        // The inner block ends the handler's life before the last check. Current() gives the
        // address of this very object, so it must be null again afterwards or it would point at a
        // dead stack variable.
        CCrashHandler handler("/opt/x/Tumblenote");
        EXPECT_EQ(CCrashHandler::Current(), &handler);
        EXPECT_EQ(CCrashHandler::Current()->GetReportSenderPath(), "/opt/x/Tumblenote");
    }
    EXPECT_EQ(CCrashHandler::Current(), nullptr);
}

// The collector, run in this process for a crash of this process.
class CrashCollectorTest : public CrashRequestTest {
protected:
    qbtest::ScopedEnv tmpdir{"TMPDIR", dir.path()};
    qbtest::ScopedEnv senderOut{"QB_STANDIN_SENDER_OUT", dir.file("sender.txt")};
    const std::string folder = dir.path() + "/Kestrelwick-" + std::to_string(geteuid());

    // Returns the collector's exit code. The process id is the test's own, so the collector
    // describes a live process whose path the log test can compare with ModulePath(). Signal 11 is
    // SIGSEGV on Linux.
    int collect(const std::string& sender, const std::string& record) {
        const std::string pid = std::to_string(getpid());
        std::vector<std::string> args = {"quillbeam-crash-collector",
                                         "--key",
                                         kKey,
                                         "--sender",
                                         sender,
                                         "--record",
                                         record,
                                         "--pid",
                                         pid,
                                         "--signal",
                                         "11"};
        // The pointers lead into the strings of args, which must stay unchanged until the call
        // returns. As for main, the count leaves out the closing null pointer: 11 arguments, 12
        // entries.
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        return RunCrashCollector(static_cast<int>(args.size()), argv.data());
    }
};

TEST_F(CrashCollectorTest, RegistersTheLogAndTheRecordAndStartsTheReportSender) {
    struct Case {
        const char* what;
        std::string sender;
        bool storeWritable;
        int exitCode;
        bool registered;
        bool started;
    };
    // The exit codes tell the outcomes apart. With no sender named the collector returns 3 and
    // registers nothing, though it still writes the log; with a missing one the files are
    // registered and the failed start gives 5. Code 4 is returned even though the sender was
    // started.
    const Case cases[] = {
        {"report sender present", QB_SENDER_STANDIN, true, 0, true, true},
        {"no report sender named", "", true, 3, false, false},
        {"report sender missing", "/nonexistent/Tumblenote", true, 5, true, false},
        // The user still gets the report sender, with what the request holds (here nothing).
        {"request cannot be written", QB_SENDER_STANDIN, false, 4, false, true},
    };
    const std::string storeLock = dir.file("registry") + "/registry.txt.lock";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the directory that the unwritable case puts in the lock's place, so a case added
        // after it can write again. On a plain lock file rmdir fails without effect.
        rmdir(storeLock.c_str());
        CCrashHandler program(c.sender);
        // Has to run before the lock is blocked, since Init writes too. It also empties the list
        // the previous case left in the shared store, so numbers start at 0 again.
        ASSERT_TRUE(program.Init(kKey));
        if (!c.storeWritable) {
            // The store's lock cannot be opened: every write fails.
            ASSERT_EQ(unlink(storeLock.c_str()), 0);
            // A directory cannot be opened for writing even by root, whom permission bits would
            // not stop.
            ASSERT_EQ(mkdir(storeLock.c_str(), 0700), 0);
        }
        unlink(dir.file("sender.txt").c_str());
        const std::string record = dir.file("crash_record.txt");

        EXPECT_EQ(collect(c.sender, record), c.exitCode);
        const auto files = KeyTexts(kFiles);
        // The newest log in the temp folder is this run's.
        std::string log;
        // Logs of earlier cases stay in the folder. Each match replaces the one before, so this
        // relies on FolderEntries listing the newest log last.
        for (const std::string& name : qbtest::FolderEntries(folder))
            if (name.rfind("log_", 0) == 0) log = folder + "/" + name;
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(qbtest::ModeOf(log), 0600u);
        if (c.registered) {
            EXPECT_EQ(files, (std::map<std::string, std::string>{
                                 {"file_name_0", log},
                                 {"file_description_0", "System Info Log"},
                                 {"file_name_1", record},
                                 {"file_description_1", "Crash Dump"},
                             }));
        } else {
            EXPECT_TRUE(files.empty());
        }
        // The sender is a process of its own and may write after collect has returned, hence the
        // wait. The expected line is its path followed by its arguments, separated by tabs.
        if (c.started)
            EXPECT_EQ(qbtest::WaitForLine(dir.file("sender.txt"), 10), c.sender + "\t/s\t" + kKey + "\t/t\t0\n");
        else
            EXPECT_EQ(qbtest::ReadWholeFile(dir.file("sender.txt")), "");
    }
}

TEST_F(CrashCollectorTest, TheRecordGetsReadableNamesAndAFailedRewriteLeavesItWhole) {
    const std::string record = dir.file("crash_record.txt");
    // St13runtime_error has 17 characters and std::runtime_error 18, so making the name readable
    // lengthens the record by exactly one byte.
    const std::string text = "Crash record of x\nReason: uncaught exception of type St13runtime_error: gone\n\n" +
                             std::string(4000, '.') + "\n";
    struct Case {
        const char* what;
        rlim_t sizeLimit;  // of files the collector writes
        std::string expected;
    };
    const Case cases[] = {
        {"room enough", RLIM_INFINITY,
         "Crash record of x\nReason: uncaught exception of type std::runtime_error: gone\n\n" + std::string(4000, '.') +
             "\n"},
        // The readable text is a byte longer than the limit: its write fails.
        {"disk full", static_cast<rlim_t>(text.size()), text},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::ofstream out(record, std::ios::binary | std::ios::trunc);
            out << text;
        }
        // The limit holds for a whole process, and an ordinary user cannot raise a lowered hard
        // limit again, so only a child gets it.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // By default SIGXFSZ ends the process; when it is ignored, a write past the limit
            // fails with EFBIG and the collector can handle the error.
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{c.sizeLimit, c.sizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
            // _exit skips the exit handlers and unflushed stream buffers copied from the parent.
            _exit(collect("", record));
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // 3 is the code for an empty sender; expecting it in both cases means a failed rewrite
        // does not alter the exit code.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
        EXPECT_EQ(qbtest::ReadWholeFile(record), c.expected);
        EXPECT_FALSE(PathExists(record + ".new"));
    }
}

TEST_F(CrashCollectorTest, TheLogDescribesTheSystemAndTheCrashedProgram) {
    // The log is written even without a sender or a record, and in a fresh folder its number is 0.
    ASSERT_EQ(collect("", ""), 3);
    const std::string log = qbtest::ReadWholeFile(folder + "/log_0.txt");
    for (const std::string& expected :
         {std::string("Error occurred at "), ModulePath() + ", run by ", std::string(" processor(s), type "),
          std::string("% memory in use.\n"), std::string(" MBytes physical memory.\n"),
          std::string(" MBytes paging file free.\n"), std::string(" MBytes user address space free.\n"),
          "Module 1\n" + ModulePath() + "\nImage Base: 0x", std::string("libc.so")})
        EXPECT_NE(log.find(expected), std::string::npos) << "missing: " << expected << "\nin:\n" << log;
}

TEST_F(CrashCollectorTest, RefusesArgumentsItDoesNotKnow) {
    std::vector<std::string> args = {"quillbeam-crash-collector", "--key", kKey, "--colour", "red"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Code 2 is for wrong arguments, which must be refused before the log is made; 3, 4 and 5 come
    // with a log.
    EXPECT_EQ(RunCrashCollector(static_cast<int>(args.size()), argv.data()), 2);
    EXPECT_TRUE(qbtest::FolderEntries(folder).empty()) << "no log for a collector started wrongly";
}

}  // namespace
