// CEbayItemThread's Buy It Now: the purchase form and the purchase, confirmed by the user through
// the owner while the worker waits. Worker thread.
#include <string>

#include "Quillbeam/engine/auction/EbayItemThread.h"
#include "Quillbeam/engine/auction/EbayItemWorker.h"
#include "Quillbeam/engine/site/EbayInfo.h"
#include "Quillbeam/engine/site/HtmlForm.h"
#include "Quillbeam/engine/site/RegEx.h"
#include "Quillbeam/engine/text/Markup.h"
#include "Quillbeam/engine/text/TextFormat.h"

using namespace qb::item_worker;

namespace {

// Ends the report of a purchase that failed after an attempt whose outcome is unknown.
constexpr const char* kOutcomeUnknownNote =
    "<br>An earlier attempt's outcome is unknown: it may have bought the item. Check the item's page before you "
    "buy it again.";

}  // namespace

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
    m_buy.sent = false;
    m_buy.asksAgain = false;
    SetActivityStatus(ITEM_STATUS_BUYING_NOW);
    // After an answer that was lost or not recognised, the page read since decides.
    if (m_buy.outcomeUnknown && m_buy.pageRead && (m_pageShowsBuyer || (IsEnded() && IsWinning()))) {
        m_log->Log("The item page shows the user as its buyer: the purchase went through");
        if (!m_wonTold) {
            m_wonTold = true;
            SendItemMessage(UWM_ITEM_WON);
        }
        EndPurchase();
        PushFrontThreadCommand(THREAD_CMD_RUN, 0);
        return 1;
    }
    if (!m_buy.failure.empty()) {
        const std::string reason = m_buy.failure + kOutcomeUnknownNote;
        EndPurchase();
        PushFrontThreadCommand(THREAD_CMD_RUN, 0);
        SendErrorNotice(UWM_BID_SUBMISSION_ERROR, 1, reason);
        return 1;
    }
    if (IsEnded()) {
        EndPurchase();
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
    std::string text;
    if (m_buy.outcomeUnknown)
        text = std::string(
                   "<font color=red><b>The outcome of the first attempt to buy this item is unknown:</b> "
                   "eBay's answer to it was lost or not recognised, and it may have gone through. ") +
               (m_buy.pageRead ? "The item page does not show you as its buyer."
                               : "The item page could not be read to find out.") +
               " Buying again may buy a second one.</font><br><br>";
    text += StringPrintf("%s<br><br>Are you sure you want to buy this item now at <b>%s%s</b>?",
                         GetSummaryHtml().c_str(), EscapeMarkup(GetCurrency()).c_str(), priceText.c_str());
    IEngineOwner* owner = GetOwner();
    // Shown on the interface's thread; this worker waits for the answer.
    const int32_t answer =
        owner ? owner->ShowMessageBox(text, "Warning", MB_YESNO | MB_ICONEXCLAMATION | MB_NOBEEP) : 0;
    if (answer != IDYES) {
        EndPurchase();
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
    // From here on the site may receive the purchase, whatever becomes of its answer.
    m_buy.sent = true;
    return BeginRequest(url, "", error);
}

int CEbayItemThread::ParseBuyItNowResult(std::string& error) {
    const int code = ParseCommitAnswer(error);
    if (code == BID_RESULT_SUCCESS) m_log->Log("<--- BuyItNowEnd: Success --->");
    return code;
}

int CEbayItemThread::OnBuyItNowDone(std::string& error) {
    const int code = m_done ? ParseBuyItNowResult(error) : BID_RESULT_TRANSFER_FAILED;
    if (code == BID_RESULT_SUCCESS || code == BID_RESULT_HIGH_BIDDER) {
        // Bought (or the site says the item is the user's already): the page shows the new state.
        PostThreadCommand(ITEM_CMD_REFRESH, 0);
        EndPurchase();
        return code;
    }
    // A "Buying Reminder" costs no attempt; its retry carries the reminder's id (and asks again).
    if (code == BID_RESULT_BUYING_REMINDER && m_reminderStreak < kReminderLimit) {
        ++m_reminderStreak;
        PushFrontThreadCommand(ITEM_CMD_BUY_IT_NOW, 0);
        return code;
    }
    const bool final = IsFinalCommitAnswer(code) || m_buy.attempts >= kRetries;
    // The request went out and no answer says what became of it: the purchase may have been made.
    const bool unknown = m_done ? code == BID_RESULT_UNKNOWN_ERROR : m_buy.sent;
    if (unknown) {
        m_log->Log("The outcome of the purchase is unknown; the item page is read before anything else");
        m_buy.outcomeUnknown = true;
        m_buy.pageRead = false;
        m_buy.asksAgain = true;
        if (final) m_buy.failure = error;
    }
    if (final && !unknown) {
        const std::string reason = m_buy.outcomeUnknown ? error + kOutcomeUnknownNote : error;
        EndPurchase();
        PushFrontThreadCommand(THREAD_CMD_RUN, 0);
        SendErrorNotice(UWM_BID_SUBMISSION_ERROR, 1, reason);
        return code;
    }
    if (!final) {
        ++m_buy.attempts;
        m_reminderStreak = 0;
    }
    PushFrontThreadCommand(ITEM_CMD_BUY_IT_NOW, 0);
    // (In front of the purchase: the refresh runs first.)
    if (unknown) PushFrontThreadCommand(ITEM_CMD_REFRESH, 0);
    return code;
}

void CEbayItemThread::EndPurchase() {
    EndCommit();
    m_buy = {};
}

void CEbayItemThread::EndPurchaseAfterException(const std::string& what) {
    // The item page's reading (or a fetch chained to it) threw while the Buy It Now command waited
    // behind it: that command asks, saying that the earlier attempt's outcome is unknown.
    if (m_buy.asksAgain) {
        m_log->Log("The purchase whose outcome is unknown is kept for its question");
        return;
    }
    // A commit went out and its answer was not read, or the question after such a one threw.
    const bool mayHaveBought = m_buy.sent || m_buy.outcomeUnknown;
    EndPurchase();
    if (mayHaveBought)
        SendErrorNotice(UWM_BID_SUBMISSION_ERROR, 1,
                        "The purchase was stopped by an error (" + EscapeMarkup(what) + ")" + kOutcomeUnknownNote);
}
