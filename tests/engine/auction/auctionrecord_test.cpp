#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Quillbeam/engine/auction/EbayItemThread.h"
#include "Quillbeam/engine/auction/Picture.h"
#include "Quillbeam/engine/settings/ProgramVersion.h"
#include "Quillbeam/engine/settings/Settings.h"
#include "Quillbeam/engine/settings/SettingsCatalogue.h"
#include "Quillbeam/engine/text/ItemNumber.h"
#include "Quillbeam/engine/text/Markup.h"
#include "platform/core/Clock.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestEnvironment.h"

namespace {

using namespace std::chrono_literals;
using platform::WallTime;

// Binary mode keeps line ends as they were written, since the log checks look for an exact "\n". A
// file that can't be opened reads as an empty text, so a check that some text is absent also needs
// proof that the file was written; the log tests get it from Log() returning 1.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Test pictures: "QBPIC <w> <h>\n" then w*h pixels, 4 bytes each, 0xAARRGGBB little-endian.
void WritePicture(const std::string& path, int w, int h, uint32_t pixel) {
    // Truncating lets a test reuse one path: ThumbnailIsNineteenPixelsHigh writes four pictures to
    // the same file, and no pixels of a larger one may remain behind a smaller one.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "QBPIC " << w << ' ' << h << '\n';
    for (int i = 0; i < w * h; ++i) out.write(reinterpret_cast<const char*>(&pixel), 4);
}

// Installed by the fixture as the picture decoder, so the tests' .jpg files hold this simple
// format instead of real JPEG data. Reading the height stops before the line end, and the single
// get() takes exactly that one character; skipping white space in general could swallow pixel
// bytes that happen to look like blanks.
bool DecodeTestPicture(const std::string& path, CPicture& out) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int w = 0, h = 0;
    if (!(in >> magic >> w >> h) || magic != "QBPIC" || in.get() != '\n') return false;
    // The size is checked before the buffer is made: at most 4096 x 4096 pixels, which is 64 MiB
    // at 4 bytes each. Zero and negative sizes are refused before the casts to size_t, where a
    // negative number would turn huge.
    if (w <= 0 || h <= 0 || w > 4096 || h > 4096) return false;
    out.width = w;
    out.height = h;
    out.pixels.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
    in.read(reinterpret_cast<char*>(out.pixels.data()), static_cast<std::streamsize>(out.pixels.size() * 4));
    // A file with too few pixel bytes is a failure. By then the picture already has its size and
    // perhaps some pixels, so a caller must not use it after false.
    return static_cast<size_t>(in.gcount()) == out.pixels.size() * 4;
}

// A byte-stream archive like the data file's, enough for the record: little-endian numbers,
// strings with a one-byte length (the tests' strings are short).
class TestArchive {
public:
    // The flag is only reported through IsStoring(); the operators below do not look at it. They
    // append or read whichever way they are called.
    explicit TestArchive(bool storing) : m_storing(storing) {}
    bool IsStoring() const { return m_storing; }
    // Goes back to the first byte and keeps the contents, so the same object hands back what was
    // just stored. It has to come between the writing and the loading.
    void StartLoading() {
        m_storing = false;
        m_pos = 0;
    }
    // Open for changes, so that a test can damage a stored record before loading it; see
    // RecordWithABadItemNumberIsRefused.
    std::vector<unsigned char>& bytes() { return m_bytes; }

    // One length byte, then the characters: "403" becomes 3, '4', '0', '3'. The text must stay
    // within 255 bytes, the most that the length byte can express.
    TestArchive& operator<<(const std::string& s) {
        m_bytes.push_back(static_cast<unsigned char>(s.size()));
        m_bytes.insert(m_bytes.end(), s.begin(), s.end());
        return *this;
    }
    TestArchive& operator<<(float v) { return Put(&v, 4); }
    TestArchive& operator<<(int32_t v) { return Put(&v, 4); }
    TestArchive& operator<<(uint32_t v) { return Put(&v, 4); }

    TestArchive& operator>>(std::string& s) {
        // Two checks are needed, because the length has to be read before it is known how many
        // bytes of text must follow.
        Need(1);
        const size_t n = m_bytes[m_pos++];
        Need(n);
        s.assign(reinterpret_cast<const char*>(&m_bytes[m_pos]), n);
        m_pos += n;
        return *this;
    }
    TestArchive& operator>>(float& v) { return Get(&v, 4); }
    TestArchive& operator>>(int32_t& v) { return Get(&v, 4); }
    TestArchive& operator>>(uint32_t& v) { return Get(&v, 4); }

private:
    // Copies the value as it lies in memory, and Get copies it back the same way, so a float
    // returns bit for bit. The four-byte size is the same for the three number types.
    TestArchive& Put(const void* p, size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        m_bytes.insert(m_bytes.end(), b, b + n);
        return *this;
    }
    TestArchive& Get(void* p, size_t n) {
        Need(n);
        std::memcpy(p, &m_bytes[m_pos], n);
        m_pos += n;
        return *this;
    }
    // The position moves only after a check, so it stays within the size and the subtraction can't
    // wrap. Comparing the remainder with n also avoids a sum that might overflow. Reading too far
    // throws, which shows up a loader that asks for more fields than the record holds.
    void Need(size_t n) const {
        if (m_bytes.size() - m_pos < n) throw std::runtime_error("archive ends early");
    }

    bool m_storing;
    size_t m_pos = 0;
    std::vector<unsigned char> m_bytes;
};

// The record half on its own: a thread body that ends at once, the worker's waits in view, and
// a count of the worker half's share of a reset.
class TestItem : public CEbayItemThread {
public:
    int workerResets = 0;
    int32_t CurrentWait() const { return m_currentWait; }
    int32_t IdleWait() const { return m_idleWait; }
    // Lets ResetRules plant waits that differ from the ones a reset should leave, so that finding
    // 200 afterwards proves they were written.
    void SetWaits(int32_t current, int32_t idle) {
        m_currentWait = current;
        m_idleWait = idle;
    }

protected:
    int ThreadProcedure() override { return 0; }
    // Counts the call and does not pass it on to the base class. What a reset test sees changed
    // was therefore not changed by this hook.
    void ResetWorkerState() override { ++workerResets; }
};

// GoogleTest builds a new fixture object for every test, so each starts with the clock at m_start
// and with its own folder, whatever the test before it did.
class AuctionRecordTest : public ::testing::Test {
protected:
    // The settings and hooks come after ResetEngineState, so nothing the reset does can undo them.
    // StartDir must be the temporary folder, because LogPath and ThumbPath build the expected
    // paths from it, and an item looks for its thumbnail as soon as its number is set.
    void SetUp() override {
        std::filesystem::create_directories(m_dir.path() + "/Logs");
        std::filesystem::create_directories(m_dir.path() + "/Thumbs");
        qbtest::ResetEngineState();
        theSettings.SetString(Setting::StartDir, m_dir.path());
        theSettings.SetString(Setting::Location, "United States");
        SetPictureDecoder(DecodeTestPicture);
        SetVersionTextProvider([] { return std::string("Quillbeam version 1.0.6 (3)"); });
    }
    // The decoder and the version text are global hooks, not part of the fixture, so they are
    // taken out here and do not reach into later tests. Tests that clear a hook themselves need
    // not restore it, because SetUp installs both again.
    void TearDown() override {
        qbtest::ResetEngineState();
        SetPictureDecoder(nullptr);
        SetVersionTextProvider(nullptr);
    }

    std::string LogPath(const std::string& number) const { return m_dir.path() + "/Logs/" + number + ".log"; }
    std::string ThumbPath(const std::string& number) const { return m_dir.path() + "/Thumbs/" + number + ".jpg"; }

    // A whole second, so spans such as 1499 ms or 59.5 s measured from it show rounding of the
    // span alone and not of the starting time.
    const WallTime m_start{std::chrono::milliseconds(1'750'000'000'000)};
    platform::ManualClock m_clock{m_start};
    // Built from m_clock, so it must be declared after it: members are constructed in order of
    // declaration and destroyed in reverse, which ends the scope while the clock still exists.
    platform::ScopedClock m_scopedClock{m_clock};
    qbtest::TempDir m_dir;
};

// --- Item numbers ----------------------------------------------------------------------------

struct ItemNumberCase {
    const char* name;
    // A std::string and not a plain pointer, because one case carries a NUL in the middle, where a
    // C string would end.
    std::string text;
    bool valid;
};

// The length limit is tested from both sides, with 19 and 20 digits. The last three texts are
// digits to a reader or to some character tables but are made of bytes above 0x7F, so they must
// fail. In the NUL case the literal is split because "\03" would be read as one octal escape, and
// the length 4 is given because construction from a pointer would stop after "12".
const ItemNumberCase kItemNumberCases[] = {
    {"empty", "", false},
    {"zero", "0", true},
    {"one digit", "7", true},
    {"nineteen digits", "1234567890123456789", true},
    {"twenty digits", "12345678901234567890", false},
    {"letter inside", "12a", false},
    {"leading blank", " 1", false},
    {"trailing blank", "1 ", false},
    {"minus sign", "-1", false},
    {"plus sign", "+1", false},
    {"path", "../1", false},
    {"embedded NUL",
     std::string("12\0"
                 "3",
                 4),
     false},
    {"Arabic-Indic digits (UTF-8)", "\xD9\xA1\xD9\xA2", false},
    {"fullwidth digit (UTF-8)", "\xEF\xBC\x91", false},
    {"superscript one (Windows-1252)", "\xB9", false},
};

TEST_F(AuctionRecordTest, ItemNumberDoorsAcceptOnlyOneToNineteenAsciiDigits) {
    for (const ItemNumberCase& c : kItemNumberCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsValidItemNumber(c.text), c.valid);

        TestItem item;
        // Starting from a valid number makes a refusal visible: a setter that emptied the number
        // or took the bad one would no longer give "42".
        ASSERT_TRUE(item.SetItemNumber("42"));
        EXPECT_EQ(item.SetItemNumber(c.text), c.valid);
        // A refused number changes nothing: the old one stays and its log keeps its name.
        EXPECT_EQ(item.GetItemNumber(), c.valid ? c.text : std::string("42"));
        EXPECT_EQ(item.GetLogFile().GetPath(), LogPath(c.valid ? c.text : "42"));
    }
}

TEST_F(AuctionRecordTest, SetItemNumberStartsTheLogWithItsFirstLineUnlessEnded) {
    // Setting the number opens nothing: the log file appears with its first line, the opening
    // line before it.
    TestItem running;
    ASSERT_TRUE(running.SetItemNumber("1001"));
    EXPECT_FALSE(std::filesystem::exists(LogPath("1001")));
    // Only now is the file made, and it receives two lines: the opening line with the version
    // text, then "first". Comparing the two positions below proves their order.
    ASSERT_EQ(running.GetLogFile().Log("first"), 1);
    const std::string log = ReadFile(LogPath("1001"));
    const std::size_t started = log.find(" | Log Started: Quillbeam version 1.0.6 (3)\n");
    ASSERT_NE(started, std::string::npos) << log;
    EXPECT_LT(started, log.find(" | first\n"));

    TestItem ended;
    // The flag is set before the number, so the item is already ended when its log is given a
    // name. This is the case in which the opening line is left out.
    ended.SetFlags(ITEM_FLAG_ENDED);
    ASSERT_TRUE(ended.SetItemNumber("1002"));
    ASSERT_EQ(ended.GetLogFile().Log("first"), 1);
    EXPECT_EQ(ReadFile(LogPath("1002")).find("Log Started"), std::string::npos);

    // Without a provider the opening line is still written, with nothing after the colon.
    SetVersionTextProvider(nullptr);
    TestItem noVersion;
    ASSERT_TRUE(noVersion.SetItemNumber("1003"));
    ASSERT_EQ(noVersion.GetLogFile().Log("first"), 1);
    EXPECT_NE(ReadFile(LogPath("1003")).find(" | Log Started: \n"), std::string::npos);
}

TEST_F(AuctionRecordTest, SetItemNumberLoadsAStoredThumbnail) {
    // The file has to exist before the number is set, since SetItemNumber looks for a picture
    // under that number and loads it then. Item 2002 has no such file and ends with an empty path
    // and no picture.
    WritePicture(ThumbPath("2001"), 100, 75, 0xFF102030);
    TestItem item;
    ASSERT_TRUE(item.SetItemNumber("2001"));
    EXPECT_EQ(item.GetThumbnailPath(), ThumbPath("2001"));
    ASSERT_NE(item.GetThumbnail(), nullptr);
    EXPECT_NE(ReadFile(LogPath("2001")).find("Thumbnail file already exists"), std::string::npos);

    TestItem without;
    ASSERT_TRUE(without.SetItemNumber("2002"));
    EXPECT_EQ(without.GetThumbnailPath(), "");
    EXPECT_EQ(without.GetThumbnail(), nullptr);
}

// --- End time and time left --------------------------------------------------------------------

TEST_F(AuctionRecordTest, NoEndTimeIsTheYear3000AndFits) {
    // From 1970 to the year 3000 there are 376,200 days of 86,400 seconds, which makes
    // 32,503,680,000 seconds or this many milliseconds. Counted in 64-bit nanoseconds the date
    // would not fit.
    EXPECT_EQ(CEbayItemThread::GetNoEndTime().time_since_epoch().count(), 32'503'680'000'000);
    TestItem item;
    // A new item already has an end time, namely the moment it was built; "no end" is one special
    // value that must be set.
    EXPECT_TRUE(item.HasEndTime());
    item.SetEndTime(CEbayItemThread::GetNoEndTime());
    EXPECT_FALSE(item.HasEndTime());
    EXPECT_EQ(item.GetEndTime(), CEbayItemThread::GetNoEndTime());
    EXPECT_GT(item.GetSecondsLeft(), 0);  // the span to the year 3000, not a wrapped value
}

TEST_F(AuctionRecordTest, EndTimeIsTheTimeOfConstructionThenOfTheReset) {
    TestItem item;
    EXPECT_EQ(item.GetEndTime(), m_start);
    EXPECT_EQ(item.GetSecondsLeft(), 0);
    EXPECT_EQ(item.GetTimeLeftText(), "00s");

    m_clock.Advance(90s);
    // The number of seconds goes below zero while the text stops at "00s", so code that must know
    // how long ago an auction ended has to use the number.
    EXPECT_EQ(item.GetSecondsLeft(), -90);
    EXPECT_EQ(item.GetTimeLeftText(), "00s");  // past its end, not yet marked ended

    // The special value is put in first so that the reset has something to replace; afterwards the
    // end time is the clock's present time, 90 seconds after the start.
    item.SetEndTime(CEbayItemThread::GetNoEndTime());
    item.ResetParsedState();
    EXPECT_EQ(item.GetEndTime(), m_start + 90s);
}

struct TimeLeftCase {
    const char* name;
    std::chrono::milliseconds left;
    bool ended;
    const char* text;
};

// The time is first rounded to whole seconds and then split, and the two largest units are shown.
// So 24 h less 400 ms is 86,399.6 s, rounds to 86,400 and reads "1d 00h", and 59.5 s becomes 60
// and reads "01m 00s", never "60s". 3661 s reads "01h 01m", with the last second dropped. The
// ended flag alone decides on "over", whatever time is left.
const TimeLeftCase kTimeLeftCases[] = {
    {"1 day 3 hours", 27h, false, "1d 03h"},
    {"100 days", 2400h, false, "100d 00h"},
    {"just under a day rounds up", 24h - 400ms, false, "1d 00h"},
    {"an hour", 1h, false, "01h 00m"},
    {"1h 1m 1s", 3661s, false, "01h 01m"},
    {"2m 5s", 125s, false, "02m 05s"},
    {"59.5 s rounds to a minute", 59500ms, false, "01m 00s"},
    {"42 seconds", 42s, false, "42s"},
    {"42.4 s", 42400ms, false, "42s"},
    {"42.5 s rounds up", 42500ms, false, "43s"},
    {"at the end", 0ms, false, "00s"},
    {"past the end, not marked ended", -5s, false, "00s"},
    {"past the end and ended", -5s, true, "over"},
    {"ended early with days on the clock", 50h, true, "over"},
    {"ended in the last minute", 30s, true, "over"},
};

TEST_F(AuctionRecordTest, TimeLeftText) {
    for (const TimeLeftCase& c : kTimeLeftCases) {
        SCOPED_TRACE(c.name);
        TestItem item;
        item.SetEndTime(m_clock.Now() + c.left);
        if (c.ended) item.SetFlags(ITEM_FLAG_ENDED);
        EXPECT_EQ(item.GetTimeLeftText(), c.text);
    }
}

TEST_F(AuctionRecordTest, TimeLeftAroundTheYear3000Value) {
    const WallTime noEnd = CEbayItemThread::GetNoEndTime();
    // At 27 hours before the special value a plain countdown to it would read "1d 03h". Getting
    // "N/A" instead shows that the value itself is recognised, and not merely a very long time
    // left.
    m_clock.SetNow(noEnd - 27h);
    TestItem item;

    item.SetEndTime(noEnd);
    EXPECT_EQ(item.GetTimeLeftText(), "N/A");
    item.SetFlags(ITEM_FLAG_ENDED);
    EXPECT_EQ(item.GetTimeLeftText(), "N/A");  // a bought Buy It Now item has no clock either
    item.ClearFlags(ITEM_FLAG_ENDED);

    item.SetEndTime(noEnd - 1ms);  // a real end time next to it is a countdown
    EXPECT_EQ(item.GetTimeLeftText(), "1d 03h");
    // One millisecond to either side is an ordinary end time: 97,199.999 s and 97,200.001 s both
    // round to 97,200, which is 27 hours.
    item.SetEndTime(noEnd + 1ms);
    EXPECT_EQ(item.GetTimeLeftText(), "1d 03h");

    m_clock.SetNow(noEnd + 1h);  // a clock past the year 3000 still counts real end times
    item.SetEndTime(noEnd + 1h + 42s);
    EXPECT_EQ(item.GetTimeLeftText(), "42s");
}

TEST_F(AuctionRecordTest, SecondsLeftRoundHalvesAwayFromZero) {
    const struct {
        int64_t ms;
        int64_t seconds;
    } cases[] = {{1499, 1}, {1500, 2}, {-1499, -1}, {-1500, -2}, {-499, 0}, {-500, -1}, {0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ms);
        // The end and the present moment are both passed in, so this needs neither an item nor the
        // clock. 1500 ms gives 2 and -1500 gives -2, while -499 gives 0; adding half a second and
        // rounding down would turn -1500 into -1.
        const ItemTimeLeft left = CEbayItemThread::SplitTimeLeft(m_start + std::chrono::milliseconds(c.ms), m_start);
        EXPECT_EQ(left.seconds, c.seconds);
        // Past the end, the total keeps its sign but the parts for display add up to zero, which
        // is why the text can show "00s" for a negative time.
        if (c.seconds < 0) {
            EXPECT_EQ(left.days + left.hours + left.minutes + left.secs, 0);
        }
    }
    // 90,061 s is 86,400 + 3,600 + 60 + 1, so each of the four parts must come out as 1 and a
    // mix-up of divisors would show.
    const ItemTimeLeft far = CEbayItemThread::SplitTimeLeft(m_start + 90061s, m_start);
    EXPECT_EQ(far.days, 1);
    EXPECT_EQ(far.hours, 1);
    EXPECT_EQ(far.minutes, 1);
    EXPECT_EQ(far.secs, 1);
    // Extreme end times saturate instead of overflowing.
    const WallTime min{std::chrono::milliseconds(INT64_MIN)};
    const WallTime max{std::chrono::milliseconds(INT64_MAX)};
    // Both differences lie outside 64 bits: INT64_MIN less a time after 1970 is too small, and
    // INT64_MAX less -1000 is too large by 1000. Signed overflow is undefined in C++ and often
    // flips the sign, so the sign is what is checked.
    EXPECT_LT(CEbayItemThread::SplitTimeLeft(min, m_start).seconds, 0);
    EXPECT_GT(CEbayItemThread::SplitTimeLeft(max, WallTime(std::chrono::milliseconds(-1000))).seconds, 0);
}

// --- Flags ---------------------------------------------------------------------------------------

TEST_F(AuctionRecordTest, FlagChangesFromTwoThreadsLoseNothing) {
    // The worker changes the parsed bits while the user toggles sniping. Each side owns its bits,
    // so after each of its own changes it must find them as it left them, whatever the other
    // side did meanwhile; a read-modify-write that can undo the other's change fails here.
    TestItem item;
    constexpr int kRounds = 30000;
    constexpr uint32_t kWorkerBits = ITEM_FLAG_LOSING | ITEM_FLAG_WINNING | ITEM_FLAG_HAS_CURRENT_BID |
                                     ITEM_FLAG_RESERVE_NOT_MET | ITEM_FLAG_BUY_IT_NOW;
    constexpr uint32_t kParsed = ITEM_FLAG_LOSING | ITEM_FLAG_HAS_CURRENT_BID | ITEM_FLAG_BUY_IT_NOW;
    // Both threads spin until this is set, so neither can finish its rounds before the other has
    // started and their changes really overlap.
    std::atomic<bool> go{false};
    // Misses are counted in the threads and judged once after both have been joined. The counter
    // is atomic because both sides add to it.
    std::atomic<int> lost{0};
    std::thread worker([&] {
        while (!go.load()) {
        }
        for (int i = 0; i < kRounds; ++i) {
            // After this the worker's bits are exactly kParsed. The next call sets WINNING and
            // clears LOSING and BUY_IT_NOW in one step, leaving WINNING and HAS_CURRENT_BID. The
            // mask keeps the user's snipe bit out of the comparison, as it may change at any
            // moment.
            item.SetFlags(kParsed);
            if ((item.GetStatusFlags() & kWorkerBits) != kParsed) ++lost;
            item.UpdateFlags(ITEM_FLAG_WINNING, ITEM_FLAG_LOSING | ITEM_FLAG_BUY_IT_NOW);
            if ((item.GetStatusFlags() & kWorkerBits) != (ITEM_FLAG_WINNING | ITEM_FLAG_HAS_CURRENT_BID)) ++lost;
            item.SetFlags(ITEM_FLAG_RESERVE_NOT_MET);
            item.ClearFlags(ITEM_FLAG_RESERVE_NOT_MET);
            // Clears every bit but the snipe bit, and that one must keep the value the user's
            // thread gave it last. An update that wrote back an older copy of the flags would be
            // caught by the other thread's checks.
            item.KeepOnlyFlags(ITEM_FLAG_SNIPE_ENABLED);  // a failed refresh attempt
            if ((item.GetStatusFlags() & kWorkerBits) != 0) ++lost;
        }
    });
    std::thread user([&] {
        while (!go.load()) {
        }
        for (int i = 0; i < kRounds; ++i) {
            item.SetSnipeEnabled(false);
            if (item.IsSnipeEnabled()) ++lost;
            item.SetSnipeEnabled(true);
            if (!item.IsSnipeEnabled()) ++lost;
        }
    });
    go.store(true);
    worker.join();
    user.join();
    EXPECT_EQ(lost.load(), 0);
    // The worker's last step clears its own bits and the user's last step enables sniping, so the
    // result is the same however the threads were interleaved.
    EXPECT_EQ(item.GetStatusFlags(), ITEM_FLAG_SNIPE_ENABLED);
}

TEST_F(AuctionRecordTest, FlagTestsReadTheirBits) {
    TestItem item;
    EXPECT_TRUE(item.IsReserveMet());
    // Bits 0 and 2 to 14 are set and bit 1 is left out, so all the flags tested below are on at
    // once.
    const uint32_t all = 0x7FFD;
    item.SetStatusFlags(all);
    EXPECT_TRUE(item.IsSnipeEnabled() && item.IsLosing() && item.IsWinning() && item.IsEnded() && item.IsFrozen() &&
                item.HasBuyItNow() && item.IsPrivateListing() && item.HasCurrentBid() &&
                item.IsImmediatePaymentRequired());
    // The question is the reverse of its flag: it is true on a new item, where the "not met" bit
    // is clear, and false once that bit is set.
    EXPECT_FALSE(item.IsReserveMet());
    // The return value is the set of flags from before the change, so it still contains the snipe
    // bit that this very call removes.
    EXPECT_EQ(item.UpdateFlags(ITEM_FLAG_SNIPE_ENABLED, ITEM_FLAG_SNIPE_ENABLED), all);
    EXPECT_FALSE(item.IsSnipeEnabled());  // clear wins where both name a bit
}

// --- Derived row state and colours ------------------------------------------------------------

struct RowCase {
    const char* name;
    uint32_t flags;
    ItemRowState state;
    // Names of colour settings and not colours; the test looks up their values in theSettings.
    std::string_view background;
    std::string_view font;
};

// Losing is tested before winning, and an item with neither is neutral. Within a state the live
// colours are used only while sniping is enabled and the auction has not ended; otherwise the
// Lost, Won or NeutralOver pair applies. So LOSING with sniping off takes the Lost colours
// although the auction still runs.
const RowCase kRowCases[] = {
    {"nothing, sniping off", 0, ItemRowState::Neutral, Setting::ColorNeutralOverBackground,
     Setting::ColorNeutralOverFont},
    {"enabled, running", ITEM_FLAG_SNIPE_ENABLED, ItemRowState::Neutral, Setting::ColorNeutralBackground,
     Setting::ColorNeutralFont},
    {"enabled, ended", ITEM_FLAG_SNIPE_ENABLED | ITEM_FLAG_ENDED, ItemRowState::Neutral,
     Setting::ColorNeutralOverBackground, Setting::ColorNeutralOverFont},
    {"losing, running", ITEM_FLAG_SNIPE_ENABLED | ITEM_FLAG_LOSING, ItemRowState::Losing,
     Setting::ColorLosingBackground, Setting::ColorLosingFont},
    {"losing, ended", ITEM_FLAG_SNIPE_ENABLED | ITEM_FLAG_LOSING | ITEM_FLAG_ENDED, ItemRowState::Losing,
     Setting::ColorLostBackground, Setting::ColorLostFont},
    {"losing, sniping off", ITEM_FLAG_LOSING, ItemRowState::Losing, Setting::ColorLostBackground,
     Setting::ColorLostFont},
    {"winning, running", ITEM_FLAG_SNIPE_ENABLED | ITEM_FLAG_WINNING, ItemRowState::Winning,
     Setting::ColorWinningBackground, Setting::ColorWinningFont},
    {"winning, sniping off", ITEM_FLAG_WINNING, ItemRowState::Winning, Setting::ColorWonBackground,
     Setting::ColorWonFont},
    {"winning, ended", ITEM_FLAG_SNIPE_ENABLED | ITEM_FLAG_WINNING | ITEM_FLAG_ENDED, ItemRowState::Winning,
     Setting::ColorWonBackground, Setting::ColorWonFont},
    {"losing and winning: losing first", ITEM_FLAG_SNIPE_ENABLED | ITEM_FLAG_WINNING | ITEM_FLAG_LOSING,
     ItemRowState::Losing, Setting::ColorLosingBackground, Setting::ColorLosingFont},
    {"other bits do not matter",
     ITEM_FLAG_SNIPE_ENABLED | ITEM_FLAG_BUY_IT_NOW | ITEM_FLAG_RESERVE_NOT_MET | ITEM_FLAG_FROZEN,
     ItemRowState::Neutral, Setting::ColorNeutralBackground, Setting::ColorNeutralFont},
};

TEST_F(AuctionRecordTest, RowStateAndColourPerFlagCombination) {
    // Every colour setting gets its own value, so a wrong choice shows.
    const std::string_view colourSettings[] = {Setting::ColorWinningBackground,     Setting::ColorWinningFont,
                                               Setting::ColorWonBackground,         Setting::ColorWonFont,
                                               Setting::ColorLosingBackground,      Setting::ColorLosingFont,
                                               Setting::ColorLostBackground,        Setting::ColorLostFont,
                                               Setting::ColorNeutralBackground,     Setting::ColorNeutralFont,
                                               Setting::ColorNeutralOverBackground, Setting::ColorNeutralOverFont};
    // The twelve settings receive 0x10101 to 0x1010C, one step apart, so no two can be confused.
    int32_t value = 0x10101;
    for (std::string_view name : colourSettings) theSettings.SetInt(name, value++);

    for (const RowCase& c : kRowCases) {
        SCOPED_TRACE(c.name);
        TestItem item;
        item.SetStatusFlags(c.flags);
        EXPECT_EQ(item.GetRowState(), c.state);
        // The choice is checked twice: here as the setting's name worked out from the flags alone,
        // and below as the colour value the item returns.
        EXPECT_EQ(CEbayItemThread::BackgroundColorSettingOf(c.flags), c.background);
        EXPECT_EQ(CEbayItemThread::FontColorSettingOf(c.flags), c.font);
        EXPECT_EQ(item.GetBackgroundColor(), static_cast<uint32_t>(theSettings.GetInt(c.background)));
        EXPECT_EQ(item.GetFontColor(), static_cast<uint32_t>(theSettings.GetInt(c.font)));
    }
}

struct FilterCase {
    const char* name;
    uint32_t flags;
    bool winning, losing, neutral, completed, inactive;  // the show switches
    bool hidden;
};

constexpr uint32_t kOn = ITEM_FLAG_SNIPE_ENABLED;

// An item is hidden as soon as one switch that applies to it is off. The state picks winning,
// losing or neutral; an ended item also needs the completed switch, and one with sniping off needs
// the inactive switch. A winning, ended item with winning shown and completed off is therefore
// hidden.
const FilterCase kFilterCases[] = {
    {"all shown", kOn | ITEM_FLAG_WINNING, true, true, true, true, true, false},
    {"winning hidden", kOn | ITEM_FLAG_WINNING, false, true, true, true, true, true},
    {"losing hidden", kOn | ITEM_FLAG_LOSING, true, false, true, true, true, true},
    {"neutral hidden", kOn, true, true, false, true, true, true},
    {"neutral switch spares a winner", kOn | ITEM_FLAG_WINNING, true, true, false, true, true, false},
    {"completed hidden though winning shown", kOn | ITEM_FLAG_WINNING | ITEM_FLAG_ENDED, true, true, true, false, true,
     true},
    {"inactive hidden", ITEM_FLAG_LOSING, true, true, true, true, false, true},
    {"inactive switch spares an enabled one", kOn | ITEM_FLAG_LOSING, true, true, true, true, false, false},
    {"everything off", 0, false, false, false, false, false, true},
};

TEST_F(AuctionRecordTest, ShowFilters) {
    for (const FilterCase& c : kFilterCases) {
        SCOPED_TRACE(c.name);
        TestItem item;
        item.SetStatusFlags(c.flags);
        // Five bools in a row would compile in any order, so the struct lists the switches in the
        // same order as the parameters; keep the two in step.
        EXPECT_EQ(item.IsFilteredOut(c.winning, c.losing, c.neutral, c.completed, c.inactive), c.hidden);
    }
}

// --- Markup texts --------------------------------------------------------------------------------

TEST(MarkupTest, EscapeAndPercentHelpers) {
    EXPECT_EQ(EscapeMarkup("a & b <b>\"x\"</b> 100%"), "a &amp; b &lt;b&gt;&quot;x&quot;&lt;/b&gt; 100%");
    // Text that is already escaped is escaped again, so the helper must be applied exactly once on
    // the way to the markup.
    EXPECT_EQ(EscapeMarkup("&amp;"), "&amp;amp;");
    EXPECT_EQ(DoublePercent("50% off, 100%%"), "50%% off, 100%%%%");
    // Odd runs matter here: five signs become ten and must return to five, which works only if the
    // signs are taken off in pairs. A lone sign in text that was never doubled is left as it is.
    const std::string texts[] = {"", "%", "%%", "a%b%%c%%%", "no percent", "%%%%%"};
    for (const std::string& t : texts) EXPECT_EQ(UndoPercentDoubling(DoublePercent(t)), t) << t;
    EXPECT_EQ(UndoPercentDoubling("lone % stays"), "lone % stays");
}

TEST_F(AuctionRecordTest, TitleKeepsItsStoredFormAndIsShownEscaped) {
    TestItem item;
    // The setter stores what it is given, so the caller does the doubling. The shown form first
    // turns "50%%" back into "50%" and then escapes the markup characters.
    item.SetTitle(DoublePercent("50% & <b>more</b>"));
    EXPECT_EQ(item.GetTitle(), "50%% & <b>more</b>");
    EXPECT_EQ(item.GetEscapedTitle(), "50% &amp; &lt;b&gt;more&lt;/b&gt;");
}

TEST_F(AuctionRecordTest, SummaryWithoutBidOrBuyItNowHasTwoRows) {
    TestItem item;
    ASSERT_TRUE(item.SetItemNumber("110"));
    item.SetTitle(DoublePercent("Lamp 100% <new>"));
    // The picture cell spans as many rows as the table has, here Number and Name. No thumbnail
    // file exists for this number, so the handle is 0x0.
    EXPECT_EQ(item.GetSummaryHtml(),
              "<table cellpadding=2><tr><td rowspan=2><bmp handle=0x0></td>"
              "<td>Number:</td><td width=100%><font color=blue><b>110</b></font></td></tr>"
              "<tr><td>Name:</td><td><font color=blue><b>Lamp 100% &lt;new&gt;</b></font></td></tr>"
              "</table>");
}

TEST_F(AuctionRecordTest, SummaryWithBidReserveAndBuyItNow) {
    TestItem item;
    ASSERT_TRUE(item.SetItemNumber("111"));
    item.SetTitle("Vase");
    item.SetCurrency("US $");
    item.SetCurrentBidCents(123456);
    // The bid count and the currency contain markup characters to prove that these texts are
    // escaped too, not just the title.
    item.SetBidCount("3<i>");
    item.SetBuyNowCurrency("&");
    item.SetBuyNowPriceCents(200000);
    item.SetFlags(ITEM_FLAG_HAS_CURRENT_BID | ITEM_FLAG_RESERVE_NOT_MET | ITEM_FLAG_BUY_IT_NOW);
    // Five rows now: number, name, current bid, bid count and Buy It Now. 123456 cents are shown
    // as 1,234.56, with the currency directly in front.
    EXPECT_EQ(item.GetSummaryHtml(),
              "<table cellpadding=2><tr><td rowspan=5><bmp handle=0x0></td>"
              "<td>Number:</td><td width=100%><font color=blue><b>111</b></font></td></tr>"
              "<tr><td>Name:</td><td><font color=blue><b>Vase</b></font></td></tr>"
              "<tr><td>Current Bid:</td><td><b>US $1,234.56</b><font color=red> Reserve not met!</font></td></tr>"
              "<tr><td>Bid Count:</td><td>3&lt;i&gt;</td></tr>"
              "<tr><td>Buy It Now:</td><td><b>&amp;2,000.00</b></td></tr>"
              "</table>");

    // Removing Buy It Now takes away one row, so the span falls to 4. The reserve note is part of
    // the bid row, so losing it does not change the count.
    item.ClearFlags(ITEM_FLAG_RESERVE_NOT_MET | ITEM_FLAG_BUY_IT_NOW);
    const std::string html = item.GetSummaryHtml();
    EXPECT_NE(html.find("<td rowspan=4>"), std::string::npos);
    EXPECT_EQ(html.find("Reserve not met"), std::string::npos);
}

TEST_F(AuctionRecordTest, SummaryNamesTheThumbnailByAHandle) {
    WritePicture(ThumbPath("112"), 38, 19, 0xFF00FF00);
    TestItem item;
    ASSERT_TRUE(item.SetItemNumber("112"));
    const uint32_t handle = item.GetThumbnailBitmapHandle();
    ASSERT_NE(handle, 0u);
    char expected[64];
    // The handle is written in hexadecimal without leading zeros, the same form as in the markup,
    // so the two texts can be compared directly.
    std::snprintf(expected, sizeof expected, "<bmp handle=0x%x>", handle);
    EXPECT_NE(item.GetSummaryHtml().find(expected), std::string::npos);
    EXPECT_EQ(FindPictureByHandle(handle), item.GetThumbnailBitmap());

    item.ReleaseThumbnail();
    EXPECT_EQ(FindPictureByHandle(handle), nullptr);  // nobody holds it any more
}

// --- Thumbnail -----------------------------------------------------------------------------------

TEST_F(AuctionRecordTest, ThumbnailIsNineteenPixelsHigh) {
    // The grid width is w * 19 / h with the fraction dropped: 100 x 75 gives 25.33 and becomes 25,
    // and 19 x 100 gives 3.61 and becomes 3, not 4. The 10 x 5 picture is enlarged to 38 x 19. The
    // bitmap beside it keeps the size of the file.
    const struct { int w, h, gridW; } cases[] = {{38, 19, 38}, {100, 75, 25}, {10, 5, 38}, {19, 100, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const std::string path = m_dir.file("pic.jpg");
        WritePicture(path, c.w, c.h, 0xFF336699);
        TestItem item;
        ASSERT_TRUE(item.LoadThumbnail(path));
        const auto grid = item.GetThumbnail();
        const auto bitmap = item.GetThumbnailBitmap();
        ASSERT_NE(grid, nullptr);
        ASSERT_NE(bitmap, nullptr);
        EXPECT_EQ(grid->width, c.gridW);
        EXPECT_EQ(grid->height, 19);
        EXPECT_EQ(bitmap->width, c.w);
        EXPECT_EQ(bitmap->height, c.h);
        for (uint32_t p : grid->pixels) ASSERT_EQ(p, 0xFF336699u);  // a plain picture stays plain
    }
}

TEST_F(AuctionRecordTest, ThumbnailBitmapIsFlattenedOnWhite) {
    const std::string path = m_dir.file("half.jpg");
    // Alpha 0x80 is 128 of 255, so black lets 127 parts of the white through, which is 0x7F in
    // each colour, and the result is opaque. The grid picture is enlarged from the same pixels but
    // not mixed with white.
    WritePicture(path, 2, 2, 0x80000000);  // half-transparent black
    TestItem item;
    ASSERT_TRUE(item.LoadThumbnail(path));
    for (uint32_t p : item.GetThumbnailBitmap()->pixels) EXPECT_EQ(p, 0xFF7F7F7Fu);
    for (uint32_t p : item.GetThumbnail()->pixels) EXPECT_EQ(p, 0x80000000u);  // keeps its alpha
}

TEST_F(AuctionRecordTest, ThumbnailThatDoesNotLoadLeavesNoPicture) {
    const std::string path = m_dir.file("junk.jpg");
    // The temporary stream is destroyed at the end of this statement, which closes the file before
    // it is loaded.
    std::ofstream(path) << "not a picture";
    TestItem item;
    EXPECT_FALSE(item.LoadThumbnail(path));
    EXPECT_EQ(item.GetThumbnailPath(), path);  // so the worker does not fetch it again and again
    EXPECT_EQ(item.GetThumbnail(), nullptr);
    EXPECT_EQ(item.GetThumbnailBitmap(), nullptr);
    EXPECT_EQ(item.GetThumbnailBitmapHandle(), 0u);

    // The file is now a proper test picture, so the missing decoder is the one reason left for the
    // load to fail.
    SetPictureDecoder(nullptr);
    WritePicture(path, 4, 4, 0xFFFFFFFF);
    EXPECT_FALSE(item.LoadThumbnail(path));  // no decoder installed

    // Releasing also forgets the path, which a failed load keeps.
    item.ReleaseThumbnail();
    EXPECT_EQ(item.GetThumbnailPath(), "");
}

// --- Reset ---------------------------------------------------------------------------------------

TEST_F(AuctionRecordTest, ResetRules) {
    // Written before the number is set, so that the item has a loaded thumbnail for the reset to
    // drop. The assertion further down confirms it was there.
    WritePicture(ThumbPath("300"), 38, 19, 0xFF000000);
    TestItem item;
    ASSERT_TRUE(item.SetItemNumber("300"));
    item.SetTitle("Chair");
    item.SetStatusFlags(ITEM_FLAG_SNIPE_ENABLED | ITEM_FLAG_WINNING | ITEM_FLAG_ENDED | ITEM_FLAG_FROZEN |
                        ITEM_FLAG_IMMEDIATE_PAYMENT | ITEM_FLAG_INVALID);
    item.SetPreviousFlags(ITEM_FLAG_LOSING);
    // A value far from the clock, so that the end time found after the reset can't be one that was
    // simply left alone.
    item.SetEndTime(CEbayItemThread::GetNoEndTime());
    item.SetCurrentBidCents(1000);
    item.SetMaxBidCents(5000);
    item.SetHighBidder("someone");
    item.SetCurrency("EUR");
    item.SetBuyNowCurrency("EUR");
    item.SetBidCount("4");
    item.SetComments("mine");
    item.SetSeller("shop");
    item.SetBuyNowPriceCents(9000);
    item.SetQuantity(5);
    item.SetMaxQuantity(2);
    CShippingOption option;
    option.SetCost(4.5f);
    // The option must be there before it is chosen, since SetSelectedShipping accepts only an
    // index within the list, or -1.
    item.AddShippingOption(option);
    ASSERT_TRUE(item.SetSelectedShipping(0));
    item.SetParamMaxBid("m");
    item.SetParamKey("k");
    item.SetParamPass("p");
    item.SetParamUiid("u");
    item.SetFiredFilterID("77");
    item.AddSuccessfulBid();
    item.SetEnglishPrices(true);
    item.SetParseShipping(false);
    item.SetAdultItem(true);
    item.SetShownTimeLeft("02m 00s");
    item.GetMessageLog().Add(CBalloonLog("WON", "text", CBalloonLog::kTypeSuccess));
    ASSERT_NE(item.GetThumbnail(), nullptr);

    item.SetWaits(6'000'000, 0);  // the long wait after a failed operation

    // Moves the clock away from the time of construction, so the new end time shows which of the
    // two moments the reset used.
    m_clock.Advance(5s);
    item.ResetParsedState();

    // Emptied.
    EXPECT_EQ(item.GetTitle(), "");
    EXPECT_EQ(item.GetEndTime(), m_start + 5s);
    EXPECT_EQ(item.GetCurrentBidCents(), 0);
    EXPECT_EQ(item.GetHighBidder(), "");
    EXPECT_EQ(item.GetBuyNowPriceCents(), 0);
    EXPECT_EQ(item.GetQuantity(), 0);
    EXPECT_EQ(item.GetSelectedShipping(), -1);
    EXPECT_EQ(item.GetShippingOptionCount(), 0);
    const ItemBidParams params = item.GetBidParams();
    // Joining the four texts gives an empty string only if each of them is empty.
    EXPECT_EQ(params.maxBid + params.key + params.pass + params.uiid, "");  // the uiid too
    EXPECT_EQ(item.GetSuccessfulBids(), 0);
    EXPECT_FALSE(item.GetEnglishPrices());
    EXPECT_TRUE(item.GetParseShipping());
    EXPECT_FALSE(item.IsAdultItem());
    EXPECT_EQ(item.GetThumbnailPath(), "");
    EXPECT_EQ(item.GetThumbnail(), nullptr);
    EXPECT_EQ(item.GetThumbnailBitmapHandle(), 0u);
    // Every parsed flag goes; the user's enable bit stays.
    EXPECT_EQ(item.GetStatusFlags(), ITEM_FLAG_SNIPE_ENABLED);

    // Kept.
    EXPECT_EQ(item.GetItemNumber(), "300");
    EXPECT_EQ(item.GetPreviousFlags(), ITEM_FLAG_LOSING);
    EXPECT_EQ(item.GetMaxBidCents(), 5000);
    EXPECT_EQ(item.GetCurrency(), "EUR");
    EXPECT_EQ(item.GetBuyNowCurrency(), "EUR");
    EXPECT_EQ(item.GetBidCount(), "4");
    EXPECT_EQ(item.GetComments(), "mine");
    EXPECT_EQ(item.GetSeller(), "shop");
    EXPECT_EQ(item.GetMaxQuantity(), 2);
    EXPECT_EQ(item.GetFiredFilterID(), "77");
    EXPECT_EQ(item.GetShownTimeLeft(), "02m 00s");
    EXPECT_EQ(item.GetMessageLog().GetCount(), 1);
    EXPECT_EQ(item.GetLogFile().GetPath(), LogPath("300"));

    // The worker ticks again every 200 milliseconds (never a wait of 0), and its share ran once.
    EXPECT_EQ(item.CurrentWait(), 200);
    EXPECT_EQ(item.IdleWait(), 200);
    EXPECT_EQ(item.workerResets, 1);

    // A reset of a disabled auction leaves it disabled.
    item.SetSnipeEnabled(false);
    // A parsed flag is set again while sniping is off, so the second reset has something to clear
    // and ends at 0; it must not switch sniping on.
    item.SetFlags(ITEM_FLAG_LOSING);
    item.ResetParsedState();
    EXPECT_EQ(item.GetStatusFlags(), 0u);
}

TEST_F(AuctionRecordTest, ResetBidParamsLogsAndEmptiesTheFourValues) {
    TestItem item;
    ASSERT_TRUE(item.SetItemNumber("301"));
    item.SetParamMaxBid("m");
    item.SetParamKey("k");
    item.SetParamPass("p");
    item.SetParamUiid("u");
    item.ResetBidParams();
    const ItemBidParams params = item.GetBidParams();
    EXPECT_EQ(params.maxBid + params.key + params.pass + params.uiid, "");
    EXPECT_NE(ReadFile(LogPath("301")).find(" | Resetting bid params...\n"), std::string::npos);
}

// --- Money, shipping, snapshot ----------------------------------------------------------------

TEST_F(AuctionRecordTest, MoneyIsKeptInCents) {
    TestItem item;
    // The price is rounded to the nearest cent and not cut off, since a float holds 12.34 only
    // approximately. Reading it back gives the float closest to 12.34, equal to the literal.
    item.SetMaxBid(12.34f);
    EXPECT_EQ(item.GetMaxBidCents(), 1234);
    EXPECT_EQ(item.GetMaxBid(), 12.34f);
    // This is 9,999,999.99. Floats of that size are a whole unit apart, so a detour through one
    // would lose the cents.
    item.SetCurrentBidCents(999999999);  // beyond what a float holds to the cent
    EXPECT_EQ(item.GetCurrentBidCents(), 999999999);
    // 0.125 is exact in binary, so 12.5 cents is a true tie and not an effect of the float; it
    // goes to 12 and not to 13.
    item.SetBuyNowPrice(0.125f);  // an exact tie goes to the even cent, as the price text shows it
    EXPECT_EQ(item.GetBuyNowPriceCents(), 12);
}

TEST_F(AuctionRecordTest, ShippingOptions) {
    TestItem item;
    CShippingOption a;
    a.SetCost(1.5f);
    a.SetAvailableTo("US");
    CShippingOption b = a;
    b.SetCost(2.5f);
    // Returns how many options were new. Equal ones are dropped within the given list as well as
    // against those already held, so {a, b, a} adds 2 and {b, a} adds none. A difference in cost
    // alone makes two options distinct.
    EXPECT_EQ(item.MergeShippingOptions({a, b, a}), 2);
    EXPECT_EQ(item.MergeShippingOptions({b, a}), 0);
    EXPECT_EQ(item.GetShippingOptionCount(), 2);

    EXPECT_TRUE(item.SetSelectedShipping(1));
    // With two options the choices run from -1, meaning none, to 1. A refused choice leaves the
    // earlier one in place.
    EXPECT_FALSE(item.SetSelectedShipping(2));
    EXPECT_FALSE(item.SetSelectedShipping(-2));
    EXPECT_EQ(item.GetSelectedShipping(), 1);
    EXPECT_TRUE(item.SetSelectedShipping(-1));

    // Returns the index of the added option, here 2 after the two merged ones, ready to be passed
    // to SetSelectedShipping.
    const int32_t custom = item.AddShippingOption(CShippingOption::CreateCustom(3.0f, "$", "US"));
    EXPECT_EQ(custom, 2);
    EXPECT_TRUE(item.SetSelectedShipping(custom));
}

TEST_F(AuctionRecordTest, SnapshotIsTakenAtOneMoment) {
    // The worker writes the title and the current bid together under the lock; a reader's
    // snapshot must never pair one write's title with another write's bid.
    TestItem item;
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        for (int i = 0; !stop.load(); ++i) {
            // Held across both setters, so that a snapshot can't fall between them. Title "T5"
            // goes with 5 cents, and any other pair means the reader saw half of an update.
            std::lock_guard<CEbayItemThread::Lock> hold(item.GetLock());
            item.SetTitle("T" + std::to_string(i));
            item.SetCurrentBidCents(i);
        }
    });
    for (int n = 0; n < 20000; ++n) {
        const EbayItemSnapshot s = item.GetSnapshot();
        // Before the worker's first write the title is still empty and there is no pair to
        // compare.
        if (s.title.empty()) continue;
        ASSERT_EQ(s.title, "T" + std::to_string(s.currentBidCents));
    }
    stop.store(true);
    worker.join();
}

// --- Data-file record ------------------------------------------------------------------------

TEST_F(AuctionRecordTest, RecordRoundTrip) {
    TestItem item;
    ASSERT_TRUE(item.SetItemNumber("400"));
    item.SetTitle("Desk 10%%");
    item.SetStatusFlags(ITEM_FLAG_SNIPE_ENABLED | ITEM_FLAG_PRIVATE | ITEM_FLAG_FROZEN);
    item.SetMaxBidCents(2550);
    item.SetHighBidder("bidder");
    item.SetCurrency("GBP");
    item.SetCurrentBidCents(1999);
    item.SetBidCount("7");
    item.SetComments("note");
    item.SetSeller("seller");
    item.SetBuyNowPriceCents(4000);
    item.SetQuantity(3);
    item.SetMaxQuantity(1);
    item.AddShippingOption(CShippingOption::CreateCustom(2.0f, "GBP", "UK"));
    ASSERT_TRUE(item.SetSelectedShipping(0));

    TestArchive ar(true);
    // One function does both directions: the archive says whether it is storing, and the version
    // text tells which fields the record has. The same version has to be given for loading as for
    // storing.
    ASSERT_TRUE(item.SerializeRecord(ar, "QZB1.0.6.003"));
    ar.StartLoading();
    TestItem copy;
    ASSERT_TRUE(copy.SerializeRecord(ar, "QZB1.0.6.003"));

    // Comparing snapshots covers the fields in one go. The title goes through with its doubled
    // percent sign, as the record holds the stored form and not the shown one.
    const EbayItemSnapshot a = item.GetSnapshot();
    const EbayItemSnapshot b = copy.GetSnapshot();
    EXPECT_EQ(b.itemNumber, "400");
    EXPECT_EQ(b.title, a.title);
    EXPECT_EQ(b.statusFlags, a.statusFlags);
    EXPECT_EQ(b.maxBidCents, 2550);
    EXPECT_EQ(b.highBidder, "bidder");
    EXPECT_EQ(b.currency, "GBP");
    EXPECT_EQ(b.currentBidCents, 1999);
    EXPECT_EQ(b.bidCount, "7");
    EXPECT_EQ(b.comments, "note");
    EXPECT_EQ(b.seller, "seller");
    EXPECT_EQ(b.buyNowPriceCents, 4000);
    EXPECT_EQ(b.quantity, 3);
    EXPECT_EQ(b.maxQuantity, 1);
    EXPECT_EQ(b.shippingOptions, a.shippingOptions);
    EXPECT_EQ(b.selectedShipping, 0);
    EXPECT_EQ(copy.GetLogFile().GetPath(), LogPath("400"));
}

TEST_F(AuctionRecordTest, RecordOfTheOldestLayoutHoldsOnlyTheFirstSixFields) {
    TestArchive ar(true);
    // The order is number, title, flags, maximum bid, high bidder, currency. The bid is stored as
    // a float amount, so 5.0 is read back as 500 cents.
    ar << std::string("401") << std::string("Old") << uint32_t{ITEM_FLAG_SNIPE_ENABLED} << 5.0f << std::string("hb")
       << std::string("$");
    ar.StartLoading();
    TestItem item;
    // Nothing follows the six fields, so a loader that went on to read a seventh would make the
    // archive throw. The later fields keep the values of a new item.
    ASSERT_TRUE(item.SerializeRecord(ar, "QZB0.9.0.226"));
    EXPECT_EQ(item.GetItemNumber(), "401");
    EXPECT_EQ(item.GetMaxBidCents(), 500);
    EXPECT_EQ(item.GetCurrentBidCents(), 0);
    EXPECT_EQ(item.GetSelectedShipping(), -1);
    EXPECT_EQ(item.GetShippingOptionCount(), 0);
}

TEST_F(AuctionRecordTest, RecordWithOptionsButNoSellerYet) {
    // "QZB1.0.1.195": fields 1 to 6, then the shipping options.
    TestArchive ar(true);
    ar << std::string("402") << std::string("T") << uint32_t{0} << 1.0f << std::string("") << std::string("$");
    // The count comes first and the choice second, ahead of the options themselves. Index 5 in a
    // list of one is no reason to refuse the record; it is replaced by -1, no choice.
    ar << int32_t{1} << int32_t{5};  // one option, a choice that names none
    CShippingOption option = CShippingOption::CreateCustom(1.0f, "$", "US");
    option.Serialize(ar, "QZB1.0.1.195");
    ar.StartLoading();
    TestItem item;
    ASSERT_TRUE(item.SerializeRecord(ar, "QZB1.0.1.195"));
    EXPECT_EQ(item.GetShippingOptionCount(), 1);
    EXPECT_EQ(item.GetSelectedShipping(), -1);
    EXPECT_EQ(item.GetSeller(), "");
}

TEST_F(AuctionRecordTest, RecordWithABadItemNumberIsRefused) {
    TestItem source;
    ASSERT_TRUE(source.SetItemNumber("403"));
    TestArchive ar(true);
    ASSERT_TRUE(source.SerializeRecord(ar, "QZB1.0.6.003"));
    // Byte 0 is the length, 3, so byte 1 is the first digit of "403".
    ar.bytes()[1] = '/';  // "/03"
    ar.StartLoading();
    TestItem item;
    // Loading applies the same rule for numbers as the setter, so a path character can't get from
    // a data file into the name of a log. The item is left without a number and without a log
    // path.
    EXPECT_FALSE(item.SerializeRecord(ar, "QZB1.0.6.003"));
    EXPECT_EQ(item.GetItemNumber(), "");
    EXPECT_EQ(item.GetLogFile().GetPath(), "");
}

TEST_F(AuctionRecordTest, RecordWithAHugeOptionCountIsRefused) {
    // The largest possible count, the first one over the limit, and a negative one.
    for (int32_t count : {INT32_MAX, CEbayItemThread::kMaxShippingOptions + 1, -1}) {
        TestArchive ar(true);
        ar << std::string("404") << std::string("T") << uint32_t{0} << 1.0f << std::string("") << std::string("$");
        // No option data follows the count and the choice. For the two large counts, an attempt to
        // read even one option would run off the end and throw, so a plain false shows that the
        // count was judged first.
        ar << count << int32_t{-1};
        ar.StartLoading();
        TestItem item;
        EXPECT_FALSE(item.SerializeRecord(ar, "QZB1.0.1.195")) << count;
    }
}

}  // namespace
