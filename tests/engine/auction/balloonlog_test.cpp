#include "Quillbeam/engine/auction/BalloonLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/core/Clock.h"

namespace {

using namespace std::chrono_literals;

constexpr int64_t kT = 1'800'000'000;  // a notice's time, in seconds

class BalloonLogTest : public ::testing::Test {
protected:
    // Moves the clock to kT + offset.
    void At(std::chrono::milliseconds offset) { m_clock.SetNow(platform::WallTime(std::chrono::seconds(kT)) + offset); }

    platform::ManualClock m_clock{platform::WallTime(std::chrono::seconds(kT))};
    platform::ScopedClock m_scopedClock{m_clock};
    CBalloonLogList m_log;
};

TEST_F(BalloonLogTest, AnEntryIsAValueStampedByTheClock) {
    At(2500ms);
    CBalloonLog entry("WON", "<b>item</b>", CBalloonLog::kTypeSuccess);
    EXPECT_EQ(entry.m_time, kT + 2);
    CBalloonLog copy = entry;
    copy.m_text = "changed";
    EXPECT_EQ(entry.m_text, "<b>item</b>");
    CBalloonLog empty;
    EXPECT_EQ(empty.m_type, 0);
    EXPECT_EQ(empty.m_time, 0);
}

TEST_F(BalloonLogTest, AddCountsUnreadAndSetsTheReminderTime) {
    EXPECT_EQ(m_log.GetCount(), 0);
    EXPECT_EQ(m_log.GetUnreadCount(), 0);
    EXPECT_FALSE(m_log.FindCurrent());
    EXPECT_THROW(m_log.GetCurrent(), std::invalid_argument);

    EXPECT_TRUE(m_log.Add(CBalloonLog("first", "a", CBalloonLog::kTypeError, kT)));
    EXPECT_EQ(m_log.GetReminderTime(), kT - 300);
    m_log.SetCurrentIndex(0);
    EXPECT_TRUE(m_log.Add(CBalloonLog("second", "b", CBalloonLog::kTypeNotice, kT + 50)));
    EXPECT_EQ(m_log.GetCount(), 2);
    EXPECT_EQ(m_log.GetUnreadCount(), 2);
    EXPECT_EQ(m_log.GetReminderTime(), kT + 50 - 300);
    EXPECT_EQ(m_log.GetCurrentIndex(), 0);  // an append does not page
    EXPECT_EQ(m_log.GetCurrent().m_title, "first");
    EXPECT_EQ(m_log.GetAt(1)->m_title, "second");
    EXPECT_FALSE(m_log.GetAt(2));
    EXPECT_FALSE(m_log.GetAt(-1));

    m_log.SetAnchor(10, -4);
    EXPECT_EQ(m_log.GetAnchor(), (BalloonAnchor{10, -4}));
}

TEST_F(BalloonLogTest, ASnapshotIsACopy) {
    m_log.Add(CBalloonLog("t", "x", CBalloonLog::kTypeNotice, kT));
    std::vector<CBalloonLog> snapshot = m_log.GetEntries();
    CBalloonLog current = m_log.GetCurrent();
    m_log.Clear();
    ASSERT_EQ(snapshot.size(), 1u);
    EXPECT_EQ(snapshot[0], CBalloonLog("t", "x", CBalloonLog::kTypeNotice, kT));
    EXPECT_EQ(current.m_text, "x");
}

TEST_F(BalloonLogTest, LogsHaveTheirOwnIds) {
    CBalloonLogList other;
    EXPECT_NE(m_log.GetId(), other.GetId());
    EXPECT_NE(m_log.GetId(), 0u);
}

// A notice at t: no reminder at t + 300 s, one at the first check after that, the next more than
// 600 s after the last, and each new notice moves the next one to 300 s after itself.
TEST_F(BalloonLogTest, ReminderRuleAtItsEdges) {
    m_log.Add(CBalloonLog("t", "x", CBalloonLog::kTypeNotice, kT));
    struct Step {
        std::chrono::milliseconds at;  // after kT
        bool due;
    };
    const Step steps[] = {
        {0ms, false},          {300s, false},
        {300s + 999ms, false},  // whole seconds: still 300 seconds
        {301s, true},          {302s, false},
        {301s + 600s, false},  {301s + 600s + 999ms, false},
        {301s + 601s, true},   {301s + 601s + 601s, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.at.count());
        At(step.at);
        int64_t before = m_log.GetReminderTime();
        EXPECT_EQ(m_log.CheckReminder(), step.due);
        EXPECT_EQ(m_log.GetReminderTime(), step.due ? kT + step.at.count() / 1000 : before);
    }
    EXPECT_EQ(m_log.GetUnreadCount(), 1);  // a reminder does not mark the log read

    // A new notice puts the next reminder 300 seconds after itself.
    const int64_t t2 = kT + 2000;
    m_log.Add(CBalloonLog("t", "y", CBalloonLog::kTypeNotice, t2));
    EXPECT_FALSE(m_log.CheckReminder(t2 + 300));
    EXPECT_TRUE(m_log.CheckReminder(t2 + 301));
}

TEST_F(BalloonLogTest, ReadingOrClearingStopsReminders) {
    struct Case {
        const char* name;
        void (*act)(CBalloonLogList&);
        int countAfter;
    };
    const Case cases[] = {
        {"MarkRead", [](CBalloonLogList& log) { log.MarkRead(); }, 2},
        {"Clear", [](CBalloonLogList& log) { log.Clear(); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CBalloonLogList log;
        log.Add(CBalloonLog("a", "1", CBalloonLog::kTypeError, kT));
        log.Add(CBalloonLog("b", "2", CBalloonLog::kTypeError, kT));
        log.SetCurrentIndex(1);
        c.act(log);
        EXPECT_EQ(log.GetUnreadCount(), 0);
        EXPECT_EQ(log.GetCount(), c.countAfter);
        EXPECT_EQ(log.GetCurrentIndex(), 1);  // the index is left as it was
        EXPECT_FALSE(log.CheckReminder(kT + 100000));
        if (c.countAfter == 0) {
            // The index now points past the entries: a reader must check it first.
            EXPECT_FALSE(log.FindCurrent());
            EXPECT_THROW(log.GetCurrent(), std::invalid_argument);
        }
        // The next notice starts the reminders again.
        log.Add(CBalloonLog("c", "3", CBalloonLog::kTypeNotice, kT + 200000));
        EXPECT_EQ(log.GetUnreadCount(), 1);
        EXPECT_FALSE(log.CheckReminder(kT + 200300));
        EXPECT_TRUE(log.CheckReminder(kT + 200301));
    }
}

TEST_F(BalloonLogTest, ExtremeTimesDoNotOverflow) {
    m_log.Add(CBalloonLog("t", "x", 0, std::numeric_limits<int64_t>::min() + 5));
    EXPECT_EQ(m_log.GetReminderTime(), std::numeric_limits<int64_t>::min());
    EXPECT_TRUE(m_log.CheckReminder(std::numeric_limits<int64_t>::max()));
    m_log.SetReminderTime(std::numeric_limits<int64_t>::max());
    EXPECT_FALSE(m_log.CheckReminder(std::numeric_limits<int64_t>::min()));
}

// The GUI thread appends, pages and clears while a worker's idle tick checks the reminder; only
// one of two checkers gets a given reminder.
TEST_F(BalloonLogTest, AWorkerChecksWhileTheGuiThreadChangesTheLog) {
    std::atomic<bool> stop{false};
    std::atomic<int> reminders{0};
    auto worker = [&] {
        int64_t now = kT;
        while (!stop.load()) {
            if (m_log.CheckReminder(now)) ++reminders;
            now += 7;
            (void)m_log.GetUnreadCount();
            (void)m_log.FindCurrent();
        }
    };
    std::thread a(worker), b(worker);
    for (int i = 0; i < 20000; ++i) {
        m_log.Add(CBalloonLog("t", "x", CBalloonLog::kTypeNotice, kT + i));
        m_log.SetCurrentIndex(i % 5);
        (void)m_log.GetEntries().size();
        if (i % 100 == 0) m_log.MarkRead();
        if (i % 1000 == 999) m_log.Clear();
    }
    stop = true;
    a.join();
    b.join();
    EXPECT_EQ(m_log.GetCount(), 0);

    // Two checkers at the same moment: exactly one reminder.
    CBalloonLogList log;
    log.Add(CBalloonLog("t", "x", 0, kT));
    std::atomic<int> due{0};
    std::thread c([&] { due += log.CheckReminder(kT + 400); });
    std::thread d([&] { due += log.CheckReminder(kT + 400); });
    c.join();
    d.join();
    EXPECT_EQ(due.load(), 1);
}

}  // namespace
