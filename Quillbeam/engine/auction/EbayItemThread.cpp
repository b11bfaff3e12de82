// The worker half of CEbayItemThread: the command loop, the refresh schedule, the bid decision,
// the item page refresh and the bid placement.
//
// Everything here runs on the auction's own thread, except the bid decision (ComputeBidAmount,
// ShouldBid), which the grid also calls, and the message helpers. The worker chains the steps of
// its operations by putting the next command at the front of its own queue; other threads only
// post commands.
#include "Quillbeam/engine/auction/EbayItemThread.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include "Quillbeam/engine/auction/NetworkBenchmark.h"
#include "Quillbeam/engine/auction/Prices.h"
#include "Quillbeam/engine/settings/Settings.h"
#include "Quillbeam/engine/settings/SettingsCatalogue.h"
#include "Quillbeam/engine/site/EbayInfo.h"
#include "Quillbeam/engine/site/HtmlForm.h"
#include "Quillbeam/engine/site/RegEx.h"
#include "Quillbeam/engine/site/SignInPage.h"
#include "Quillbeam/engine/text/Markup.h"
#include "Quillbeam/engine/text/NumberText.h"
#include "Quillbeam/engine/text/TextFormat.h"
#include "platform/core/ProcessMemory.h"

std::mutex g_FirstRefreshMutex;
std::atomic<int> g_FirstRefreshWaits{0};

namespace {

using namespace std::chrono_literals;

using Steady = std::chrono::steady_clock;
using platform::WallTime;

// The idle tick of an auction worker, and the wait after an operation failed three times.
constexpr int32_t kTickWait = 200;
constexpr int32_t kLongWait = 6'000'000;
// The ticks within the bidding time, on the phase of the bidding moment.
constexpr auto kWindowTick = std::chrono::milliseconds(kTickWait);
// The longest single sleep of an idle worker: then it reads the wall clock again, so that a
// change of the system's time is noticed within it.
constexpr auto kMaxSleep = 60s;
// While the sign-in state keeps the tick from working, the worker looks again this often.
constexpr auto kBlockedRecheck = 1s;
// The sleep towards the bidding moment ends this much before it; the rest is measured afresh.
constexpr auto kMomentLead = 1s;
// Wall-clock spans beyond these bounds are taken as the bounds (the no-end-time value).
constexpr auto kFarFuture = std::chrono::hours(24 * 366);
// Within this many seconds of the end the bid form is not fetched again when its values are held.
constexpr int64_t kFormRefetchSeconds = 180;
// An auction in its last minute never waits for the first-refresh lock.
constexpr int64_t kLastMinute = 60;
// Tries of the first-refresh lock, by all workers, after which a worker refreshes without it.
constexpr int kFirstRefreshWaitLimit = 300;
constexpr auto kFirstRefreshTry = 100ms;
constexpr auto kFirstRefreshSlice = 10ms;
// "Buying Reminder" answers in a row that a commit follows.
constexpr int kReminderLimit = 5;
// Failed attempts after which an operation gives up (the third failure is final).
constexpr int kRetries = 2;
// A bid-too-low answer to the bid-form fetch is retried with one more increment, up to this.
constexpr int kTooLowRetries = 10;

constexpr const char* kAdultSignInMarker =
    "<input type=\"hidden\" id=\"MfcISAPICommand\" name=\"MfcISAPICommand\" value=\"AdultSignIn\">";

constexpr const char* kEndedText =
    "Auction ended before Quillbeam could place a bid.<br>Please make sure your network connection is uninterrupted "
    "during bidding,<br>and the Network Meter shows green, which means your eBay server is fast.<br>If the network "
    "meter is yellow or red it is <b>highly</b> recommended to<br>choose a different eBay server, or increase the "
    "number of BP for bidding.";
constexpr const char* kIncrementalWarning =
    "<br><br><font color=red>IT IS HIGHLY RECOMMENDED that you disable Incremental Bidding in Settings</font><br>This "
    "is a deprecated feature that doesn't really save you any funds and reduces<br>your chances of placing a "
    "successful bid";

constexpr const char* kBiddingStoppedText =
    "<br><br>Quillbeam has stopped bidding on this auction after two failed rounds.<br>Disable and enable it "
    "again, or change its Maximum Bid, to bid again.";

bool Contains(std::string_view page, std::string_view text) { return page.find(text) != std::string_view::npos; }

// A secret shown in the log: one asterisk per character.
std::string Masked(const std::string& value) { return std::string(value.size(), '*'); }

// A text read as an integer the way atoi reads it (leading blanks, a sign, the leading digits;
// 0 without digits), without atoi's overflow.
long long ReadInteger(const std::string& text) {
    errno = 0;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    return errno == ERANGE ? 0 : value;
}

int64_t CeilSeconds(float seconds) { return static_cast<int64_t>(std::ceil(seconds)); }

// The running auction workers, for RescheduleAll.
std::mutex& RunningMutex() {
    static std::mutex mutex;
    return mutex;
}
std::vector<CEbayItemThread*>& RunningWorkers() {
    static std::vector<CEbayItemThread*> workers;
    return workers;
}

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

// Every worker is told of what moves its schedule from outside: the wall clock, AllowBids and
// the bidding period.
void InstallScheduleHooks() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_scheduledBiddingTime.store(CEbayItemThread::GetBiddingTime());
        platform::SetWallClockChangeHook(&CEbayItemThread::RescheduleAll);
        theSettings.SetChangeHook(&SettingChanged);
        CNetworkBenchmark::SetPeriodChangeHook(&BiddingTimeMayHaveChanged);
    });
}

double Amount(int64_t cents) { return static_cast<double>(CentsToPrice(cents)); }

}  // namespace

// --- Owner, id and messages ------------------------------------------------------------------------

uint64_t CEbayItemThread::NextAuctionId() {
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1);
}

intptr_t CEbayItemThread::SendItemMessage(uint32_t message, uintptr_t wParam) {
    return SendOwnerMessage(message, wParam, reinterpret_cast<intptr_t>(this));
}

intptr_t CEbayItemThread::SendErrorNotice(uint32_t message, uintptr_t wParam, const std::string& reason) {
    ItemErrorNotice notice;
    notice.reason = reason;
    notice.item = this;
    return SendOwnerMessage(message, wParam, reinterpret_cast<intptr_t>(&notice));
}

void CEbayItemThread::PostGridMessage(uint32_t message) {
    PostOwnerGridMessage(message, 0, static_cast<intptr_t>(m_auctionId));
}

// --- Schedule and bid decision -------------------------------------------------------------------

int CEbayItemThread::GetBiddingTime() {
    const std::string allowText = theSettings.GetString(Setting::AllowBids);
    const float allowBids = qb::text::FloatOrZero(allowText);
    const float product = allowBids * CNetworkBenchmark::GetBiddingPeriod();
    if (!std::isfinite(product)) return 0;
    const float limit = static_cast<float>(std::numeric_limits<int>::max() / 2);
    return static_cast<int>(std::ceil(std::clamp(product, -limit, limit)));
}

int64_t CEbayItemThread::ComputeBidAmountCents(bool manual, int steps) const {
    const int64_t secondsLeft = GetSecondsLeft();
    const int64_t maxBid = GetMaxBidCents();
    if (!manual && theSettings.GetInt(Setting::IncrementalBidding) == 0) return maxBid;

    int64_t amount = GetCurrentBidCents();
    if (ReadInteger(GetBidCount()) == 0) --steps;
    const std::string currency = GetCurrency();
    const IncrementTable table = GetIncrementTable(currency);
    for (int i = 0; i < steps; ++i) amount += GetBidIncrementCents(amount, table);
    if (!manual) {
        amount = std::min(amount, maxBid);
        if (secondsLeft <= 2 * CeilSeconds(CNetworkBenchmark::GetBiddingPeriod())) amount = maxBid;
    }
    return amount;
}

float CEbayItemThread::ComputeBidAmount(bool manual, int steps) const {
    return CentsToPrice(ComputeBidAmountCents(manual, steps));
}

bool CEbayItemThread::ShouldBidCents(int64_t amountCents, bool manual, bool checkWinning) const {
    if (!HasEndTime()) return false;
    const int64_t secondsLeft = GetSecondsLeft();
    const uint32_t flags = GetStatusFlags();
    const bool ended = (flags & ITEM_FLAG_ENDED) != 0;
    const bool below = GetCurrentBidCents() < amountCents;
    if (manual) return !ended && below;

    if (GetMaxBidCents() <= 0 || GetMaxQuantity() <= 0 || (flags & ITEM_FLAG_SNIPE_ENABLED) == 0 || ended ||
        secondsLeft > GetBiddingTime() || !below || IsBiddingStopped())
        return false;
    if (checkWinning && (flags & ITEM_FLAG_WINNING)) {
        if ((flags & ITEM_FLAG_RESERVE_NOT_MET) == 0) return false;
        return theSettings.GetString(Setting::KeepBidding) == "1";
    }
    return true;
}

bool CEbayItemThread::ShouldBid(float amount, bool manual, bool checkWinning) const {
    return ShouldBidCents(PriceToCents(amount), manual, checkWinning);
}

bool CEbayItemThread::IsBiddingStopped() const {
    std::lock_guard guard(m_lock);
    if (m_failedRounds < kCommitRounds || m_maxBidCents != m_failedRoundMaxBidCents) return false;
    return std::llabs(m_endTimeMs.load() - m_failedRoundEndMs) <= kSameEndSpanMs;
}

bool CEbayItemThread::NoteFailedCommitRound() {
    std::lock_guard guard(m_lock);
    const int64_t end = m_endTimeMs.load();
    if (m_failedRounds > 0 &&
        (m_maxBidCents != m_failedRoundMaxBidCents || std::llabs(end - m_failedRoundEndMs) > kSameEndSpanMs))
        m_failedRounds = 0;
    ++m_failedRounds;
    m_failedRoundEndMs = end;
    m_failedRoundMaxBidCents = m_maxBidCents;
    return m_failedRounds >= kCommitRounds;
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

// --- Schedule ----------------------------------------------------------------------------------------
//
// An idle worker sleeps until its next idle tick can find something to do, rather than ticking
// every 200 milliseconds: the tick after an operation (the refresh schedule notes the time left
// then), the next boundary of the refresh schedule (a day, an hour, a minute of the time left),
// the bidding moment, a reminder of unread notices, and the long wait's end. Within the bidding
// time it ticks every 200 milliseconds, the first tick on the bidding moment itself; at every
// tick while the auction is due at every tick (never refreshed, or past its end and not yet
// shown as ended), every 200 milliseconds as ever. Whatever can make the auction due from
// outside wakes it (Reschedule), and it computes the tick again.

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
    if (m_currentWait > m_idleWait) {
        // The long wait after a failure holds its whole length. Only an armed auction whose end
        // was read from a page wakes for its bidding moment, and only when that moment was still
        // ahead as the failure began the wait.
        take(entered + std::chrono::milliseconds(m_currentWait));
        if (armed && IsEndTimeRead() && moment > m_longWaitFrom) take(at(moment));
        return wake;
    }

    IEngineOwner* owner = GetOwner();
    if (!owner) return wake;  // the tick does nothing without an owner
    // The tick does nothing while the sign-in runs or nobody is signed in, and a refresh of an
    // adult item waits for the adult sign-in: look again now and then.
    const bool blocked = owner->IsSigninBusy() || !owner->IsSignedIn();
    const bool adultBlocked = IsAdultItem() && (!owner->IsAdultSignedIn() || owner->IsAdultSigninBusy());
    if (blocked) take(entered + kBlockedRecheck);

    if (m_messageLog.GetUnreadCount() > 0) {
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

    // The bidding time.
    if (inWindow) {
        if (!m_windowAnchor) {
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
    if (!IsArmed()) {
        m_windowAnchor.reset();
        return;
    }
    const WallTime moment = GetBiddingMoment();
    const WallTime wallNow = platform::GetClock().Now();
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

// --- Command loop ----------------------------------------------------------------------------------

void CEbayItemThread::OnThreadStart() {
    InstallScheduleHooks();
    {
        std::lock_guard lock(RunningMutex());
        RunningWorkers().push_back(this);
    }
    m_windowAnchor.reset();
    NoteActivity(false);
    SetHttpLog(m_log.get());
    m_currentWait = kTickWait;
    PostGridMessage(UWM_GRID_SHIPPING_CHANGED);
    PostGridMessage(UWM_GRID_ITEM_CHANGED);
}

void CEbayItemThread::OnThreadEnd() {
    ReleaseFirstRefreshLock();
    SetHttpLog(nullptr);
    std::lock_guard lock(RunningMutex());
    auto& running = RunningWorkers();
    running.erase(std::remove(running.begin(), running.end(), this), running.end());
}

bool CEbayItemThread::IsDeferredDuringTransfer(uint32_t command) const {
    // ITEM_CMD_AUTO_BID only marks the bid pending and posts the refresh, which waits.
    return (command >= ITEM_CMD_REFRESH_LOCKED && command <= ITEM_CMD_REQUEST_BID_MAX) ||
           command == ITEM_CMD_RESET_BID_PARAMS || command == ITEM_CMD_RESET_AND_REFRESH;
}

void CEbayItemThread::OnIdle() {
    // The wait may have ended only to look again (a minute passed, the bidding moment is near,
    // something woke the worker): the tick comes when it is due.
    const Steady::time_point due = NextWake().due;
    if (due > Steady::now()) return;
    NoteActivity(true);
    // Every operation is over: the last page is not needed any more.
    ReleaseResponseBuffer();
    OnIdleTick();
}

void CEbayItemThread::OnTransferEnded(int32_t status, int result, std::string& error) {
    NoteActivity(false);
    switch (status) {
        case ITEM_STATUS_REFRESHING: OnRefreshDone(error, result); break;
        case ITEM_STATUS_THUMBNAIL: OnThumbnailDone(error); break;
        case ITEM_STATUS_BID_PARAMS: OnGetBidParamsDone(error); break;
        case ITEM_STATUS_BUY_NOW_PARAMS: OnGetBuyNowParamsDone(error); break;
        case ITEM_STATUS_PLACING_BID: OnPlaceBidDone(error); break;
        case ITEM_STATUS_BUYING_NOW: OnBuyItNowDone(error); break;
        default: break;
    }
}

void CEbayItemThread::OnThreadCommand(uint32_t command, Param) {
    // A reschedule only ends the wait: the loop computes it again.
    if (command == ITEM_CMD_RESCHEDULE) return;
    NoteActivity(false);
    std::string error;
    switch (command) {
        case ITEM_CMD_REFRESH_LOCKED:
        case ITEM_CMD_REFRESH:
            if (const int result = Refresh(error, command == ITEM_CMD_REFRESH_LOCKED); result != 1)
                OnRefreshDone(error, result);
            break;
        case ITEM_CMD_BID_INCREMENTAL: {
            const int64_t amount = ComputeBidAmountCents(false, 1);
            if (ShouldBidCents(amount, false, true)) {
                if (PlaceBid(error, amount, false) != 1) OnPlaceBidDone(error);
            } else {
                // The commit under way (if any) is over: the fresh page says no.
                m_commitAttempts = 0;
                m_reminderStreak = 0;
                PushFrontThreadCommand(THREAD_CMD_RUN, 0);
            }
            break;
        }
        case ITEM_CMD_BID_INCREMENTAL_MANUAL:
            if (PlaceBid(error, ComputeBidAmountCents(true, 1), true) != 1) OnPlaceBidDone(error);
            break;
        case ITEM_CMD_BID_MAX:
        case ITEM_CMD_BID_MAX_MANUAL:
            if (PlaceBid(error, GetMaxBidCents(), command == ITEM_CMD_BID_MAX_MANUAL) != 1) OnPlaceBidDone(error);
            break;
        case ITEM_CMD_BUY_IT_NOW:
            if (BuyItNow(error) != 1) OnBuyItNowDone(error);
            break;
        case ITEM_CMD_GET_THUMBNAIL:
            if (GetThumbnail(error) != 1) OnThumbnailDone(error);
            break;
        case ITEM_CMD_GET_BID_PARAMS:
            if (GetBidParams(error) != 1) OnGetBidParamsDone(error);
            break;
        case ITEM_CMD_GET_BUY_NOW_PARAMS:
            if (GetBuyNowParams(error) != 1) OnGetBuyNowParamsDone(error);
            break;
        case ITEM_CMD_REQUEST_BID_INCREMENTAL:
        case ITEM_CMD_REQUEST_BID_MAX:
            m_bidPending = true;
            m_bidKind = command == ITEM_CMD_REQUEST_BID_MAX ? ITEM_CMD_BID_MAX_MANUAL : ITEM_CMD_BID_INCREMENTAL_MANUAL;
            PostThreadCommand(ITEM_CMD_REFRESH, 0);
            break;
        case ITEM_CMD_AUTO_BID:
            m_bidPending = true;
            m_bidKind = ITEM_CMD_BID_INCREMENTAL;
            PostThreadCommand(ShouldBidCents(ComputeBidAmountCents(false, 1), false, false) ? ITEM_CMD_REFRESH
                                                                                            : ITEM_CMD_REFRESH_LOCKED,
                              0);
            break;
        case ITEM_CMD_RESET_BID_PARAMS: ResetBidParams(); break;
        case ITEM_CMD_RESET_AND_REFRESH:
            ResetParsedState();
            PostThreadCommand(ITEM_CMD_REFRESH_LOCKED, 0);
            break;
        default: break;
    }
}

void CEbayItemThread::OnStepException(uint32_t command, const std::string& what) {
    ReleaseFirstRefreshLock();
    m_attempts = 0;
    m_commitAttempts = 0;
    m_reminderStreak = 0;
    m_bidPending = false;
    m_bidFormSteps = 1;
    SetFiredFilterID("");
    m_log->Log("ERROR: %s (command %u, the operation under way is ended)", what.c_str(), command);
}

void CEbayItemThread::ResetWorkerState() {
    m_bidPending = false;
    m_refreshedOnce.store(false);
    m_firstRefresh.store(true);
    m_attempts = 0;
    m_commitAttempts = 0;
    m_reminderStreak = 0;
    m_skipLogged = false;
    {
        std::lock_guard guard(m_lock);
        m_failedRounds = 0;
    }
    m_lastDays = 0;
    m_lastHours = 0;
    m_lastMinutes = 0;
    m_lastSeconds = 0;
    ReleaseFirstRefreshLock();
    m_bidFormSteps = 1;
}

void CEbayItemThread::RecordResponseTime() {
    const int ms = CNetworkBenchmark::ResponseTimeSince(GetRefreshStart());
    m_log->Log("HTTP response time: %d", ms);
    CNetworkBenchmark::AddReponseTime(ms);
}

// --- Item page refresh -----------------------------------------------------------------------------

void CEbayItemThread::ReleaseFirstRefreshLock() { m_firstRefreshLock.reset(); }

int CEbayItemThread::Refresh(std::string& error, bool lockFirst) {
    m_done = false;
    IEngineOwner* owner = GetOwner();
    const bool skip = !owner || owner->IsSigninBusy() || !owner->IsSignedIn() || IsEnded() ||
                      (IsAdultItem() && (!owner->IsAdultSignedIn() || owner->IsAdultSigninBusy()));
    if (skip) {
        // A bid waiting for this refresh would otherwise go out after some later refresh, at a
        // moment nobody chose. Within the bidding time every tick asks again; the line is
        // written when the skipping starts, not at every tick.
        if (m_bidPending) {
            if (!m_skipLogged) m_log->Log("Refresh skipped, the pending bid is dropped");
            m_skipLogged = true;
            m_bidPending = false;
        }
        return 1;
    }
    m_skipLogged = false;

    SetActivityStatus(ITEM_STATUS_REFRESHING);
    if (m_attempts == 0) SetPreviousFlags(GetStatusFlags());
    ReleaseFirstRefreshLock();
    m_firstRefreshLock = std::make_unique<std::unique_lock<std::mutex>>(g_FirstRefreshMutex, std::defer_lock);

    const int64_t secondsLeft = GetSecondsLeft();
    if (secondsLeft > 0 && secondsLeft < kLastMinute) m_firstRefresh.store(false);
    bool proceed = true;
    if (m_firstRefresh.load() && lockFirst) {
        ++g_FirstRefreshWaits;
        // Tried in short slices, so that a stop is never kept waiting behind the lock.
        proceed = false;
        const auto deadline = std::chrono::steady_clock::now() + kFirstRefreshTry;
        // (try_lock between stop-aware waits rather than a timed lock: the pthread call behind
        // timed locks is invisible to the thread sanitizer, which then reports false races.)
        while (!StopRequested()) {
            proceed = m_firstRefreshLock->try_lock();
            if (proceed || std::chrono::steady_clock::now() >= deadline) break;
            WaitForStop(static_cast<int32_t>(kFirstRefreshSlice.count()));
        }
    }
    if (g_FirstRefreshWaits.load() > kFirstRefreshWaitLimit) m_firstRefresh.store(false);
    if (!m_firstRefresh.load()) g_FirstRefreshWaits.store(0);
    if (!proceed) {
        ReleaseFirstRefreshLock();
        PushFrontThreadCommand(ITEM_CMD_REFRESH_LOCKED, 0);
        PushFrontThreadCommand(THREAD_CMD_RUN, 0);
        return 1;
    }

    m_log->Log("\n<--- Refresh Begin (Attempt %d)  --->", m_attempts);
    m_log->Log("Max. Bid: %f", Amount(GetMaxBidCents()));
    m_log->Log("Max. QTY: %d", GetMaxQuantity());
    m_firstRefresh.store(false);
    SetRefreshStart(platform::GetClock().Monotonic());

    const std::string item = GetItemNumber();
    const std::string url = ServerUrl(EbayInfoGetValue("URL", "")) + EbayInfoGetValue("item_view", "HTTPObject") + "?" +
                            FillTemplate(EbayInfoGetValue("item_view", "HTTPData"), {{"ITEM", item}});
    m_log->Log("URL: %s", url.c_str());
    ClearFlags(ITEM_FLAG_FROZEN);
    const int result = BeginRequest(url, "", error);
    m_log->Log("HTTP Response: %d, message: %s", result, error.c_str());
    return result;
}

int CEbayItemThread::OnRefreshDone(std::string& error, int result) {
    bool parsed = false;
    if (m_done) {
        const std::string page = GetResponseText();
        IEngineOwner* owner = GetOwner();
        const bool adultSignedIn = owner && owner->IsAdultSignedIn();
        if (!IsAdultItem() && Contains(page, kAdultSignInMarker) && !adultSignedIn) {
            if (GetTitle().empty()) SendItemMessage(UWM_ADULT_ITEM);
            SetAdultItem(true);
            m_log->Log("ERROR: Adult login required!");
            PostOwnerMessage(UWM_ADULT_SIGNIN_FORCE);
            // The next refresh waits for the adult sign-in; other first refreshes must not.
            ReleaseFirstRefreshLock();
            PushFrontThreadCommand(THREAD_CMD_RUN, 0);
            return result;
        }
        parsed = ParseItemPage(page, error);
    }

    PostGridMessage(UWM_GRID_ITEM_CHANGED);

    if (parsed) {
        m_attempts = 0;
        const ItemBidParams params = GetBidParams();
        const bool needForm = params.maxBid.empty() || params.key.empty() || params.pass.empty() ||
                              params.uiid.empty() || GetSecondsLeft() > kFormRefetchSeconds;
        const uint32_t flags = GetStatusFlags();
        const bool winning = (flags & ITEM_FLAG_WINNING) != 0;
        // A high bidder who keeps bidding while the reserve is not met needs the form's values
        // as much as anybody else.
        const bool keepsBidding =
            winning && (flags & ITEM_FLAG_RESERVE_NOT_MET) && theSettings.GetString(Setting::KeepBidding) == "1";
        bool chained = false;
        if ((flags & ITEM_FLAG_ENDED) == 0 && (!winning || keepsBidding)) {
            if (needForm && (flags & ITEM_FLAG_HAS_CURRENT_BID)) {
                PushFrontThreadCommand(ITEM_CMD_GET_BID_PARAMS, 0);
                chained = true;
            } else if (!winning && params.uiid.empty() && (flags & ITEM_FLAG_BUY_IT_NOW)) {
                PushFrontThreadCommand(ITEM_CMD_GET_BUY_NOW_PARAMS, 0);
            }
        }
        if (GetThumbnailPath().empty()) PushFrontThreadCommand(ITEM_CMD_GET_THUMBNAIL, 0);
        if (!chained) {
            m_currentWait = m_idleWait;
            m_refreshedOnce.store(true);
            ReleaseFirstRefreshLock();
            PushFrontThreadCommand(m_bidPending ? m_bidKind : THREAD_CMD_RUN, 0);
        }
    } else if (m_attempts < kRetries) {
        // Between attempts the row shows as neutral; what the user chose or the site said once
        // for good stays.
        KeepOnlyFlags(ITEM_FLAG_SNIPE_ENABLED | ITEM_FLAG_PRIVATE | ITEM_FLAG_IMMEDIATE_PAYMENT);
        m_log->Log("Refresh failed, retrying");
        ++m_attempts;
        PushFrontThreadCommand(ITEM_CMD_REFRESH_LOCKED, 0);
        PushFrontThreadCommand(THREAD_CMD_RUN, 0);
    } else {
        m_attempts = 0;
        m_bidPending = false;
        BeginLongWait();
        if (result == 3 && !GetTitle().empty()) {
            UpdateFlags(ITEM_FLAG_INVALID | ITEM_FLAG_ENDED, ITEM_FLAG_SNIPE_ENABLED);
        } else {
            m_log->Log("%s", error.c_str());
            // Only a page that arrived whole is this attempt's answer; after a failed transfer
            // the buffer holds an older page.
            if (m_done) m_log->LogBuffer(m_responseBuffer);
            SendErrorNotice(UWM_PARSE_ERROR, 0, error);
        }
        PushFrontThreadCommand(THREAD_CMD_RUN, 0);
        ReleaseFirstRefreshLock();
        m_log->Log("Refresh failed: %s", error.c_str());
    }
    return result;
}

// --- Bid form --------------------------------------------------------------------------------------

int CEbayItemThread::GetBidParams(std::string& error) {
    m_log->Log("\n<--- GetBidParamsBegin (Attempt %d) --->", m_attempts);
    SetActivityStatus(ITEM_STATUS_BID_PARAMS);
    m_done = false;

    int64_t amount = ComputeBidAmountCents(true, m_bidFormSteps);
    const int64_t maxBid = GetMaxBidCents();
    if (maxBid != 0) amount = std::max(amount, maxBid);
    const std::string item = GetItemNumber();
    const std::string amountText = FormatLocalePriceCents(amount);
    const std::string quantity = std::to_string(GetMaxQuantity());
    const std::string data = FillTemplate(EbayInfoGetValue("bid_setup", "HTTPData"),
                                          {{"ITEM", item}, {"MAXBID", amountText}, {"QUANT", quantity}});
    const std::string url =
        ServerUrl(EbayInfoGetValue("OfferURL", "")) + EbayInfoGetValue("bid_setup", "HTTPObject") + "?" + data;
    m_log->Log("URL: %s", url.c_str());
    SetRefreshStart(platform::GetClock().Monotonic());
    return BeginRequest(url, "", error);
}

int CEbayItemThread::ParseBidParams(std::string& error) {
    RecordResponseTime();
    const int code = ClassifyBidError(error);
    if (code != BID_RESULT_SUCCESS) return code;

    const std::string page = GetResponseText();
    struct Value {
        const char* name;
        void (CEbayItemThread::*store)(std::string_view);
        const char* missing;
    };
    static constexpr Value kValues[] = {
        {"param_max_bid", &CEbayItemThread::SetParamMaxBid, "Unable to parse pre-bidding Max Bid parameter"},
        {"param_pass", &CEbayItemThread::SetParamPass, "Unable to parse pre-bidding Pass parameter"},
        {"param_key", &CEbayItemThread::SetParamKey, "Unable to parse pre-bidding Key parameter"},
        {"param_uiid", &CEbayItemThread::SetParamUiid, "Unable to parse pre-bidding UIID parameter"},
    };
    for (const Value& value : kValues) {
        RegEx pattern = GetSitePattern("bid_setup", value.name);
        if (!pattern.Search(page)) {
            error = value.missing;
            return BID_RESULT_PARAM_MISSING;
        }
        (this->*value.store)(pattern.What(1));
    }
    const ItemBidParams params = GetBidParams();
    m_log->Log("params: \"%s\" \"%s\" \"%s\" \"%s\"", params.maxBid.c_str(), Masked(params.pass).c_str(),
               params.key.c_str(), params.uiid.c_str());
    return BID_RESULT_SUCCESS;
}

int CEbayItemThread::OnGetBidParamsDone(std::string& error) {
    const int code = m_done ? ParseBidParams(error) : BID_RESULT_TRANSFER_FAILED;
    // The answers that end the fetch.
    switch (code) {
        case BID_RESULT_SUCCESS:
        case BID_RESULT_NOT_SIGNED_IN:
        case BID_RESULT_HIGH_BIDDER:
        case BID_RESULT_OUTBID:
        case BID_RESULT_AUCTION_ENDED: FinishFormFetch(code); return code;
        default: break;
    }
    if (m_attempts < kRetries || (code == BID_RESULT_TOO_LOW && m_attempts < kTooLowRetries)) {
        m_currentWait = m_idleWait;
        if (code == BID_RESULT_TOO_LOW) ++m_bidFormSteps;
        m_log->Log("%s", error.c_str());
        ++m_attempts;
        PushFrontThreadCommand(ITEM_CMD_GET_BID_PARAMS, 0);
        return code;
    }
    // The item page itself was read: the auction's end is still told as won or lost.
    m_refreshedOnce.store(true);
    AbandonFormFetch(error);
    return code;
}

void CEbayItemThread::FinishFormFetch(int code) {
    // After a sign-in page the schedule starts again as for an auction never refreshed.
    m_refreshedOnce.store(code != BID_RESULT_NOT_SIGNED_IN);
    m_currentWait = m_idleWait;
    m_bidFormSteps = 1;
    ReleaseFirstRefreshLock();
    if (code == BID_RESULT_HIGH_BIDDER || code == BID_RESULT_OUTBID || code == BID_RESULT_AUCTION_ENDED)
        PostThreadCommand(ITEM_CMD_REFRESH_LOCKED, 0);
    PushFrontThreadCommand(code == BID_RESULT_SUCCESS && m_bidPending ? m_bidKind : THREAD_CMD_RUN, 0);
    m_attempts = 0;
}

void CEbayItemThread::AbandonFormFetch(const std::string& error) {
    ReleaseFirstRefreshLock();
    BeginLongWait();
    m_attempts = 0;
    m_bidPending = false;
    m_bidFormSteps = 1;
    SendErrorNotice(UWM_PARSE_ERROR, 0, error);
    m_log->Log("%s", error.c_str());
    if (m_done) m_log->LogBuffer(m_responseBuffer);
    PushFrontThreadCommand(THREAD_CMD_RUN, 0);
}

// --- Bid commit ------------------------------------------------------------------------------------

int CEbayItemThread::PlaceBid(std::string& error, int64_t amountCents, bool manual) {
    m_done = false;
    m_log->Log("\n<--- PlaceBidBegin (amount: %f, manual: %d) --->", Amount(amountCents), manual ? 1 : 0);
    SetActivityStatus(ITEM_STATUS_PLACING_BID);
    const int64_t maxBid = GetMaxBidCents();
    const std::string maxText = FormatLocalePriceCents(maxBid);
    const std::string amountText = FormatLocalePriceCents(amountCents);
    m_bidPending = false;

    // A refusal ends the commit under way without a request.
    auto refuse = [this](const char* logLine) {
        m_commitAttempts = 0;
        m_reminderStreak = 0;
        SetFiredFilterID("");
        PushFrontThreadCommand(THREAD_CMD_RUN, 0);
        m_log->Log("%s", logLine);
        return 1;
    };
    if (manual && IsEnded()) {
        SendItemMessage(UWM_AUCTION_OVER);
        return refuse("ERROR: The auction is over!");
    }
    if (manual && IsWinning()) {
        SendItemMessage(UWM_HIGH_BIDDER);
        return refuse("ERROR: The user was already winning!");
    }
    if (manual && amountCents > maxBid) {
        const std::string currency = EscapeMarkup(GetCurrency());
        const std::string text = StringPrintf(
            "%s<br>By bidding manually for this item you'll exceed the Maximum Bid of <b>%s%s</b>.<br>The next "
            "possible bid amount is <b><font color=red>%s%s</font></b>.<br><br>Are you sure you want to do this?",
            GetSummaryHtml().c_str(), currency.c_str(), maxText.c_str(), currency.c_str(), amountText.c_str());
        IEngineOwner* owner = GetOwner();
        const int32_t answer =
            owner ? owner->ShowMessageBox(text, "Warning", MB_YESNO | MB_ICONEXCLAMATION | MB_NOBEEP) : 0;
        if (answer != IDYES) return refuse("The user decided to abort bidding");
    }
    if (amountCents == maxBid) m_log->Log("Placing MAXIMUM amount!!!");

    const ItemBidParams params = GetBidParams();
    m_log->Log("m_paramUiid: %s", params.uiid.c_str());
    m_log->Log("m_paramMaxBid: %s", params.maxBid.c_str());
    m_log->Log("m_paramKey: %s", params.key.c_str());
    m_log->Log("m_paramPass: %s", Masked(params.pass).c_str());
    if (params.uiid.empty() || params.maxBid.empty() || params.key.empty() || params.pass.empty()) {
        error = "Not all required bid parameters were parsed";
        m_log->Log("%s", error.c_str());
        return 0;
    }

    const std::string item = GetItemNumber();
    const std::string user = theSettings.GetString(Setting::eBayID);
    const std::string quantity = std::to_string(GetMaxQuantity());
    std::string data = FillTemplate(EbayInfoGetValue("bid_commit", "HTTPData"), {{"ITEM", item},
                                                                                 {"UIID", params.uiid},
                                                                                 {"MAXBID", amountText},
                                                                                 {"BIDKEY", params.key},
                                                                                 {"USERID", user},
                                                                                 {"PASSWORD", params.pass},
                                                                                 {"QUANT", quantity}});
    const std::string firedFilterID = GetFiredFilterID();
    if (!firedFilterID.empty()) {
        m_log->Log("m_firedFilterID: %s", firedFilterID.c_str());
        data += "&firedFilterId=" + PercentEncode(firedFilterID);
    }
    const std::string url =
        ServerUrl(EbayInfoGetValue("OfferURL", "")) + EbayInfoGetValue("bid_commit", "HTTPObject") + "?" + data;
    SetRefreshStart(platform::GetClock().Monotonic());
    return BeginRequest(url, "", error);
}

int CEbayItemThread::ParseBidResult(std::string& error) {
    const int code = ParseCommitAnswer(error);
    if (code == BID_RESULT_SUCCESS) m_log->Log("<--- PlaceBidEnd: Total successful bids: %d --->", AddSuccessfulBid());
    return code;
}

int CEbayItemThread::ParseCommitAnswer(std::string& error) {
    RecordResponseTime();
    const int code = ClassifyBidError(error);
    if (code != BID_RESULT_SUCCESS) return code;

    const std::string page = GetResponseText();
    RegEx reminder("name=\"firedFilterId\" value=\"(\\d+)\"", false);
    if (reminder.Search(page)) {
        m_log->Log("Buying Reminder detected, re-trying...");
        SetFiredFilterID(reminder.What(1));
        error = "Buying Reminder detected";
        return BID_RESULT_BUYING_REMINDER;
    }
    // An empty success text (a site profile without it) proves nothing.
    const std::string success = EbayInfoGetValue("bid_commit", "bid_commit_exp");
    if (success.empty() || !Contains(page, success)) {
        error = "Failed to commit the bid due to unknown error";
        m_log->Log("%s", error.c_str());
        m_log->LogBuffer(m_responseBuffer);
        return BID_RESULT_UNKNOWN_ERROR;
    }
    return BID_RESULT_SUCCESS;
}

int CEbayItemThread::OnPlaceBidDone(std::string& error) {
    const int code = m_done ? ParseBidResult(error) : BID_RESULT_TRANSFER_FAILED;
    const bool manual = m_bidKind == ITEM_CMD_BID_INCREMENTAL_MANUAL || m_bidKind == ITEM_CMD_BID_MAX_MANUAL;
    auto endCommit = [this] {
        m_commitAttempts = 0;
        m_reminderStreak = 0;
        SetFiredFilterID("");
    };

    if (code == BID_RESULT_SUCCESS || code == BID_RESULT_OUTBID) {
        if (manual)
            PostThreadCommand(ITEM_CMD_REFRESH, 0);
        else
            PushFrontThreadCommand(THREAD_CMD_RUN, 0);
        endCommit();
        return code;
    }
    // A "Buying Reminder" costs no attempt; its retry carries the reminder's id.
    if (code == BID_RESULT_BUYING_REMINDER && m_reminderStreak < kReminderLimit) {
        ++m_reminderStreak;
        PushFrontThreadCommand(m_bidKind, 0);
        return code;
    }
    const bool final = code == BID_RESULT_AUCTION_ENDED || code == BID_RESULT_BUYER_BLOCKED ||
                       code == BID_RESULT_NO_SHIPPING || code == BID_RESULT_REQUIREMENTS ||
                       code == BID_RESULT_BUYING_REMINDER || m_commitAttempts >= kRetries;
    if (final) {
        endCommit();
        PushFrontThreadCommand(THREAD_CMD_RUN, 0);
        // Within the bidding time the next tick would start the commit again at once; an
        // automatic bid gets one more round for the same end, then bidding stops.
        if (!manual && NoteFailedCommitRound()) {
            m_log->Log("Bidding stopped: %d commit rounds failed", kCommitRounds);
            SendErrorNotice(UWM_BID_SUBMISSION_ERROR, 1, error + kBiddingStoppedText);
        } else {
            SendErrorNotice(UWM_BID_SUBMISSION_ERROR, 1, error);
        }
        return code;
    }
    ++m_commitAttempts;
    m_reminderStreak = 0;
    PushFrontThreadCommand(m_bidKind, 0);
    // Already the high bidder, or too low: read the page again first, then decide and bid.
    if (code == BID_RESULT_HIGH_BIDDER || code == BID_RESULT_TOO_LOW) PushFrontThreadCommand(ITEM_CMD_REFRESH, 0);
    return code;
}

// --- Answer classifier -------------------------------------------------------------------------------

BidAnswerClass CEbayItemThread::ClassifyBidAnswer(std::string_view page, bool incrementalBidding,
                                                  const std::function<bool()>& timeLeftShowsEnded) {
    BidAnswerClass c;
    auto set = [&c](int code, const char* logLine, std::string text) {
        c.code = code;
        c.logLine = logLine;
        c.errorText = std::move(text);
    };
    if (IsSignInPage(page)) {
        set(BID_RESULT_NOT_SIGNED_IN, "ERROR: Not logged in!", "Not signed in");
        c.signInForce = true;
    } else if (Contains(page, "AcceptBid_Outbid")) {
        set(BID_RESULT_OUTBID, "ERROR: Client was outbid", "You were outbid");
    } else if (Contains(page, "MakeBidErrorAuctionEnded") || (timeLeftShowsEnded && timeLeftShowsEnded())) {
        std::string text = kEndedText;
        if (incrementalBidding) text += kIncrementalWarning;
        set(BID_RESULT_AUCTION_ENDED, "ERROR: Auction has ended while placing the bid", std::move(text));
        c.setFlags = ITEM_FLAG_ENDED;
        c.clearFlags = ITEM_FLAG_SNIPE_ENABLED;
    } else if (Contains(page, "MakeBidErrorBuyerBlocked")) {
        set(BID_RESULT_BUYER_BLOCKED, "ERROR_BUYER_BLOCKED",
            "This seller has decided that you are not permitted to bid on their listings.<br>Please contact seller "
            "about this issue.");
        c.clearFlags = ITEM_FLAG_SNIPE_ENABLED;
    } else if (Contains(page, "MakeBidErrorBuyerBlockPrefDoesNotShipToLocation")) {
        set(BID_RESULT_NO_SHIPPING, "ERROR_BUYER_BLOCK_PREF_DOES_NOT_SHIP_TO_LOCATION",
            "You are registered in a country to which the seller doesn't ship.<br>Please contact seller about this "
            "issue.");
        c.clearFlags = ITEM_FLAG_SNIPE_ENABLED;
    } else if (Contains(page, "MakeBidErrorBuyerBlockPref\"")) {
        set(BID_RESULT_REQUIREMENTS, "ERROR_BUYER_BLOCK_PREF",
            "This seller has set buyer requirements for this item and only sells to buyers who meet those "
            "requirements.<br>Please contact seller about this issue.");
        c.clearFlags = ITEM_FLAG_SNIPE_ENABLED;
    } else if (Contains(page, "MakeBidErrorBuyerBlockPrefNoLinkedPayPalAccount")) {
        set(BID_RESULT_BUYER_BLOCKED, "ERROR_BUYER_BLOCKED",
            "This seller has set buyer requirements for this item and only sells to buyers who meet those "
            "requirements:<br><br><i>\tYou either don't have a PayPal account or your PayPal account is not linked "
            "to your eBay account.</i><br><br>Please contact seller about this issue.");
        c.clearFlags = ITEM_FLAG_SNIPE_ENABLED;
    } else if (Contains(page, "MakeBidErrorHighBidder")) {
        set(BID_RESULT_HIGH_BIDDER, "ERROR_HIGH_BIDDER", "You are already the highest bidder for this auction");
    } else if (Contains(page, "MakeBidErrorMinBid")) {
        set(BID_RESULT_TOO_LOW, "ERROR_LOW_BIDAMOUNT", "The bid amount is too low");
    } else if (Contains(page, "MakeBidErrorMaxBid")) {
        set(BID_RESULT_TOO_HIGH, "ERROR_HIGH_BIDAMOUNT",
            "Your maximum bid amount is reported as <i>too high</i> by eBay");
    } else if (Contains(page, "MakeBidErrorBidGreaterThanBin_BINblock")) {
        set(BID_RESULT_ABOVE_BUY_IT_NOW, "ERROR_BID_GREATER_THAN_BIN",
            "The bid amount is greater than the Buy It Now price");
    }
    return c;
}

int CEbayItemThread::ClassifyBidError(std::string& error) {
    const std::string page = GetResponseText();
    const bool incremental = theSettings.GetInt(Setting::IncrementalBidding) != 0;
    const BidAnswerClass c = ClassifyBidAnswer(page, incremental, [this, &page] {
        // A scratch text: a failed parse here must not become the answer's error text.
        std::string scratch;
        return ParseTimeLeft(page, scratch, true) && IsEnded();
    });
    if (c.code == BID_RESULT_SUCCESS) return c.code;
    m_log->Log("%s", c.logLine.c_str());
    if (c.code == BID_RESULT_AUCTION_ENDED && incremental) m_log->Log("The client was using Incremental Bidding");
    error = c.errorText;
    if (c.setFlags != 0 || c.clearFlags != 0) UpdateFlags(c.setFlags, c.clearFlags);
    if (c.signInForce) PostOwnerMessage(UWM_SIGNIN_FORCE);
    return c.code;
}

// --- Buy It Now ---------------------------------------------------------------------------------------

std::string CEbayItemThread::GetBuyItNowUrl() const {
    const std::string item = GetItemNumber();
    const std::string quantity = std::to_string(GetMaxQuantity());
    const std::string data =
        FillTemplate(EbayInfoGetValue("bid_setup", "HTTPDataBuyItNow"), {{"ITEM", item}, {"QUANT", quantity}});
    return ServerUrl(EbayInfoGetValue("OfferURL", "")) + EbayInfoGetValue("bid_setup", "HTTPObject") + "?" + data;
}

int CEbayItemThread::GetBuyNowParams(std::string& error) {
    m_log->Log("\n<--- GetBuyNowParamsBegin (Attempt %d) --->", m_attempts);
    SetActivityStatus(ITEM_STATUS_BUY_NOW_PARAMS);
    m_done = false;
    const std::string url = GetBuyItNowUrl();
    m_log->Log("URL: %s", url.c_str());
    SetRefreshStart(platform::GetClock().Monotonic());
    return BeginRequest(url, "", error);
}

int CEbayItemThread::ParseBuyNowParams(std::string& error) {
    RecordResponseTime();
    const std::string page = GetResponseText();
    HtmlFormList forms;
    if (forms.ParseHtmlForms(page) > 0) {
        const HtmlForm* form = forms.FindForm("pageForm");
        std::string command;
        if (form && form->GetInputValue("MfcISAPICommand", command) && command == "CheckoutProcessor") {
            SetFlags(ITEM_FLAG_IMMEDIATE_PAYMENT);
            m_log->Log("Immediate payment required\n");
        }
    }
    const int code = ClassifyBidError(error);
    if (code != BID_RESULT_SUCCESS) return code;

    RegEx pattern = GetSitePattern("bid_setup", "param_uiid");
    if (pattern.Search(page)) {
        SetParamUiid(pattern.What(1));
    } else if (!IsImmediatePaymentRequired()) {
        error = "Unable to parse BuyItNow UIID parameter";
        return BID_RESULT_PARAM_MISSING;
    }
    m_log->Log("params: \"%s\"", GetBidParams().uiid.c_str());
    return BID_RESULT_SUCCESS;
}

int CEbayItemThread::OnGetBuyNowParamsDone(std::string& error) {
    const int code = m_done ? ParseBuyNowParams(error) : BID_RESULT_TRANSFER_FAILED;
    // The answers that end the fetch. (An outbid answer is no answer to this form: it counts as a
    // failure.)
    switch (code) {
        case BID_RESULT_SUCCESS:
        case BID_RESULT_NOT_SIGNED_IN:
        case BID_RESULT_HIGH_BIDDER:
        case BID_RESULT_AUCTION_ENDED: FinishFormFetch(code); return code;
        default: break;
    }
    if (m_attempts < kRetries) {
        m_currentWait = m_idleWait;
        m_log->Log("%s", error.c_str());
        ++m_attempts;
        PushFrontThreadCommand(ITEM_CMD_GET_BUY_NOW_PARAMS, 0);
        return code;
    }
    AbandonFormFetch(error);
    return code;
}

int CEbayItemThread::BuyItNow(std::string& error) {
    m_log->Log("\n<--- BuyItNowBegin --->");
    m_done = false;
    SetActivityStatus(ITEM_STATUS_BUYING_NOW);
    if (IsEnded()) {
        m_commitAttempts = 0;
        m_reminderStreak = 0;
        SetFiredFilterID("");
        SendItemMessage(UWM_AUCTION_OVER);
        PushFrontThreadCommand(THREAD_CMD_RUN, 0);
        m_log->Log("ERROR: The auction is over!");
        return 1;
    }
    const std::string uiid = GetBidParams().uiid;
    m_log->Log("m_paramUiid: %s", uiid.c_str());
    if (uiid.empty()) {
        error = "Not all required BuyItNow parameters were parsed";
        m_log->Log("%s", error.c_str());
        return 0;
    }

    const std::string priceText = FormatLocalePriceCents(GetBuyNowPriceCents());
    const std::string text =
        StringPrintf("%s<br><br>Are you sure you want to buy this item now at <b>%s%s</b>?", GetSummaryHtml().c_str(),
                     EscapeMarkup(GetCurrency()).c_str(), priceText.c_str());
    IEngineOwner* owner = GetOwner();
    // Shown on the interface's thread; this worker waits for the answer.
    const int32_t answer =
        owner ? owner->ShowMessageBox(text, "Warning", MB_YESNO | MB_ICONEXCLAMATION | MB_NOBEEP) : 0;
    if (answer != IDYES) {
        m_commitAttempts = 0;
        m_reminderStreak = 0;
        SetFiredFilterID("");
        PushFrontThreadCommand(THREAD_CMD_RUN, 0);
        m_log->Log("The user decided to abort buying");
        return 1;
    }

    const std::string item = GetItemNumber();
    const std::string quantity = std::to_string(GetMaxQuantity());
    std::string data = FillTemplate(EbayInfoGetValue("bid_commit", "HTTPDataBuyItNow"),
                                    {{"ITEM", item}, {"UIID", uiid}, {"QUANT", quantity}});
    const std::string firedFilterID = GetFiredFilterID();
    if (!firedFilterID.empty()) {
        m_log->Log("m_firedFilterID: %s", firedFilterID.c_str());
        data += "&firedFilterId=" + PercentEncode(firedFilterID);
    }
    const std::string url =
        ServerUrl(EbayInfoGetValue("OfferURL", "")) + EbayInfoGetValue("bid_commit", "HTTPObject") + "?" + data;
    SetRefreshStart(platform::GetClock().Monotonic());
    return BeginRequest(url, "", error);
}

int CEbayItemThread::ParseBuyItNowResult(std::string& error) {
    const int code = ParseCommitAnswer(error);
    if (code == BID_RESULT_SUCCESS) m_log->Log("<--- BuyItNowEnd: Success --->");
    return code;
}

int CEbayItemThread::OnBuyItNowDone(std::string& error) {
    const int code = m_done ? ParseBuyItNowResult(error) : BID_RESULT_TRANSFER_FAILED;
    auto endCommit = [this] {
        m_commitAttempts = 0;
        m_reminderStreak = 0;
        SetFiredFilterID("");
    };
    if (code == BID_RESULT_SUCCESS || code == BID_RESULT_HIGH_BIDDER) {
        // Bought (or the site says the item is the user's already): the page shows the new state.
        PostThreadCommand(ITEM_CMD_REFRESH, 0);
        endCommit();
        return code;
    }
    // A "Buying Reminder" costs no attempt; its retry carries the reminder's id (and asks again).
    if (code == BID_RESULT_BUYING_REMINDER && m_reminderStreak < kReminderLimit) {
        ++m_reminderStreak;
        PushFrontThreadCommand(ITEM_CMD_BUY_IT_NOW, 0);
        return code;
    }
    const bool final = code == BID_RESULT_AUCTION_ENDED || code == BID_RESULT_BUYER_BLOCKED ||
                       code == BID_RESULT_NO_SHIPPING || code == BID_RESULT_REQUIREMENTS ||
                       code == BID_RESULT_BUYING_REMINDER || m_commitAttempts >= kRetries;
    if (final) {
        endCommit();
        PushFrontThreadCommand(THREAD_CMD_RUN, 0);
        SendErrorNotice(UWM_BID_SUBMISSION_ERROR, 1, error);
        return code;
    }
    ++m_commitAttempts;
    m_reminderStreak = 0;
    PushFrontThreadCommand(ITEM_CMD_BUY_IT_NOW, 0);
    return code;
}

// --- Thumbnail -------------------------------------------------------------------------------------------

int CEbayItemThread::GetThumbnail(std::string& error) {
    m_log->Log("\n<--- GetThumbnailBegin (Attempt %d) --->", m_attempts);
    SetActivityStatus(ITEM_STATUS_THUMBNAIL);
    m_done = false;
    const std::string server = EbayInfoGetValue("PictureURL", "");
    if (server.empty()) {
        error = "No picture server is known (site value PictureURL)";
        return 2;
    }
    // (No response time is measured for pictures.)
    const std::string url = ServerUrl(server) + "/pict/" + GetItemNumber() + "8080_0.jpg";
    m_log->Log("URL: %s", url.c_str());
    return BeginRequest(url, "", error);
}

void CEbayItemThread::OnThumbnailDone(std::string& error) {
    if (m_done) {
        PushFrontThreadCommand(THREAD_CMD_RUN, 0);
        m_attempts = 0;
        const std::string_view bytes = m_responseBuffer.View();
        m_log->Log("Thumbnail size: %d B", static_cast<int>(bytes.size()));
        std::string path;
        std::string why;
        if (theSettings.GetString(Setting::StartDir).empty()) {
            m_log->Log("ERROR: Unable to save thumbnail file: no data folder");
        } else if (!SaveThumbnailFile(ThumbsFolder(), GetItemNumber(), bytes, path, why)) {
            m_log->Log("ERROR: Unable to save thumbnail file: %s (%s)", path.c_str(), why.c_str());
        } else {
            m_log->Log("Thumbnail file saved: %s", path.c_str());
            LoadThumbnail(path);
            PostGridMessage(UWM_GRID_ITEM_CHANGED);
        }
        return;
    }
    m_log->Log("%s", error.c_str());
    if (m_attempts < kRetries) {
        ++m_attempts;
        PushFrontThreadCommand(ITEM_CMD_GET_THUMBNAIL, 0);
        return;
    }
    // A missing picture only leaves the grid without one; the next refresh asks again.
    m_attempts = 0;
    PushFrontThreadCommand(THREAD_CMD_RUN, 0);
}
