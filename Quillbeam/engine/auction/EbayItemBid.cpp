// CEbayItemThread's bid: the decision (ComputeBidAmount, ShouldBid, the failed commit rounds), the
// bid form, the commit and the classifier of the site's answers to both, which Buy It Now shares.
// Worker thread, but for the decision, which the grid also calls.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "Quillbeam/engine/auction/EbayItemThread.h"
#include "Quillbeam/engine/auction/EbayItemWorker.h"
#include "Quillbeam/engine/auction/NetworkBenchmark.h"
#include "Quillbeam/engine/auction/Prices.h"
#include "Quillbeam/engine/settings/Settings.h"
#include "Quillbeam/engine/settings/SettingsCatalogue.h"
#include "Quillbeam/engine/site/EbayInfo.h"
#include "Quillbeam/engine/site/RegEx.h"
#include "Quillbeam/engine/site/SignInPage.h"
#include "Quillbeam/engine/text/Markup.h"
#include "Quillbeam/engine/text/TextFormat.h"

using namespace qb::item_worker;

namespace {

// A bid-too-low answer to the bid-form fetch is retried with one more increment, up to this.
constexpr int kTooLowRetries = 10;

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

// A secret shown in the log: one asterisk per character.
std::string Masked(const std::string& value) { return std::string(value.size(), '*'); }

// A text read as an integer the way atoi reads it (leading blanks, a sign, the leading digits;
// 0 without digits), without atoi's overflow.
long long ReadInteger(const std::string& text) {
    // strtoll sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // turn a good number into 0. A number out of range reads as 0, like a text without digits.
    errno = 0;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    return errno == ERANGE ? 0 : value;
}

// A part of a second counts as a whole one: 4.2 gives 5.
int64_t CeilSeconds(float seconds) { return static_cast<int64_t>(std::ceil(seconds)); }

}  // namespace

// --- Bid decision ----------------------------------------------------------------------------------

int64_t CEbayItemThread::ComputeBidAmountCents(bool manual, int steps) const {
    const int64_t secondsLeft = GetSecondsLeft();
    const int64_t maxBid = GetMaxBidCents();
    // An automatic bid without incremental bidding goes straight to the maximum bid; the steps
    // matter for manual bids and for incremental ones.
    if (!manual && theSettings.GetInt(Setting::IncrementalBidding) == 0) return maxBid;

    int64_t amount = GetCurrentBidCents();
    // With no bids yet one step is dropped: steps 1 leaves the loop below unrun and the amount at
    // the current price, steps 2 adds one increment.
    if (ReadInteger(GetBidCount()) == 0) --steps;
    const std::string currency = GetCurrency();
    const IncrementTable table = GetIncrementTable(currency);
    // The increment is looked up again for each new amount, because it depends on the price
    // reached so far; multiplying one increment by the steps could give another sum.
    for (int i = 0; i < steps; ++i) amount += GetBidIncrementCents(amount, table);
    if (!manual) {
        amount = std::min(amount, maxBid);
        // Near the end there may be no time for another step, so the stepped amount gives way to
        // the full maximum bid. With a bidding period of 4.2 seconds this starts at 2 * 5 = 10
        // seconds left.
        if (secondsLeft <= 2 * CeilSeconds(CNetworkBenchmark::GetBiddingPeriod())) amount = maxBid;
    }
    return amount;
}

float CEbayItemThread::ComputeBidAmount(bool manual, int steps) const {
    return CentsToPrice(ComputeBidAmountCents(manual, steps));
}

// Decides whether amountCents may be bid now. A manual bid needs a known end, a running auction
// and an amount above the current bid; an automatic one must also pass the tests of limits, time
// window and earlier failures below.
bool CEbayItemThread::ShouldBidCents(int64_t amountCents, bool manual, bool checkWinning) const {
    if (!HasEndTime()) return false;
    const int64_t secondsLeft = GetSecondsLeft();
    const uint32_t flags = GetStatusFlags();
    const bool ended = (flags & ITEM_FLAG_ENDED) != 0;
    const bool below = GetCurrentBidCents() < amountCents;
    if (manual) return !ended && below;

    // An automatic bid waits until no more than GetBiddingTime() seconds are left.
    // IsBiddingStopped is the brake that NoteFailedCommitRound sets; without it a commit that
    // keeps failing would be started again and again until the end.
    if (GetMaxBidCents() <= 0 || GetMaxQuantity() <= 0 || (flags & ITEM_FLAG_SNIPE_ENABLED) == 0 || ended ||
        secondsLeft > GetBiddingTime() || !below || IsBiddingStopped())
        return false;
    // With checkWinning, a leading bidder does not bid against himself. The exception is a reserve
    // price not yet met, where leading does not win the item and the KeepBidding setting decides.
    if (checkWinning && (flags & ITEM_FLAG_WINNING)) {
        if ((flags & ITEM_FLAG_RESERVE_NOT_MET) == 0) return false;
        return theSettings.GetString(Setting::KeepBidding) == "1";
    }
    return true;
}

// Converts the price to cents first, so that the comparison with the current bid is made in whole
// cents and not in floats.
bool CEbayItemThread::ShouldBid(float amount, bool manual, bool checkWinning) const {
    return ShouldBidCents(PriceToCents(amount), manual, checkWinning);
}

bool CEbayItemThread::IsBiddingStopped() const {
    std::lock_guard guard(m_lock);
    // The stop holds only for the maximum bid under which the rounds failed. Changing that bid
    // lifts it at once, without resetting the counter here.
    if (m_failedRounds < kCommitRounds || m_maxBidCents != m_failedRoundMaxBidCents) return false;
    // The end time may shift a little between two readings of the page, so ends within
    // kSameEndSpanMs of each other count as the same. A larger move, either way, lifts the stop.
    return std::llabs(m_endTimeMs.load() - m_failedRoundEndMs) <= kSameEndSpanMs;
}

bool CEbayItemThread::NoteFailedCommitRound() {
    std::lock_guard guard(m_lock);
    const int64_t end = m_endTimeMs.load();
    // The count belongs to one maximum bid and one end. A failure under another pair starts it
    // again, so that this round becomes the first.
    if (m_failedRounds > 0 &&
        (m_maxBidCents != m_failedRoundMaxBidCents || std::llabs(end - m_failedRoundEndMs) > kSameEndSpanMs))
        m_failedRounds = 0;
    ++m_failedRounds;
    // The end and the maximum bid are recorded anew at each failure, so both this method and
    // IsBiddingStopped compare with the latest failed round.
    m_failedRoundEndMs = end;
    m_failedRoundMaxBidCents = m_maxBidCents;
    return m_failedRounds >= kCommitRounds;
}

// --- Bid form --------------------------------------------------------------------------------------

int CEbayItemThread::GetBidParams(std::string& error) {
    m_log->Log("\n<--- GetBidParamsBegin (Attempt %d) --->", m_attempts);
    SetActivityStatus(ITEM_STATUS_BID_PARAMS);
    // Lowered before the request, so that OnGetBidParamsDone takes a fetch that brought no answer
    // as a failed transfer and does not parse an earlier one.
    m_done = false;

    // Passing true for manual gives the plain stepped price, without the cap at the maximum bid,
    // whatever kind of bid is waiting. m_bidFormSteps grows with each too-low answer.
    int64_t amount = ComputeBidAmountCents(true, m_bidFormSteps);
    const int64_t maxBid = GetMaxBidCents();
    // The form is asked for with at least the maximum bid: a next step of 10.50 and a maximum of
    // 25.00 send 25.00. A maximum of 0 means none is set and leaves the stepped amount.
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
    // The answer is classified before the values are looked for; otherwise an error page, which
    // may lack them, would be reported as a missing parameter and the real reason lost.
    const int code = ClassifyBidError(error);
    if (code != BID_RESULT_SUCCESS) return code;

    const std::string page = GetResponseText();
    struct Value {
        const char* name;
        void (CEbayItemThread::*store)(std::string_view);
        const char* missing;
    };
    // Each row ties a site pattern to the setter that takes its first group and to the error text
    // for a page without it. Rows are tried in order and the first missing value ends the parse,
    // when the values of earlier rows have already been stored.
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
    // Without a finished transfer there is no page to classify, and error keeps the text it came
    // with.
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
    // A too-low answer may be repeated up to kTooLowRetries, beyond the usual kRetries, since each
    // repeat asks with a higher stepped amount and so makes progress.
    if (m_attempts < kRetries || (code == BID_RESULT_TOO_LOW && m_attempts < kTooLowRetries)) {
        m_currentWait = m_idleWait;
        // Starting from 1, two too-low answers make the next fetch use 3 steps. FinishFormFetch
        // and AbandonFormFetch set it back to 1.
        if (code == BID_RESULT_TOO_LOW) ++m_bidFormSteps;
        m_log->Log("%s", error.c_str());
        ++m_attempts;
        // Put at the front, so that the repeat runs before commands that were already waiting.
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
    // These answers show that the auction's known state is out of date, so a refresh is queued. It
    // goes behind the command pushed to the front below.
    if (code == BID_RESULT_HIGH_BIDDER || code == BID_RESULT_OUTBID || code == BID_RESULT_AUCTION_ENDED)
        PostThreadCommand(ITEM_CMD_REFRESH_LOCKED, 0);
    // A bid that was waiting for the form goes ahead with its own kind of command, but only when
    // the form was read; otherwise the worker returns to its normal run.
    PushFrontThreadCommand(code == BID_RESULT_SUCCESS && m_bidPending ? m_bidKind : THREAD_CMD_RUN, 0);
    m_attempts = 0;
}

// Gives up after the last repeat. The waiting bid is dropped along with the fetch, because it
// cannot be sent without the form's values, and the owner is told through a sent notice.
void CEbayItemThread::AbandonFormFetch(const std::string& error) {
    ReleaseFirstRefreshLock();
    BeginLongWait();
    m_attempts = 0;
    m_bidPending = false;
    m_bidFormSteps = 1;
    SendErrorNotice(UWM_PARSE_ERROR, 0, error);
    m_log->Log("%s", error.c_str());
    // The buffer is logged only after a finished transfer, when it holds the page that could not
    // be used.
    if (m_done) m_log->LogBuffer(m_responseBuffer);
    PushFrontThreadCommand(THREAD_CMD_RUN, 0);
}

// --- Bid commit ------------------------------------------------------------------------------------

void CEbayItemThread::EndCommit() {
    // Ends the bookkeeping of one commit, whether it succeeded, failed or was refused. The
    // reminder's id must go too, or PlaceBid would add it to the request of the next, unrelated
    // bid.
    m_commitAttempts = 0;
    m_reminderStreak = 0;
    SetFiredFilterID("");
}

// Checks a bid and starts its commit request; the answer is handled in OnPlaceBidDone. A refusal
// returns 1 with the commit already ended and the next command queued, missing form values return
// 0 with the reason in error, and otherwise the result is that of BeginRequest.
int CEbayItemThread::PlaceBid(std::string& error, int64_t amountCents, bool manual) {
    m_done = false;
    m_log->Log("\n<--- PlaceBidBegin (amount: %f, manual: %d) --->", Amount(amountCents), manual ? 1 : 0);
    SetActivityStatus(ITEM_STATUS_PLACING_BID);
    const int64_t maxBid = GetMaxBidCents();
    const std::string maxText = FormatLocalePriceCents(maxBid);
    const std::string amountText = FormatLocalePriceCents(amountCents);
    // The waiting bid is being carried out now; left set, a later form fetch would start it a
    // second time.
    m_bidPending = false;

    // A refusal ends the commit under way without a request.
    auto refuse = [this](const char* logLine) {
        EndCommit();
        PushFrontThreadCommand(THREAD_CMD_RUN, 0);
        m_log->Log("%s", logLine);
        return 1;
    };
    // The refusals and the question below concern manual bids only, where a user is there to be
    // told. The messages are sent, so the worker waits until the interface has handled them.
    if (manual && IsEnded()) {
        SendItemMessage(UWM_AUCTION_OVER);
        return refuse("ERROR: The auction is over!");
    }
    if (manual && IsWinning()) {
        SendItemMessage(UWM_HIGH_BIDDER);
        return refuse("ERROR: The user was already winning!");
    }
    if (manual && amountCents > maxBid) {
        // The currency is text that goes into notification markup, so it is escaped first.
        const std::string currency = EscapeMarkup(GetCurrency());
        const std::string text = StringPrintf(
            "%s<br>By bidding manually for this item you'll exceed the Maximum Bid of <b>%s%s</b>.<br>The next "
            "possible bid amount is <b><font color=red>%s%s</font></b>.<br><br>Are you sure you want to do this?",
            GetSummaryHtml().c_str(), currency.c_str(), maxText.c_str(), currency.c_str(), amountText.c_str());
        IEngineOwner* owner = GetOwner();
        // No owner, an interface that is shutting down and any button but Yes all count as No, so
        // the maximum bid is not exceeded without a clear consent.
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
    // The four values come from the form fetch. A request lacking one of them is not sent.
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
    // Set when an earlier answer to this commit was a Buying Reminder. Sending its id back marks
    // the retry as the reply to that reminder.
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
    // Counts the bid once the commit is proven, so failed attempts and reminders do not enter the
    // total.
    if (code == BID_RESULT_SUCCESS) m_log->Log("<--- PlaceBidEnd: Total successful bids: %d --->", AddSuccessfulBid());
    return code;
}

int CEbayItemThread::ParseCommitAnswer(std::string& error) {
    RecordResponseTime();
    // The checks run from the most specific to the most general: known error markers, then the
    // Buying Reminder, then the success text. A reminder page carries no success text to rely on
    // and would otherwise end as an unknown error.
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
    // m_bidKind still holds the command that started this commit, and the retries below repeat it.
    const bool manual = m_bidKind == ITEM_CMD_BID_INCREMENTAL_MANUAL || m_bidKind == ITEM_CMD_BID_MAX_MANUAL;

    // Being outbid ends the commit like a success, as the bid was dealt with. A manual bid is
    // followed by a refresh to show the new state; an automatic one returns to the normal run,
    // where a further bid can be decided.
    if (code == BID_RESULT_SUCCESS || code == BID_RESULT_OUTBID) {
        if (manual)
            PostThreadCommand(ITEM_CMD_REFRESH, 0);
        else
            PushFrontThreadCommand(THREAD_CMD_RUN, 0);
        EndCommit();
        return code;
    }
    // A "Buying Reminder" costs no attempt; its retry carries the reminder's id.
    if (code == BID_RESULT_BUYING_REMINDER && m_reminderStreak < kReminderLimit) {
        ++m_reminderStreak;
        PushFrontThreadCommand(m_bidKind, 0);
        return code;
    }
    // Some answers cannot change by asking again and end the commit at once. The others get the
    // first try and kRetries repeats, as the counter starts at 0 and is raised only below.
    const bool final = IsFinalCommitAnswer(code) || m_commitAttempts >= kRetries;
    if (final) {
        // Resets the counters before the next command is queued, so that a new round starts with
        // its full number of attempts.
        EndCommit();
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
    // A new attempt gets its own allowance of reminders.
    m_reminderStreak = 0;
    // Commands pushed to the front run in reverse order of pushing: the bid goes in first and the
    // refresh after it, so the refresh runs first.
    PushFrontThreadCommand(m_bidKind, 0);
    // Already the high bidder, or too low: read the page again first, then decide and bid.
    if (code == BID_RESULT_HIGH_BIDDER || code == BID_RESULT_TOO_LOW) PushFrontThreadCommand(ITEM_CMD_REFRESH, 0);
    return code;
}

// --- Answer classifier -------------------------------------------------------------------------------

BidAnswerClass CEbayItemThread::ClassifyBidAnswer(std::string_view page, bool incrementalBidding,
                                                  const std::function<bool()>& timeLeftShowsEnded) {
    // Starts as success with no flags to change. The tests form one chain and the first match
    // wins, so a page with several markers gets the code of the earliest test. The method changes
    // nothing on the auction itself, apart from what the callback does; ClassifyBidError applies
    // the result.
    BidAnswerClass c;
    auto set = [&c](int code, const char* logLine, std::string text) {
        c.code = code;
        c.logLine = logLine;
        c.errorText = std::move(text);
    };
    // Tested first, since a sign-in page says nothing about the bid.
    if (IsSignInPage(page)) {
        set(BID_RESULT_NOT_SIGNED_IN, "ERROR: Not logged in!", "Not signed in");
        c.signInForce = true;
    } else if (Contains(page, "AcceptBid_Outbid")) {
        set(BID_RESULT_OUTBID, "ERROR: Client was outbid", "You were outbid");
    } else if (Contains(page, "MakeBidErrorAuctionEnded") || (timeLeftShowsEnded && timeLeftShowsEnded())) {
        // Reached through the page's own marker or, when that is absent, through the callback. The
        // callback may be empty and is not called when the marker was found.
        std::string text = kEndedText;
        if (incrementalBidding) text += kIncrementalWarning;
        set(BID_RESULT_AUCTION_ENDED, "ERROR: Auction has ended while placing the bid", std::move(text));
        c.setFlags = ITEM_FLAG_ENDED;
        // Clearing this flag ends automatic bidding, as ShouldBidCents requires it. The
        // blocked-buyer answers below clear it too, because another bid would meet the same
        // refusal.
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
        // This branch's marker ends with a quotation mark, so that it does not match the longer
        // marker of the next branch, which begins with the same name.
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
    // Success here means only that no known error marker was found; ParseCommitAnswer still asks
    // for the success text.
    return c;
}

int CEbayItemThread::ClassifyBidError(std::string& error) {
    const std::string page = GetResponseText();
    const bool incremental = theSettings.GetInt(Setting::IncrementalBidding) != 0;
    // The page's remaining time is parsed inside the callback, so that work is done only when
    // neither an earlier test nor the ended marker has settled the answer.
    const BidAnswerClass c = ClassifyBidAnswer(page, incremental, [this, &page] {
        // A scratch text: a failed parse here must not become the answer's error text.
        std::string scratch;
        return ParseTimeLeft(page, scratch, true) && IsEnded();
    });
    // Leaves error untouched on success, as BidAnswerClass promises.
    if (c.code == BID_RESULT_SUCCESS) return c.code;
    m_log->Log("%s", c.logLine.c_str());
    if (c.code == BID_RESULT_AUCTION_ENDED && incremental) m_log->Log("The client was using Incremental Bidding");
    error = c.errorText;
    if (c.setFlags != 0 || c.clearFlags != 0) UpdateFlags(c.setFlags, c.clearFlags);
    // Posted and not sent, so the worker goes on without waiting for the sign-in to be started.
    if (c.signInForce) PostOwnerMessage(UWM_SIGNIN_FORCE);
    return c.code;
}
