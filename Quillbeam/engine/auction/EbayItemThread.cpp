// The worker half of CEbayItemThread: the owner's messages and the command loop's hooks (dispatch,
// idle tick, done handlers, recovery after an exception). The schedule, the item page refresh,
// the bid and Buy It Now are in EbayItemSchedule.cpp, EbayItemRefresh.cpp, EbayItemBid.cpp and
// EbayItemBuyItNow.cpp.
//
// Everything here runs on the auction's own thread, except the bid decision (ComputeBidAmount,
// ShouldBid), which the grid also calls, and the message helpers. The worker chains the steps of
// its operations by putting the next command at the front of its own queue; other threads only
// post commands.
#include "Quillbeam/engine/auction/EbayItemThread.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>

#include "Quillbeam/engine/auction/EbayItemWorker.h"
#include "Quillbeam/engine/auction/NetworkBenchmark.h"

using namespace qb::item_worker;

namespace {

using Steady = std::chrono::steady_clock;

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
    m_bidPending = false;
    m_bidFormSteps = 1;
    EndPurchaseAfterException(what);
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
    m_pageShowsBuyer = false;
    m_wonTold = false;
    m_buy = {};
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
