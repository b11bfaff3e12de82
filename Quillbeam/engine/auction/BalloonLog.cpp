/*
 * Keeps a list of notices that the interface appends to and pages through while a worker's idle
 * tick asks whether a reminder is due. Add stores the entry under the lock, then moves the
 * reminder time and raises the unread count as atomics; CheckReminder reads these two without the
 * lock and claims a due reminder by swapping in the current time. The paging calls hand out copies
 * taken under the lock, and the current index is checked when it is read, not when it is set.
 */
#include "Quillbeam/engine/auction/BalloonLog.h"

#include <limits>
#include <stdexcept>
#include <utility>

#include "platform/core/Clock.h"

namespace {

std::atomic<uint64_t> g_nextLogId{1};

int64_t NowSeconds() {
    int64_t ms = platform::GetClock().Now().time_since_epoch().count();
    // Rounds down also before 1970, where the division alone would round towards zero: -1500 ms
    // gives -1 - 1 = -2, and -2000 ms stays -2.
    return ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
}

// a - b, held at the ends of the range instead of overflowing.
int64_t SaturatingSub(int64_t a, int64_t b) {
    int64_t result;
    if (!__builtin_sub_overflow(a, b, &result)) return result;
    // Subtracting a positive number can only overflow downwards and a negative one only upwards,
    // so the sign of b picks the end.
    return b > 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

}  // namespace

CBalloonLog::CBalloonLog(std::string title, std::string text, int type)
    : CBalloonLog(std::move(title), std::move(text), type, NowSeconds()) {}

CBalloonLog::CBalloonLog(std::string title, std::string text, int type, int64_t time)
    : m_title(std::move(title)), m_text(std::move(text)), m_type(type), m_time(time) {}

// The shared counter starts at 1 and hands out its old value, so the first log gets 1 and two logs
// made at the same moment still get different ids.
CBalloonLogList::CBalloonLogList() : m_id(g_nextLogId.fetch_add(1)) {}

CBalloonLogList::~CBalloonLogList() = default;

bool CBalloonLogList::Add(const CBalloonLog& entry) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_entries.push_back(entry);
    }
    // The reminder time moves before the count rises, so that a reminder check that sees the
    // new unread entry also sees its reminder time.
    m_reminderTime.store(SaturatingSub(entry.m_time, kReminderLeadSeconds));
    m_unreadCount.fetch_add(1);
    return true;
}

int CBalloonLogList::GetCount() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<int>(m_entries.size());
}

CBalloonLog CBalloonLogList::GetCurrent() const {
    std::optional<CBalloonLog> entry = FindCurrent();
    if (!entry) throw std::invalid_argument("CBalloonLogList::GetCurrent: index outside the log");
    return std::move(*entry);
}

std::optional<CBalloonLog> CBalloonLogList::FindCurrent() const {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_currentIndex < 0 || static_cast<size_t>(m_currentIndex) >= m_entries.size()) return std::nullopt;
    return m_entries[static_cast<size_t>(m_currentIndex)];
}

std::optional<CBalloonLog> CBalloonLogList::GetAt(int index) const {
    std::lock_guard<std::mutex> guard(m_lock);
    if (index < 0 || static_cast<size_t>(index) >= m_entries.size()) return std::nullopt;
    return m_entries[static_cast<size_t>(index)];
}

std::vector<CBalloonLog> CBalloonLogList::GetEntries() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_entries;
}

int CBalloonLogList::GetCurrentIndex() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_currentIndex;
}

void CBalloonLogList::SetCurrentIndex(int index) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_currentIndex = index;
}

void CBalloonLogList::SetAnchor(int x, int y) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_anchor = BalloonAnchor{x, y};
}

BalloonAnchor CBalloonLogList::GetAnchor() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_anchor;
}

void CBalloonLogList::MarkRead() { m_unreadCount.store(0); }

void CBalloonLogList::Clear() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_unreadCount.store(0);
    m_entries.clear();
}

bool CBalloonLogList::CheckReminder(int64_t now) {
    if (m_unreadCount.load() <= 0) return false;
    int64_t reminder = m_reminderTime.load();
    // An entry stamped 1000 sets the reminder time to 700: a check at 1300 sees 600 and answers
    // no, one at 1301 sees 601 and goes on.
    if (SaturatingSub(now, reminder) <= kReminderIntervalSeconds) return false;
    // Fails when an Add or another check moved the reminder time meanwhile.
    return m_reminderTime.compare_exchange_strong(reminder, now);
}

bool CBalloonLogList::CheckReminder() { return CheckReminder(NowSeconds()); }
