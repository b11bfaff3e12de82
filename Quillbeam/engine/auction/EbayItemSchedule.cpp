// CEbayItemThread's schedule: the bidding time and moment, the refresh schedule, the idle tick,
// when the worker wakes next and how long its loop waits, and the reschedule that whatever moves
// the schedule from outside asks for. Worker thread, but for GetBiddingTime and the reschedules.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "Quillbeam/engine/auction/EbayItemThread.h"
#include "Quillbeam/engine/auction/EbayItemWorker.h"
#include "Quillbeam/engine/auction/NetworkBenchmark.h"
#include "Quillbeam/engine/settings/Settings.h"
#include "Quillbeam/engine/settings/SettingsCatalogue.h"
#include "Quillbeam/engine/text/NumberText.h"
#include "platform/core/ProcessMemory.h"
#include "platform/core/WallClockWatch.h"

using namespace qb::item_worker;

namespace {

using namespace std::chrono_literals;

using Steady = std::chrono::steady_clock;
using platform::WallTime;

// The ticks within the bidding time, on the phase of the bidding moment.
constexpr auto kWindowTick = std::chrono::milliseconds(kTickWait);
// The longest single sleep of an idle worker: then it reads the wall clock again. The wall-clock
// watch wakes it at once when the system's time is set or the machine resumes; without the watch
// such a change is noticed within this.
constexpr auto kMaxSleep = 60s;
// While the sign-in state keeps the tick from working, the worker looks again this often. Every
// change of that state wakes it at once (NotifySigninStateChanged): this bounds only a change
// that nobody told.
constexpr auto kBlockedRecheck = kMaxSleep;
// The sleep towards the bidding moment ends this much before it; the rest is measured afresh.
constexpr auto kMomentLead = 1s;
// Wall-clock spans beyond these bounds are taken as the bounds (the no-end-time value).
constexpr auto kFarFuture = std::chrono::hours(24 * 366);

// The bidding time the running workers last computed their schedules with (-1: none yet).
std::atomic<int> g_scheduledBiddingTime{-1};

// A change of AllowBids or of the bidding period matters only when it changes the bidding time.
void BiddingTimeMayHaveChanged() {
    const int biddingTime = CEbayItemThread::GetBiddingTime();
    if (g_scheduledBiddingTime.exchange(biddingTime) != biddingTime) CEbayItemThread::RescheduleAll();
}

void SettingChanged(std::string_view name) {
    if (name.empty() || name == Setting::AllowBids) BiddingTimeMayHaveChanged();
}

}  // namespace

namespace qb::item_worker {

std::mutex& RunningMutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<CEbayItemThread*>& RunningWorkers() {
    static std::vector<CEbayItemThread*> workers;
    return workers;
}

void InstallScheduleHooks() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_scheduledBiddingTime.store(CEbayItemThread::GetBiddingTime());
        // Made before the watch starts, so that they outlive it at the process's exit (the watch
        // ends before whatever was made before its start goes).
        RunningMutex();
        RunningWorkers();
        platform::SetWallClockChangeHook(&CEbayItemThread::RescheduleAll);
        platform::StartWallClockWatch();
        theSettings.SetChangeHook(&SettingChanged);
        CNetworkBenchmark::SetPeriodChangeHook(&BiddingTimeMayHaveChanged);
    });
}

}  // namespace qb::item_worker

// --- Bidding time and refresh schedule -----------------------------------------------------------

int CEbayItemThread::GetBiddingTime() {
    const std::string allowText = theSettings.GetString(Setting::AllowBids);
    const float allowBids = qb::text::FloatOrZero(allowText);
    const float product = allowBids * CNetworkBenchmark::GetBiddingPeriod();
    if (!std::isfinite(product)) return 0;
    const float limit = static_cast<float>(std::numeric_limits<int>::max() / 2);
    return static_cast<int>(std::ceil(std::clamp(product, -limit, limit)));
}

bool CEbayItemThread::IsRefreshDue() {
    const bool ended = IsEnded();
    if ((!m_refreshedOnce.load() && !ended) || !HasEndTime()) {
        m_lastDays = 0;
        m_lastHours = 0;
        m_lastMinutes = 0;
        m_lastSeconds = 0;
        return !ended && !m_refreshedOnce.load();
    }
    const ItemTimeLeft left = GetTimeLeft();
    bool due = false;
    if (left.days > 0)
        due = left.days < m_lastDays;
    else if (left.hours > 0)
        due = left.hours < m_lastHours;
    else if (m_lastHours != 0)
        due = true;  // the last hour has just begun
    else
        due = left.minutes < m_lastMinutes;
    if (left.seconds < 0 && !ended) due = true;
    m_lastDays = left.days;
    m_lastHours = left.hours;
    m_lastMinutes = left.minutes;
    m_lastSeconds = left.secs;
    return due;
}

bool CEbayItemThread::OnIdleTick() {
    IEngineOwner* owner = GetOwner();
    if (!owner || owner->IsSigninBusy() || !owner->IsSignedIn()) return false;
    if (m_messageLog.CheckReminder()) SendItemMessage(UWM_NEW_MESSAGES, 0);
    if (IsFrozen()) return false;
    const int64_t amount = ComputeBidAmountCents(false, 1);
    const bool due = IsRefreshDue();
    if (due || ShouldBidCents(amount, false, false)) PostThreadCommand(ITEM_CMD_AUTO_BID, 0);
    return true;
}

bool CEbayItemThread::IsArmed() const {
    return IsSnipeEnabled() && !IsEnded() && HasEndTime() && GetMaxBidCents() > 0 && GetMaxQuantity() > 0;
}

WallTime CEbayItemThread::WhenSecondsLeftAtMost(WallTime end, int64_t seconds) {
    // Rounded halves away from zero: s or fewer seconds show from s + 0.499 seconds before the end
    // on; after the end, -s or fewer from s - 0.5 seconds past it.
    const int64_t ms = seconds >= 0 ? seconds * 1000 + 499 : seconds * 1000 + 500;
    return end - std::chrono::milliseconds(ms);
}

WallTime CEbayItemThread::GetBiddingMoment() const { return WhenSecondsLeftAtMost(GetEndTime(), GetBiddingTime()); }

void CEbayItemThread::Reschedule() {
    // A command of its own ends the worker's wait (a bare wake-up would not: the loop sleeps on
    // through those); the equal-last-entry rule keeps a burst of them to one.
    if (IsThreadRunning()) PostThreadCommand(ITEM_CMD_RESCHEDULE, 0);
}

void CEbayItemThread::RescheduleAll() {
    std::lock_guard lock(RunningMutex());
    for (CEbayItemThread* worker : RunningWorkers()) worker->Reschedule();
}

void NotifySigninStateChanged() { CEbayItemThread::RescheduleAll(); }

CEbayItemThread::TickBlock CEbayItemThread::GetTickBlock() const {
    IEngineOwner* owner = GetOwner();
    if (!owner) return {true, false};
    const bool signin = owner->IsSigninBusy() || !owner->IsSignedIn();
    const bool adult = IsAdultItem() && (!owner->IsAdultSignedIn() || owner->IsAdultSigninBusy());
    return {signin, adult};
}

// --- Schedule ----------------------------------------------------------------------------------------
//
// An idle worker sleeps until its next idle tick can find something to do, rather than ticking
// every 200 milliseconds: the tick after an operation (the refresh schedule notes the time left
// then), the next boundary of the refresh schedule (a day, an hour, a minute of the time left),
// the bidding moment, a reminder of unread notices, and the long wait's end. Within the bidding
// time it ticks every 200 milliseconds, the first tick on the bidding moment itself; at every
// tick while the auction is due at every tick (never refreshed, or past its end and not yet
// shown as ended), every 200 milliseconds as ever. Whatever can make the auction due from
// outside wakes it (Reschedule), and it computes the tick again; so does a change of the
// sign-in state, for which a worker that the sign-in keeps from working waits.

CEbayItemThread::Wake CEbayItemThread::NextWake() const {
    // The waits that follow an operation count from its end (or from the last tick).
    const Steady::time_point entered = m_quietSince;
    const bool afterCommand = !m_tickedLast;
    const Steady::time_point now = Steady::now();
    const WallTime wallNow = platform::GetClock().Now();
    // A moment of wall time on the monotonic clock, as the clocks stand now.
    auto at = [&](WallTime when) {
        const auto span = std::clamp<std::chrono::milliseconds>(when - wallNow, -kFarFuture, kFarFuture);
        return now + span;
    };
    Wake wake{Steady::time_point::max(), Steady::time_point::max()};
    auto take = [&wake](Steady::time_point t) {
        wake.due = std::min(wake.due, t);
    };
    const auto tick = std::chrono::milliseconds(m_idleWait);

    const bool armed = IsArmed();
    const WallTime moment = armed ? GetBiddingMoment() : WallTime{};
    // The tick does nothing while the sign-in runs or nobody is signed in (or without an owner),
    // and a refresh of an adult item waits for the adult sign-in: look again now and then.
    const TickBlock block = GetTickBlock();
    const bool blocked = block.signin;
    const bool adultBlocked = block.adult;
    const bool pastEnd = HasEndTime() && wallNow > GetEndTime();
    if (m_currentWait > m_idleWait) {
        // The long wait after a failure holds its whole length. Only an armed auction whose end
        // was read from a page wakes for its bidding moment, and only when that moment was still
        // ahead as the failure began the wait, and once: the first tick from the moment on that
        // the sign-in lets work spends it (NoteActivity). Until then the worker looks again while
        // the auction runs; past its end the wake is gone.
        take(entered + std::chrono::milliseconds(m_currentWait));
        if (armed && IsEndTimeRead() && moment > m_longWaitFrom) {
            if (wallNow < moment || !(blocked || adultBlocked))
                take(at(moment));
            else if (!pastEnd)
                take(entered + kBlockedRecheck);
        }
        return wake;
    }

    if (!GetOwner()) return wake;  // the tick does nothing without an owner
    if (blocked) take(entered + kBlockedRecheck);

    // A blocked tick does not check the reminder: the first tick that runs does.
    if (!blocked && m_messageLog.GetUnreadCount() > 0) {
        const int64_t remindAt = m_messageLog.GetReminderTime() + CBalloonLogList::kReminderIntervalSeconds + 1;
        take(at(WallTime(std::chrono::seconds(remindAt))));
    }
    if (IsFrozen()) return wake;

    const bool inWindow = armed && wallNow >= moment;
    if (afterCommand && !inWindow) take(entered + tick);

    // The refresh schedule (IsRefreshDue).
    const bool ended = IsEnded();
    const auto everyTick = entered + (blocked || adultBlocked ? kBlockedRecheck : tick);
    if (!IsRefreshedOnce() && !ended) {
        take(everyTick);
    } else if (HasEndTime()) {
        const ItemTimeLeft left = SplitTimeLeft(GetEndTime(), wallNow);
        if (left.seconds < 0) {
            if (!ended) take(everyTick);
        } else {
            // The next fall of the leading unit of the time left.
            const int64_t unit = left.seconds >= 86400  ? 86400
                                 : left.seconds >= 3600 ? 3600
                                 : left.seconds >= 60   ? 60
                                                        : 0;
            const int64_t next = unit != 0 ? left.seconds / unit * unit - 1 : -1;
            take(at(WhenSecondsLeftAtMost(GetEndTime(), next)));
            // A boundary passed since the last tick that noted the time left.
            if (!blocked && (left.days != m_lastDays || left.hours != m_lastHours || left.minutes != m_lastMinutes))
                take(now);
        }
    }

    // The bidding time. Past the end, a tick that the sign-in keeps from working has nothing to
    // catch: the look again above stands for its ticks.
    if (inWindow) {
        if ((blocked || adultBlocked) && pastEnd) {
            take(entered + kBlockedRecheck);
        } else if (!m_windowAnchor) {
            take(now);  // the first tick of the bidding time: at once (the moment itself when asleep)
        } else {
            // The next tick of the phase after the last tick, not before the last operation
            // ended (a transfer may have run over ticks).
            const Steady::time_point from = std::max(m_lastTickAt + std::chrono::milliseconds(1), entered);
            const auto steps = (from - *m_windowAnchor + kWindowTick - std::chrono::nanoseconds(1)) / kWindowTick;
            take(*m_windowAnchor + kWindowTick * std::max<int64_t>(steps, 0));
        }
    } else if (armed) {
        take(at(moment));
        if (moment - kMomentLead > wallNow) wake.sleepUntil = at(moment - kMomentLead);
    }
    return wake;
}

void CEbayItemThread::BeginLongWait() {
    m_currentWait = kLongWait;
    m_longWaitFrom = platform::GetClock().Now();
}

void CEbayItemThread::NoteActivity(bool tick) {
    const Steady::time_point when = Steady::now();
    m_quietSince = when;
    m_tickedLast = tick;
    if (!tick) {
        m_clientReleased = false;
        return;
    }
    m_lastTickAt = when;
    const WallTime wallNow = platform::GetClock().Now();
    // The long wait wakes early for a bidding moment still ahead as of its last working tick: a
    // tick that the sign-in lets work spends that wake, whether or not it starts a transfer; a
    // tick that the sign-in keeps from working leaves it for the next.
    if (m_currentWait > m_idleWait) {
        const TickBlock block = GetTickBlock();
        if (!block.signin && !block.adult) m_longWaitFrom = std::max(m_longWaitFrom, wallNow);
    }
    if (!IsArmed()) {
        m_windowAnchor.reset();
        return;
    }
    const WallTime moment = GetBiddingMoment();
    if (wallNow < moment) {
        m_windowAnchor.reset();
    } else if (!m_windowAnchor) {
        m_windowAnchor = when - std::chrono::duration_cast<Steady::duration>(wallNow - moment);
    }
}

int32_t CEbayItemThread::GetLoopWait() {
    if (m_busy) return m_currentWait;
    const Wake wake = NextWake();
    const Steady::time_point now = Steady::now();
    const Steady::time_point until = std::min({wake.due, wake.sleepUntil, now + kMaxSleep});
    if (until - now >= kMaxSleep && !m_clientReleased) {
        // Nothing for a minute at least: the transfer handles and their connection go, and the
        // allocator gives back what the last operations left free.
        m_clientReleased = m_client && m_client->ReleaseHandles();
        if (m_clientReleased) platform::ReleaseFreeMemory();
    }
    if (until <= now) return 0;
    return static_cast<int32_t>(std::chrono::ceil<std::chrono::milliseconds>(until - now).count());
}
