// CEbayItemThread's item page refresh (the first-refresh lock, the adult sign-in page, the
// chaining of the bid and Buy It Now form fetches after a page was read) and the thumbnail
// download. Worker thread.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "Quillbeam/engine/auction/EbayItemThread.h"
#include "Quillbeam/engine/auction/EbayItemWorker.h"
#include "Quillbeam/engine/auction/Picture.h"
#include "Quillbeam/engine/settings/Settings.h"
#include "Quillbeam/engine/settings/SettingsCatalogue.h"
#include "Quillbeam/engine/site/EbayInfo.h"

std::mutex g_FirstRefreshMutex;
std::atomic<int> g_FirstRefreshWaits{0};

using namespace qb::item_worker;

namespace {

using namespace std::chrono_literals;

// Within this many seconds of the end the bid form is not fetched again when its values are held.
constexpr int64_t kFormRefetchSeconds = 180;
// An auction in its last minute never waits for the first-refresh lock.
constexpr int64_t kLastMinute = 60;
// Tries of the first-refresh lock, by all workers, after which a worker refreshes without it.
constexpr int kFirstRefreshWaitLimit = 300;
constexpr auto kFirstRefreshTry = 100ms;
constexpr auto kFirstRefreshSlice = 10ms;

constexpr const char* kAdultSignInMarker =
    "<input type=\"hidden\" id=\"MfcISAPICommand\" name=\"MfcISAPICommand\" value=\"AdultSignIn\">";

}  // namespace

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
        m_buy.pageRead = true;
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
        // "Not found" three times for an item read before: its page is gone, so the auction is
        // over and its snipe off. The three attempts follow each other within seconds, so a short
        // fault of the site can look the same: the user is told, as for every final failure.
        if (result == 3 && !GetTitle().empty()) {
            UpdateFlags(ITEM_FLAG_INVALID | ITEM_FLAG_ENDED, ITEM_FLAG_SNIPE_ENABLED);
            // The row was told before the flags changed.
            PostGridMessage(UWM_GRID_ITEM_CHANGED);
        }
        m_log->Log("%s", error.c_str());
        // Only a page that arrived whole is this attempt's answer; after a failed transfer
        // the buffer holds an older page.
        if (m_done) m_log->LogBuffer(m_responseBuffer);
        SendErrorNotice(UWM_PARSE_ERROR, 0, error);
        PushFrontThreadCommand(THREAD_CMD_RUN, 0);
        ReleaseFirstRefreshLock();
        m_log->Log("Refresh failed: %s", error.c_str());
    }
    return result;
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
