#include "Quillbeam/engine/log/LogFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Quillbeam/engine/buffer/Buffer.h"
#include "Quillbeam/engine/settings/Settings.h"
#include "Quillbeam/engine/settings/SettingsCatalogue.h"
#include "platform/core/Clock.h"
#include "tests/support/TempDir.h"

namespace {

using platform::WallTime;

WallTime Utc(int year, int month, int day, int hour, int minute, int second, int ms = 0) {
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return WallTime(std::chrono::milliseconds(static_cast<int64_t>(timegm(&t)) * 1000 + ms));
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// `size` bytes of 50-byte lines (the last one may be cut short).
std::string Filler(size_t size) {
    std::string text;
    text.reserve(size);
    int n = 0;
    while (text.size() < size) {
        char line[64];
        std::snprintf(line, sizeof line, "filler %08d ........................................", n++);
        std::string piece(line, 49);
        piece += '\n';
        text += piece.substr(0, size - text.size());
    }
    return text;
}

// Sets TZ for the life of the object and makes the C library read it.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) m_old = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedTimeZone() {
        if (m_old)
            setenv("TZ", m_old->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<std::string> m_old;
};

const WallTime kStamp = Utc(2026, 12, 15, 1, 2, 3, 999);  // "15Dec26 01:02:03"
constexpr const char* kPrefix = "15Dec26 01:02:03 | ";
constexpr size_t kEmptyLineSize = 20;  // the stamp, " | " and the line feed

class LogFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_oldStartDir = theSettings.GetString(Setting::StartDir);
        theSettings.SetString(Setting::StartDir, m_dir.path());
        std::filesystem::create_directory(m_dir.file("Logs"));
        unsetenv(CLogFile::kEchoVariable);
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override {
        theSettings.SetString(Setting::StartDir, m_oldStartDir);
        unsetenv("TZ");
        tzset();
    }
    std::string LogPath(const std::string& name) const { return m_dir.file("Logs/" + name); }

    qbtest::TempDir m_dir;
    std::string m_oldStartDir;
    platform::ManualClock m_clock{kStamp};
    platform::ScopedClock m_scopedClock{m_clock};
};

TEST_F(LogFileTest, WithoutAPathNothingIsWritten) {
    CLogFile log;
    EXPECT_EQ(log.GetPath(), "");
    EXPECT_EQ(log.Log("%d items", 3), 0);
    CBuffer buffer;
    buffer.Append("AB");
    EXPECT_EQ(log.LogBuffer(buffer), 0);
    EXPECT_EQ(log.Trim(), 0);
    EXPECT_TRUE(std::filesystem::is_empty(m_dir.file("Logs")));
}

TEST_F(LogFileTest, SetNameBuildsThePathInTheLogsFolder) {
    struct Case {
        const char* startDir;  // null: the test folder
        const char* name;
        bool hasPath;
    };
    const Case cases[] = {
        {nullptr, "123456789.log", true},  {nullptr, "SigninThread.log", true}, {nullptr, "", false},
        {nullptr, "../escape.log", false}, {nullptr, "a/b.log", false},         {"", "123.log", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string startDir = c.startDir ? c.startDir : m_dir.path();
        theSettings.SetString(Setting::StartDir, startDir);
        CLogFile log(c.name);
        EXPECT_EQ(log.GetPath(), c.hasPath ? startDir + "/Logs/" + c.name : "");
    }
}

TEST_F(LogFileTest, NamedLogStartsWithTheStandardFields) {
    CLogFile log("SigninThread.log");
    EXPECT_EQ(log.GetPath(), LogPath("SigninThread.log"));
    EXPECT_EQ(log.GetLimit(), 5242880);
    EXPECT_EQ(log.GetMarker(), "BINARY BLOCK {58B3E7A0-2C94-4d1f-8E6B-07A4D91F3C25}");
    EXPECT_TRUE(log.GetEcho());
    CLogFile unnamed;
    EXPECT_EQ(unnamed.GetLimit(), 5242880);
    EXPECT_EQ(unnamed.GetMarker(), log.GetMarker());
}

TEST_F(LogFileTest, FormatsAPrintfLine) {
    CLogFile log("1.log");
    EXPECT_EQ(log.Log("%d items", 3), 1);
    EXPECT_EQ(ReadFile(log.GetPath()), "15Dec26 01:02:03 | 3 items\n");
}

TEST_F(LogFileTest, LineFormat) {
    struct Case {
        WallTime time;
        const char* zone;
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {kStamp, "UTC", "3 items", "15Dec26 01:02:03 | 3 items\n"},
        // Local time: nine hours east of UTC moves the day and the month.
        {Utc(2026, 1, 31, 23, 59, 59), "UTC-9", "x", "01Feb26 08:59:59 | x\n"},
        {Utc(2000, 1, 1, 0, 0, 0), "UTC", "", "01Jan00 00:00:00 | \n"},
        // Variable texts go through "%s" and keep their "%" unchanged.
        {kStamp, "UTC", "100% sure %s %d %n", "15Dec26 01:02:03 | 100% sure %s %d %n\n"},
        // Line breaks inside a text are written as they are; only one line feed is added.
        {kStamp, "UTC", "two\r\nlines\n", "15Dec26 01:02:03 | two\r\nlines\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        ScopedTimeZone zone(c.zone);
        m_clock.SetNow(c.time);
        CLogFile log("line.log");
        std::filesystem::remove(log.GetPath());
        EXPECT_EQ(log.Log("%s", c.text), 1);
        EXPECT_EQ(ReadFile(log.GetPath()), c.expected);
    }
}

TEST_F(LogFileTest, MonthNamesAreEnglishWhateverTheLocale) {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Use a locale with other month names when the machine has one.
    std::string oldLocale = setlocale(LC_TIME, nullptr);
    for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE", "fr_FR"})
        if (setlocale(LC_TIME, name)) break;
    CLogFile log("months.log");
    std::string expected;
    for (int month = 1; month <= 12; ++month) {
        m_clock.SetNow(Utc(2031, month, 9, 12, 0, 0));
        ASSERT_EQ(log.Log("m%d", month), 1);
        expected += std::string("09") + kMonths[month - 1] + "31 12:00:00 | m" + std::to_string(month) + "\n";
    }
    setlocale(LC_TIME, oldLocale.c_str());
    EXPECT_EQ(ReadFile(log.GetPath()), expected);
}

TEST_F(LogFileTest, AppendsToAnExistingFileAndCreatesNewOnesPrivate) {
    CLogFile log("42.log");
    WriteFile(log.GetPath(), "old\n");
    chmod(log.GetPath().c_str(), 0644);
    EXPECT_EQ(log.Log("a"), 1);
    EXPECT_EQ(log.Log("b"), 1);
    EXPECT_EQ(ReadFile(log.GetPath()), std::string("old\n") + kPrefix + "a\n" + kPrefix + "b\n");

    CLogFile fresh("43.log");
    ASSERT_EQ(fresh.Log("new"), 1);
    struct stat st {};
    ASSERT_EQ(stat(fresh.GetPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(LogFileTest, MissingLogsFolderLosesTheLineQuietly) {
    std::filesystem::remove_all(m_dir.file("Logs"));
    CLogFile log("7.log");
    EXPECT_EQ(log.Log("lost"), 0);
    EXPECT_FALSE(std::filesystem::exists(m_dir.file("Logs")));  // no folder is created
}

TEST_F(LogFileTest, OpeningLineWaitsForTheFirstLineAndKeepsItsTime) {
    CLogFile log("50.log");
    log.SetOpeningLine("Log Started: v1");
    EXPECT_FALSE(std::filesystem::exists(log.GetPath()));  // nothing opened yet

    m_clock.Advance(std::chrono::seconds(60));
    ASSERT_EQ(log.Log("first"), 1);
    ASSERT_EQ(log.Log("second"), 1);
    EXPECT_EQ(ReadFile(log.GetPath()),
              std::string(kPrefix) + "Log Started: v1\n" + "15Dec26 01:03:03 | first\n15Dec26 01:03:03 | second\n");
    EXPECT_FALSE(log.HasOpeningLine());
}

TEST_F(LogFileTest, OpeningLineSurvivesALineThatCouldNotBeWritten) {
    std::filesystem::remove_all(m_dir.file("Logs"));
    CLogFile log("51.log");
    log.SetOpeningLine("Log Started: v1");
    EXPECT_EQ(log.Log("lost"), 0);
    EXPECT_TRUE(log.HasOpeningLine());

    std::filesystem::create_directory(m_dir.file("Logs"));
    ASSERT_EQ(log.Log("kept"), 1);
    EXPECT_EQ(ReadFile(log.GetPath()), std::string(kPrefix) + "Log Started: v1\n" + kPrefix + "kept\n");
}

TEST_F(LogFileTest, RenamingDropsAnOpeningLineNotWritten) {
    CLogFile log("52.log");
    log.SetOpeningLine("Log Started: v1");
    log.SetName("53.log");
    ASSERT_EQ(log.Log("line"), 1);
    EXPECT_EQ(ReadFile(log.GetPath()), std::string(kPrefix) + "line\n");
    EXPECT_FALSE(std::filesystem::exists(LogPath("52.log")));
}

TEST_F(LogFileTest, ANamedPipeOrFolderInTheLogsPlaceIsNotWritten) {
    // Opening a pipe for writing must not hang the worker, nor fill the pipe until it blocks.
    const std::string pipe = LogPath("60.log");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    CLogFile log("60.log");
    EXPECT_EQ(log.Log("%s", std::string(70000, 'x').c_str()), 0);
    EXPECT_EQ(log.Log("again"), 0);

    std::filesystem::create_directory(LogPath("61.log"));
    CLogFile folder("61.log");
    EXPECT_EQ(folder.Log("line"), 0);
}

TEST_F(LogFileTest, LogBufferWritesAHexBlock) {
    struct Case {
        std::string bytes;
        const char* marker;  // null: the default one
        std::string expected;
    };
    const std::string start = "<--- BINARY BLOCK {58B3E7A0-2C94-4d1f-8E6B-07A4D91F3C25} START --->\r\n";
    const std::string end = "\r\n<--- BINARY BLOCK {58B3E7A0-2C94-4d1f-8E6B-07A4D91F3C25} END --->\n";
    const Case cases[] = {
        {std::string("\x41\x0A\xFF", 3), nullptr, kPrefix + start + "410AFF" + end},
        {"", nullptr, kPrefix + start + end},
        {std::string("\x00%s\x7f", 4), "M",
         std::string(kPrefix) + "<--- M START --->\r\n0025737F\r\n<--- M END --->\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        CLogFile log("hex.log");
        std::filesystem::remove(log.GetPath());
        if (c.marker) log.SetMarker(c.marker);
        CBuffer buffer;
        if (!c.bytes.empty()) buffer.Append(c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
        EXPECT_EQ(log.LogBuffer(buffer), 1);
        EXPECT_EQ(ReadFile(log.GetPath()), c.expected);
        EXPECT_EQ(buffer.View(), c.bytes);  // the caller's buffer is left as it was
    }
}

TEST_F(LogFileTest, SecretsNeverReachTheFileTheEchoOrAHexBlock) {
    CLogFile log("secret.log");
    log.SetSecrets({"a&b"});
    qbtest::ScopedEnv echo(CLogFile::kEchoVariable, "1");
    testing::internal::CaptureStderr();
    log.Log("pass=%s page=%s", "a%26b", "a&amp;b");
    CBuffer page;
    page.Append("<i>a&b</i>");
    log.LogBuffer(page);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "pass=*** page=***\n");
    EXPECT_EQ(page.View(), "<i>a&b</i>");  // the caller's buffer is left as it was

    log.ClearSecrets();
    log.Log("%s", "a&b");
    const std::string start = "<--- BINARY BLOCK {58B3E7A0-2C94-4d1f-8E6B-07A4D91F3C25} START --->\r\n";
    const std::string end = "\r\n<--- BINARY BLOCK {58B3E7A0-2C94-4d1f-8E6B-07A4D91F3C25} END --->\n";
    EXPECT_EQ(ReadFile(log.GetPath()), std::string(kPrefix) + "pass=*** page=***\n" + kPrefix + start +
                                           "3C693E2A2A2A3C2F693E" + end + kPrefix + "a&b\n");
}

TEST_F(LogFileTest, EchoGoesToStderrOnlyWhenAsked) {
    CLogFile log("echo.log");
    CBuffer buffer;
    buffer.Append("Z");

    testing::internal::CaptureStderr();
    log.Log("quiet %d", 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    qbtest::ScopedEnv echo(CLogFile::kEchoVariable, "1");
    testing::internal::CaptureStderr();
    log.Log("loud %d", 2);
    log.LogBuffer(buffer);  // hex blocks are never echoed
    log.Log("again");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "loud 2\nagain\n");
}

// The size check follows each line: a file longer than the limit is cut to the newest whole
// lines of its last limit/2 bytes, starting with a line feed.
TEST_F(LogFileTest, CutsAtTheLimit) {
    struct Case {
        int32_t limit;      // 0: the standard limit, left as it is
        int64_t sizeAfter;  // the file's size right after the line, relative to the limit
        bool cut;
    };
    const Case cases[] = {
        {1000, -1, false}, {1000, 0, false}, {1000, 1, true}, {1000, 20, true},
        {0, -1, false},    {0, 0, false},    {0, 20, true},
    };
    for (Case c : cases) {
        CLogFile log("cut.log");
        if (c.limit) log.SetLimit(c.limit);
        const int64_t limit = log.GetLimit();
        const int64_t after = limit + c.sizeAfter;
        SCOPED_TRACE("limit " + std::to_string(limit) + ", size after " + std::to_string(after));
        const std::string before = Filler(static_cast<size_t>(after) - kEmptyLineSize);
        WriteFile(log.GetPath(), before);

        EXPECT_EQ(log.Log("%s", ""), 1);

        const std::string full = before + kPrefix + "\n";
        const std::string now = ReadFile(log.GetPath());
        if (!c.cut) {
            EXPECT_EQ(now.size(), full.size());
            EXPECT_TRUE(now == full);
        } else {
            const std::string tail = full.substr(full.size() - static_cast<size_t>(limit / 2));
            const std::string expected = tail.substr(tail.find('\n'));
            EXPECT_LE(now.size(), static_cast<size_t>(limit / 2));
            ASSERT_FALSE(now.empty());
            EXPECT_EQ(now[0], '\n');
            EXPECT_EQ(now.size(), expected.size());
            EXPECT_TRUE(now == expected);
            EXPECT_TRUE(now.ends_with(std::string(kPrefix) + "\n"));
            struct stat st {};
            ASSERT_EQ(stat(log.GetPath().c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0600u);
        }
        std::filesystem::remove(log.GetPath());
    }
}

TEST_F(LogFileTest, TrimEdges) {
    struct Case {
        std::string content;
        int result;
        std::string after;
    };
    const Case cases[] = {
        // Not longer than half the limit: nothing to cut.
        {std::string(50, 'x'), 0, std::string(50, 'x')},
        // No line feed in the last half: the cut file is empty.
        {std::string(300, 'x'), 1, ""},
        // A line feed just at the start of the last half.
        {std::string(250, 'a') + "\n" + std::string(48, 'b') + "\n", 1, "\n" + std::string(48, 'b') + "\n"},
        // The first line feed in the last half: everything before it goes.
        {std::string(240, 'a') + "\nxyz\n" + std::string(45, 'b') + "\n", 1, "\n" + std::string(45, 'b') + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content.size());
        CLogFile log("trim.log");
        log.SetLimit(100);
        WriteFile(log.GetPath(), c.content);
        EXPECT_EQ(log.Trim(), c.result);
        EXPECT_TRUE(ReadFile(log.GetPath()) == c.after);
        EXPECT_FALSE(std::filesystem::exists(CLogFile::TrimTempPath(log.GetPath())));
    }
}

TEST_F(LogFileTest, AFailedCutKeepsTheLog) {
    CLogFile log("keep.log");
    log.SetLimit(1000);
    const std::string before = Filler(995);
    WriteFile(log.GetPath(), before);
    // The temporary file cannot be made: a folder (not empty) stands at its name.
    const std::string temp = CLogFile::TrimTempPath(log.GetPath());
    std::filesystem::create_directory(temp);
    WriteFile(temp + "/inside", "x");

    EXPECT_EQ(log.Log("over"), 0);  // the line is written, the cut failed
    EXPECT_TRUE(ReadFile(log.GetPath()) == before + kPrefix + "over\n");
    EXPECT_EQ(log.Trim(), 0);
    EXPECT_TRUE(ReadFile(log.GetPath()) == before + kPrefix + "over\n");
    EXPECT_TRUE(std::filesystem::is_directory(temp));

    // Once the way is clear the next line cuts the log.
    std::filesystem::remove_all(temp);
    EXPECT_EQ(log.Log("next"), 1);
    const std::string now = ReadFile(log.GetPath());
    EXPECT_LE(now.size(), 500u);
    EXPECT_TRUE(now.ends_with(std::string(kPrefix) + "over\n" + kPrefix + "next\n"));
}

TEST_F(LogFileTest, ACutReplacesALeftoverTemporaryFile) {
    CLogFile log("stale.log");
    log.SetLimit(1000);
    WriteFile(log.GetPath(), Filler(1000));
    const std::string temp = CLogFile::TrimTempPath(log.GetPath());
    WriteFile(temp, "stale stale stale\n");
    chmod(temp.c_str(), 0644);

    EXPECT_EQ(log.Log("x"), 1);
    const std::string now = ReadFile(log.GetPath());
    EXPECT_EQ(now.find("stale"), std::string::npos);
    EXPECT_TRUE(now.ends_with(std::string(kPrefix) + "x\n"));
    EXPECT_FALSE(std::filesystem::exists(temp));
    struct stat st {};
    ASSERT_EQ(stat(log.GetPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Writers log "w<writer> n<sequence> <padding>". Every line of the file must be whole, and each
// writer's lines must be its newest ones, in order, without a gap: a cut drops only the oldest
// part of the file, so anything else is a lost or mangled line.
void CheckWriters(const std::string& content, const std::vector<int>& writers, int linesEach, bool allKept) {
    std::map<int, std::vector<int>> seen;
    std::istringstream in(content);
    std::string line;
    size_t lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        if (lineNo == 1 && line.empty() && !allKept) continue;  // a cut file starts with a line feed
        int writer = -1, sequence = -1, used = 0;
        ASSERT_EQ(line.rfind(kPrefix, 0), 0u) << "line " << lineNo << ": " << line;
        const char* rest = line.c_str() + std::string_view(kPrefix).size();
        ASSERT_EQ(std::sscanf(rest, "w%d n%d %n", &writer, &sequence, &used), 2) << line;
        ASSERT_EQ(std::string(rest + used), std::string(64, static_cast<char>('a' + writer))) << line;
        seen[writer].push_back(sequence);
    }
    ASSERT_FALSE(seen.empty());
    for (int writer : writers) {
        SCOPED_TRACE(writer);
        const std::vector<int>& s = seen[writer];
        // A writer that finished early may have had all its lines cut away.
        if (allKept) {
            ASSERT_EQ(s.size(), static_cast<size_t>(linesEach));
        }
        if (s.empty()) continue;
        EXPECT_EQ(s.back(), linesEach - 1);
        for (size_t i = 1; i < s.size(); ++i) ASSERT_EQ(s[i], s[i - 1] + 1);
    }
    for (const auto& [writer, sequences] : seen)
        EXPECT_NE(std::find(writers.begin(), writers.end(), writer), writers.end()) << writer;
}

void WriteLines(CLogFile& log, int writer, int count) {
    const std::string padding(64, static_cast<char>('a' + writer));
    for (int n = 0; n < count; ++n) log.Log("w%d n%d %s", writer, n, padding.c_str());
}

TEST_F(LogFileTest, ThreadsAndObjectsSharingAFileLoseNoLine) {
    struct Case {
        int32_t limit;  // 0: the standard limit (nothing is cut)
        int linesEach;
    };
    for (Case c : {Case{0, 4000}, Case{16000, 3000}}) {
        SCOPED_TRACE(c.limit);
        // Two objects on one file, each shared by two threads (as the sign-in log is).
        CLogFile first("shared.log"), second("shared.log");
        std::filesystem::remove(first.GetPath());
        if (c.limit) {
            first.SetLimit(c.limit);
            second.SetLimit(c.limit);
        }
        std::vector<std::thread> threads;
        for (int writer = 0; writer < 4; ++writer)
            threads.emplace_back(WriteLines, std::ref(writer < 2 ? first : second), writer, c.linesEach);
        for (std::thread& t : threads) t.join();
        CheckWriters(ReadFile(first.GetPath()), {0, 1, 2, 3}, c.linesEach, c.limit == 0);
    }
}

// Another process holds the file's lock: the line waits for it, so it goes after whatever the
// holder wrote. The holder then renames a new file over the log (as its cut does): the waiting
// line must go into the new file, not into the old one that is no longer the log.
TEST_F(LogFileTest, ALineWaitsForAnotherProcessesLockAndFollowsARename) {
    struct Case {
        const char* name;
        bool replace;  // the holder renames a new file over the log before it lets go
    };
    for (Case c : {Case{"append", false}, Case{"replace", true}}) {
        SCOPED_TRACE(c.name);
        CLogFile log("held.log");
        WriteFile(log.GetPath(), "old\n");
        int held = open(log.GetPath().c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_EQ(flock(held, LOCK_EX), 0);  // a lock of its own, as another process's would be

        std::thread writer([&] { EXPECT_EQ(log.Log("waited"), 1); });
        // Give the writer time to reach the lock. Were it not to wait, its line would come first.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_EQ(write(held, "holder\n", 7), 7);
        if (c.replace) {
            WriteFile(m_dir.file("Logs/new"), "new\n");
            ASSERT_EQ(rename(m_dir.file("Logs/new").c_str(), log.GetPath().c_str()), 0);
        }
        flock(held, LOCK_UN);
        writer.join();

        if (c.replace) {
            EXPECT_EQ(ReadFile(log.GetPath()), std::string("new\n") + kPrefix + "waited\n");
            // Nothing went into the old file.
            struct stat st {};
            ASSERT_EQ(fstat(held, &st), 0);
            EXPECT_EQ(st.st_size, 11);
        } else {
            EXPECT_EQ(ReadFile(log.GetPath()), std::string("old\nholder\n") + kPrefix + "waited\n");
        }
        close(held);
        std::filesystem::remove(log.GetPath());
    }
}

TEST_F(LogFileTest, TwoProcessesSharingAFileLoseNoLine) {
    struct Case {
        int32_t limit;
        int linesEach;
    };
    for (Case c : {Case{0, 3000}, Case{16000, 3000}}) {
        SCOPED_TRACE(c.limit);
        CLogFile log("process.log");
        std::filesystem::remove(log.GetPath());
        if (c.limit) log.SetLimit(c.limit);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            WriteLines(log, 5, c.linesEach);
            _exit(0);
        }
        WriteLines(log, 6, c.linesEach);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        CheckWriters(ReadFile(log.GetPath()), {5, 6}, c.linesEach, c.limit == 0);
    }
}

}  // namespace
