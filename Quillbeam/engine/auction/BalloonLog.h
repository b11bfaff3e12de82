// The message log: the notices (won, lost, outbid, errors...) shown as balloons, kept so that the
// user can page through them later and be reminded of those not yet read.
//
// CBalloonLog is one entry, a plain value. CBalloonLogList is one log: every auction has one and
// the main dialog has one for system messages. The GUI thread appends, pages and clears; a
// worker's idle tick checks the reminder at the same time, so the unread count and the reminder
// time are atomics and the entries sit behind the log's own lock. Readers get copies, never
// references into the log: a message or a balloon that outlives a call refers to a log by its id
// (GetId) or through the owner's handle, and to an entry by taking a copy.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class CBalloonLog {
public:
    // Kinds of notice, a bit set.
    static constexpr int kTypeError = 1;
    static constexpr int kTypeNotice = 2;
    static constexpr int kTypeSuccess = 4;

    CBalloonLog() = default;
    // Stamped with the current time of the system clock.
    CBalloonLog(std::string title, std::string text, int type);
    CBalloonLog(std::string title, std::string text, int type, int64_t time);

    bool operator==(const CBalloonLog&) const = default;

    std::string m_title;
    std::string m_text;  // notification markup
    int m_type = 0;
    int64_t m_time = 0;  // seconds since 1 January 1970 (UTC)
};

struct BalloonAnchor {
    int x = 0;
    int y = 0;
    bool operator==(const BalloonAnchor&) const = default;
};

class CBalloonLogList {
public:
    // A notice's first reminder comes this long after it (an append puts the reminder time this
    // far before the entry's time)...
    static constexpr int64_t kReminderLeadSeconds = 300;
    // ...and later reminders come when more than this has passed since the last one.
    static constexpr int64_t kReminderIntervalSeconds = 600;

    CBalloonLogList();
    ~CBalloonLogList();
    CBalloonLogList(const CBalloonLogList&) = delete;
    CBalloonLogList& operator=(const CBalloonLogList&) = delete;

    // A number that no other log of this process has; messages name a log by it.
    uint64_t GetId() const { return m_id; }

    // Appends a copy; unread count + 1; reminder time := the entry's time - 300 seconds. The
    // current index does not change. Always true.
    bool Add(const CBalloonLog& entry);
    int GetCount() const;
    int GetUnreadCount() const { return m_unreadCount.load(); }

    // The entry at the current index. Throws std::invalid_argument when the index is outside
    // the entries (for instance after Clear, which keeps the index).
    CBalloonLog GetCurrent() const;
    // The same, or nothing when the index is outside the entries.
    std::optional<CBalloonLog> FindCurrent() const;
    // The entry at `index`, or nothing.
    std::optional<CBalloonLog> GetAt(int index) const;
    // Copies of every entry, in the order appended.
    std::vector<CBalloonLog> GetEntries() const;

    int GetCurrentIndex() const;
    void SetCurrentIndex(int index);

    void SetAnchor(int x, int y);
    BalloonAnchor GetAnchor() const;

    // Unread count := 0; the entries stay.
    void MarkRead();
    // Unread count := 0 and every entry removed; the current index stays as it was.
    void Clear();

    int64_t GetReminderTime() const { return m_reminderTime.load(); }
    void SetReminderTime(int64_t time) { m_reminderTime.store(time); }

    // The reminder rule: when the log has unread entries and more than 600 seconds have passed
    // since the reminder time, sets the reminder time to `now` and answers true (the caller then
    // sends its reminder). Safe against a concurrent Add: of two callers only one gets true.
    bool CheckReminder(int64_t now);
    // The same with the system clock's current time in whole seconds.
    bool CheckReminder();

private:
    const uint64_t m_id;
    mutable std::mutex m_lock;  // guards m_anchor, m_entries and m_currentIndex
    BalloonAnchor m_anchor;
    std::vector<CBalloonLog> m_entries;
    int m_currentIndex = 0;
    std::atomic<int> m_unreadCount{0};
    std::atomic<int64_t> m_reminderTime{0};
};
