// CQuillbeamDlg: the sign-in state and its button, won and lost with their sounds, and the event
// notices of the workers, the sign-in thread and the log upload.
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QToolButton>

#include <cstdio>

#include "Quillbeam/engine/auction/EbayItemThread.h"
#include "Quillbeam/engine/settings/Settings.h"
#include "Quillbeam/engine/settings/SettingsCatalogue.h"
#include "Quillbeam/engine/signin/SigninThread.h"
#include "Quillbeam/engine/site/EbayInfo.h"
#include "Quillbeam/engine/site/MakerServer.h"
#include "Quillbeam/engine/text/Markup.h"
#include "Quillbeam/engine/text/TextFormat.h"
#include "Quillbeam/ui/grid/EbayItemGrid.h"
#include "Quillbeam/ui/main/QuillbeamDlg.h"
#include "Quillbeam/ui/notify/QuillbeamBalloon.h"
#include "platform/core/Clock.h"

namespace {

// Reads the time through the platform clock, cut to whole seconds. OnReminder compares two such
// values, so the zero point doesn't matter there, only the difference.
int64_t NowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(platform::GetClock().Now().time_since_epoch()).count();
}

// The text goes into the link as it is, without escaping. That suits the fixed phrases passed in
// this file; text from outside would need EscapeMarkup first.
std::string SupportLink(const char* text) {
    return std::string("<a href = \"") + CQuillbeamDlg::SupportPageAddress() + "\">" + text + "</a>";
}

// The auction table, long form; most notices go on below it after a line break.
std::string ItemTable(const CEbayItemThread& item, bool lineBreakAfter = true) {
    // The number is escaped here, while the title comes from GetEscapedTitle already escaped.
    // Escaping it a second time would show the entities themselves in the balloon. Won and lost
    // notices pass false for the break because the table is the last thing in them.
    return "<table><tr><td>Number:</td><td><font color=blue><b>" + EscapeMarkup(item.GetItemNumber()) +
           "</b></font></td></tr><tr><td>Name:</td><td><font color=blue><b>" + item.GetEscapedTitle() +
           "</b></font></td></tr></table>" + (lineBreakAfter ? "<br>" : "");
}

// Shared ending of the bid error and parse error notices. It closes with the support link, so a
// caller puts it last and adds nothing after it.
std::string UploadAdvice() {
    return "Please upload the auction's log file to the developer. Right-click the auction and<br>"
           "choose <i>Upload Log to Developer</i>. Click " +
           SupportLink("here to contact support");
}

}  // namespace

// Callable without a window, which is how the free function SupportLink uses it.
std::string CQuillbeamDlg::SupportPageAddress() { return GetSupportPageUrl(); }

std::string CQuillbeamDlg::DownloadPageAddress() { return GetDownloadPageUrl(); }

// --- Where notices point --------------------------------------------------------------------

QPoint CQuillbeamDlg::WidgetCentre(const QWidget* widget) const {
    // A null widget stands for the window itself, so callers may pass a button or grid pointer
    // that isn't set yet. The result is in screen coordinates, as the balloon is placed on the
    // screen and not inside the window.
    if (!widget) widget = this;
    return widget->mapToGlobal(widget->rect().center());
}

QPoint CQuillbeamDlg::ItemPoint(const CEbayItemThread& item, int column) const {
    // The auction's cell in the grid; without a row (or while the window is hidden), the grid's
    // centre (the balloon then points at the tray icon anyway).
    const int row = m_grid ? m_grid->FindRowOf(&item) : -1;
    // A row below 1 gives no cell position and drops through to the centre of the grid area.
    if (row > 0) {
        const QPoint at = m_grid->GetCellScreenCenter(row, column);
        // A null point is exactly (0, 0), which is taken as "no position for this cell", so the
        // fallback below is used in place of the screen's corner.
        if (!at.isNull()) return at;
    }
    return WidgetCentre(m_gridArea);
}

// Common path for the notices about one auction: finds the point of the given grid column in the
// auction's row and passes everything else on to the balloon unchanged. Returns what Notify
// returns, or 0 when there is no balloon yet.
int CQuillbeamDlg::NotifyAtItem(const std::string& title, const std::string& text, int type,
                                const CEbayItemThread& item, int column, CBalloonLogList* log, bool quiet) {
    if (!m_balloon) return 0;
    const QPoint at = ItemPoint(item, column);
    return m_balloon->Notify(title, text, type, at.x(), at.y(), log, quiet);
}

// --- Sign-in state --------------------------------------------------------------------------

void CQuillbeamDlg::SetSigninButton(bool signedIn) {
    // Changes only the look of the button. The kept state m_bSignedIn and whether the button is
    // enabled are left to the callers.
    m_btnSignIn->setText(signedIn ? QStringLiteral("Sign Out") : QStringLiteral("Sign In"));
    m_btnSignIn->setIcon(style()->standardIcon(signedIn ? QStyle::SP_DialogNoButton : QStyle::SP_DialogYesButton));
}

// Asks the sign-in thread for the opposite of the present state. The work is done on that thread,
// so nothing is known yet when this returns; the outcome comes back through OnSigninState or
// OnSigninFailed.
void CQuillbeamDlg::OnSigninButton() {
    if (!m_btnSignIn || !m_pSigninThread) return;
    // By the state the window keeps, never by the button's text (a desktop may add an accelerator
    // to it).
    if (!m_bSignedIn) {
        // Signed out, a click posts a login check, not SIGNIN_CMD_SIGNIN; that command is posted
        // by OnSigninForce.
        m_pSigninThread->PostThreadCommand(SIGNIN_CMD_CHECK_LOGIN, 0);
    } else {
        m_pSigninThread->PostThreadCommand(SIGNIN_CMD_SIGNOUT, 0);
    }
    // Stays disabled while the command is under way, so that a second click can't post another
    // one. OnSigninState, OnSigninFailed and OnNotLoggedIn enable it again; a new outcome of the
    // command must do the same or the button stays dead.
    m_btnSignIn->setEnabled(false);
}

// The one place in this file that writes m_bSignedIn, which OnSigninButton and OnSignOut read to
// choose their command. My eBay and Refresh All follow the state, while the sign-in button is
// enabled either way, since it is needed to change the state in both directions.
intptr_t CQuillbeamDlg::OnSigninState(bool signedIn) {
    m_bSignedIn = signedIn;
    m_btnMyEbay->setEnabled(signedIn);
    m_btnRefreshAll->setEnabled(signedIn);
    SetSigninButton(signedIn);
    m_btnSignIn->setEnabled(true);
    return 0;
}

// Adult sign-in is a state of its own: it is only recorded and changes no button.
intptr_t CQuillbeamDlg::OnAdultSigninState(bool signedIn) {
    m_bAdultSignedIn = signedIn;
    return 0;
}

intptr_t CQuillbeamDlg::OnSigninForce() {
    // A session that is already busy gets no further command, so repeated requests from several
    // auctions don't pile up in the thread's queue. The request is dropped, not kept for later.
    if (m_pSigninThread && !m_pSigninThread->IsSessionBusy()) m_pSigninThread->PostThreadCommand(SIGNIN_CMD_SIGNIN, 0);
    return 0;
}

intptr_t CQuillbeamDlg::OnAdultSigninForce() {
    // Same rule as OnSigninForce, but with the separate busy flag of the adult sign-in: an
    // ordinary sign-in under way is not what this test asks about.
    if (m_pSigninThread && !m_pSigninThread->IsAdultSigninBusy())
        m_pSigninThread->PostThreadCommand(SIGNIN_CMD_ADULT_SIGNIN, 0);
    return 0;
}

// Posted without a busy test, unlike the two forced sign-ins above.
intptr_t CQuillbeamDlg::OnCheckLogin() {
    if (m_pSigninThread) m_pSigninThread->PostThreadCommand(SIGNIN_CMD_CHECK_LOGIN, 0);
    return 0;
}

intptr_t CQuillbeamDlg::OnSignOut() {
    // When already signed out there is nothing to end, so no command is posted.
    if (m_bSignedIn && m_pSigninThread) m_pSigninThread->PostThreadCommand(SIGNIN_CMD_SIGNOUT, 0);
    return 0;
}

intptr_t CQuillbeamDlg::OnSignedIn() {
    // Works from the root group, so the whole auction list is covered; without a root there is no
    // list and nothing to reset.
    if (CGroup* root = m_auctionList.GetRoot()) root->ResetAllBidParams();
    return 0;
}

// Builds the notice in two parts: the kind picks the title and the first sentence, and the server,
// reason and advice follow for every kind. The title goes back through the reference parameter,
// the text as the return value.
std::string CQuillbeamDlg::SignInFailureText(uintptr_t kind, const std::string& reason, std::string& title) const {
    std::string first;
    switch (kind) {
        case SIGNIN_FAILED_SIGNIN:
            title = "ERROR: Login Failed";
            first = "Login failed while trying to login to the following site:<br><br>";
            break;
        case SIGNIN_FAILED_STATUS_CHECK:
            title = "ERROR: Login Status Check Failed";
            first = "Failed to check login status on the following site:<br><br>";
            break;
        case SIGNIN_FAILED_SIGNOUT:
            title = "ERROR: Logout Failed";
            first = "Failed to log out of the following site:<br><br>";
            break;
        // An unknown kind clears the title, so that nothing the caller had in it is left. The text
        // then starts directly with the server's address.
        default: title.clear(); break;
    }
    // The address comes from the site information and is placed in markup, hence the escaping.
    const std::string server = EscapeMarkup(EbayInfoGetValue("URL", ""));
    return first + "<font color=blue><b>" + server + "</b></font> - " + "<font color=red><i>" + reason +
           "</i></font><br><br>" + "Please check your network connection, your login settings and try again.<br>" +
           "Click " + SupportLink("here to contact support") + ", if you feel something is not right.";
}

// Handles failed sign-ins, status checks and sign-outs alike. The notice points at the messages
// button in the status bar and is given the system log, as no single auction is concerned.
intptr_t CQuillbeamDlg::OnSigninFailed(uintptr_t kind, const std::string& reason) {
    std::fputs("login failed... \n", stderr);
    std::string title;
    const std::string text = SignInFailureText(kind, reason, title);
    const QPoint at = WidgetCentre(m_pMessagesButton);
    if (m_balloon) m_balloon->Notify(title, text, CBalloonLog::kTypeError, at.x(), at.y(), &m_systemLog, false);
    // Undoes the disabling done by OnSigninButton, so the user can try again after the failure.
    m_btnSignIn->setEnabled(true);
    SetSigninButton(false);
    return 0;
}

// --- Won and lost ---------------------------------------------------------------------------

intptr_t CQuillbeamDlg::OnItemWon(CEbayItemThread& item) {
    // The last argument asks for the sound only when UseSounds is exactly 1; see PlaySoundSetting
    // for the other values.
    PlaySoundSetting(Setting::UseSoundWon, Setting::SoundFileWin, true);
    const std::string text = "You have <i>WON</i> the following item:<br><br>" + ItemTable(item, false);
    NotifyAtItem("Quillbeam - eBay Item Won", text, CBalloonLog::kTypeSuccess, item, 2, &item.GetMessageLog(), false);
    // Runs only when a screenshot folder is set. The shot is taken a second later from the event
    // loop, after this handler has returned; with the window as the timer's context, it is dropped
    // if the window is destroyed first.
    if (!m_screenshotFolder.empty()) QTimer::singleShot(1000, this, [this] { SaveScreenshot("main-won.png"); });
    return 0;
}

// Mirrors OnItemWon with the loss sound and the error type. It also passes quiet as true, where
// the won notice passes false.
intptr_t CQuillbeamDlg::OnItemLost(CEbayItemThread& item) {
    PlaySoundSetting(Setting::UseSoundLost, Setting::SoundFileLoss, true);
    const std::string text = "You have <i>LOST</i> the following item:<br><br>" + ItemTable(item, false);
    NotifyAtItem("Quillbeam - eBay Item Lost", text, CBalloonLog::kTypeError, item, 2, &item.GetMessageLog(), true);
    return 0;
}

// --- Event notices --------------------------------------------------------------------------

intptr_t CQuillbeamDlg::OnAdultItem(CEbayItemThread& item) {
    // Only informs the user: the adult sign-in itself is requested through OnAdultSigninForce. The
    // null log differs from the won and lost notices, which pass the auction's own message log.
    NotifyAtItem("Important",
                 "This item belongs to <i>adult category</i>. Quillbeam will attempt to proceed with Adult "
                 "Login.<br><br>If it fails, you may need to use your browser to log in to eBay site and verify your "
                 "age first,<br>before being able to use the auction with Quillbeam.",
                 CBalloonLog::kTypeNotice, item, 2, nullptr, false);
    return 0;
}

intptr_t CQuillbeamDlg::OnReminder(int kind, CEbayItemThread& item) {
    // Both settings must be on: the general one for reminders and the one for the maximum bid,
    // which here also governs the quantity reminder.
    if (theSettings.GetInt(Setting::UseReminders) == 0 || theSettings.GetInt(Setting::UseReminderMaxBid) == 0) return 0;
    const int64_t now = NowSeconds();
    // One time is shared by all auctions and all kinds, so a burst of reminders shows only its
    // first. After one at second 100, those up to 115 are dropped and 116 is the first to pass.
    // Dropped reminders are not queued.
    if (now - m_lastReminderTime <= 15) return 0;
    std::string text;
    switch (kind) {
        case 0:
            text =
                "Please don't forget to specify the maximum bid for this auction.<br>Double click the <b>Max Bid</b> "
                "field and enter your maximum bid.<br><br>";
            break;
        case 1:
            text =
                "Please don't forget to specify the number of items you would like to bid for (Max Quantity) for "
                "this auction.<br>Double click the <b>Max QTY</b> field and enter your maximum quantity.<br><br>";
            break;
        default:
            text =
                "The Maximum Bid specified for the auction is <i>less than the next possible bid</i>!<br>Please "
                "update your Maximum Bid or you'll lose the auction!<br><br>";
            break;
    }
    text += item.GetSummaryHtml();
    // Points at the field the user has to fill in: column 11 for the quantity (kind 1), column 10
    // for the maximum bid in the other kinds.
    NotifyAtItem("REMINDER", text, CBalloonLog::kTypeNotice, item, kind == 1 ? 11 : 10, nullptr, false);
    // Set only when a reminder gets this far. Setting it before the test above would push the
    // pause forward with each dropped reminder, and a steady stream would never show again.
    m_lastReminderTime = now;
    return 0;
}

// Reminds of unread entries in one of two logs: 0 for which means the given auction's own log, any
// other value the system log, where item is not used.
intptr_t CQuillbeamDlg::OnNewMessages(int which, CEbayItemThread* item) {
    if (theSettings.GetInt(Setting::UseReminders) == 0 || theSettings.GetInt(Setting::UseReminderImportantMessage) == 0)
        return 0;
    // Must come before the log is chosen, because the next line dereferences item when which is 0.
    if (which == 0 && !item) return 0;
    CBalloonLogList& log = which == 0 ? item->GetMessageLog() : m_systemLog;
    const int n = log.GetUnreadCount();
    // Verb and plural ending follow the count together: 1 gives "There is 1 New Important
    // Message", 3 gives "There are 3 New Important Messages".
    const char* verb = n == 1 ? "is" : "are";
    const char* plural = n == 1 ? "" : "s";
    std::string text;
    QPoint at;
    if (which == 0) {
        text = StringPrintf("There %s <i><b>%d New</b> Important Message%s</i> for the following item:<br><br>", verb,
                            n, plural) +
               ItemTable(*item) +
               StringPrintf(
                   "Click the flashing <ilst index = \"%d\"> icon to see the log of new messages for the "
                   "item.<br>",
                   13);
        at = ItemPoint(*item, 2);
    } else {
        text = StringPrintf("There %s <i><b>%d New</b> Important System Message%s</i>.<br><br>", verb, n, plural) +
               StringPrintf(
                   "Click the <ilst index = \"%d\"> icon in the program's status bar to see the log of "
                   "messages for the item.",
                   13);
        at = WidgetCentre(m_pMessagesButton);
    }
    // No log is passed with the notice itself, as it is only a reminder of entries that are
    // already in one.
    m_balloon->Notify(which == 0 ? "REMINDER: New Messages" : "REMINDER: New System Messages", text,
                      CBalloonLog::kTypeNotice, at.x(), at.y(), nullptr, false);
    // The balloon's close link marks this log read.
    m_balloon->SetLinkLog(&log);
    return 0;
}

// Takes the version and, after the first "<br>", optional further text. Only the part before the
// break is set in bold.
intptr_t CQuillbeamDlg::OnNewVersion(const std::string& versionText) {
    std::string version = versionText;
    std::string rest;
    // The second part keeps its leading "<br>". For example "5.0<br>Faster" gives the version
    // "5.0" and the rest "<br>Faster", which after the fixed break in the text leaves an empty
    // line between them. Without a break the whole text is the version and the rest stays empty.
    if (const auto br = versionText.find("<br>"); br != std::string::npos) {
        version = versionText.substr(0, br);
        rest = versionText.substr(br);
    }
    const std::string link = std::string("<a href = \"") + DownloadPageAddress() + "\">Click Here</a>";
    const std::string text = "New version of Quillbeam is available to download: <b>" + version + "</b><br>" + rest +
                             "<br><br>" + "To get the new version, " + link + "<br>";
    const QPoint at = WidgetCentre(m_pMessagesButton);
    m_balloon->Notify("NEW VERSION AVAILABLE", text, CBalloonLog::kTypeNotice, at.x(), at.y(), &m_systemLog, false);
    return 0;
}

// Passes no log, unlike the bid and parse errors below, which hand over the auction's message log.
intptr_t CQuillbeamDlg::OnAuctionOver(CEbayItemThread& item) {
    NotifyAtItem("AUCTION IS OVER",
                 "The auction you attempted to place a bid for is <i>over</i>:<br><br>" + ItemTable(item) + "Click " +
                     SupportLink("here to contact support") + " if this is incorrect.",
                 CBalloonLog::kTypeError, item, 2, nullptr, false);
    return 0;
}

intptr_t CQuillbeamDlg::OnHighBidder(CEbayItemThread& item) {
    // Same layout as the notice for an auction that is over: the auction's table, then the support
    // link. The table brings its own line break, so "Click" starts on a new line.
    NotifyAtItem("YOU ARE THE HIGH BIDDER",
                 "You are already the current <i>high bidder</i> for this auction:<br><br>" + ItemTable(item) +
                     "Click " + SupportLink("here to contact support") + " if this is incorrect.",
                 CBalloonLog::kTypeError, item, 2, nullptr, false);
    return 0;
}

intptr_t CQuillbeamDlg::OnBidSubmissionError(const ItemErrorNotice& notice) {
    // The notice may come without an auction. Everything below needs one for the table, the
    // position and the log, so such a notice is dropped.
    if (!notice.item) return 0;
    // The marker is replaced in the template once, so that a "###" inside the reason or the
    // title stays as it is.
    const std::string head =
        "An error was encountered while placing a bid for the following item:<br><br>" + ItemTable(*notice.item);
    const std::string text = head + "The following error was reported: <br><font color=red>" + notice.reason +
                             "</font><br><br>" + UploadAdvice();
    NotifyAtItem("BID SUBMISSION ERROR", text, CBalloonLog::kTypeError, *notice.item, 2, &notice.item->GetMessageLog(),
                 false);
    return 0;
}

intptr_t CQuillbeamDlg::OnParseError(const ItemErrorNotice& notice) {
    // Same precondition as in OnBidSubmissionError: without an auction there is nothing to point
    // at or to log to.
    if (!notice.item) return 0;
    const std::string text = "Unable to parse the information for the following item after 3 tries:<br><br>" +
                             ItemTable(*notice.item) + "<i><font color=red>" + notice.reason + "</font></i><br><br>" +
                             "It is possible that the problem is caused by a recent change on eBay site.<br><br>" +
                             UploadAdvice();
    NotifyAtItem("PARSE ERROR", text, CBalloonLog::kTypeError, *notice.item, 2, &notice.item->GetMessageLog(), false);
    return 0;
}

// Gets the auction's number and not a pointer, so the auction is looked up afresh. If it is no
// longer in the list, the notice is dropped without a message.
intptr_t CQuillbeamDlg::OnLogUploaded(const std::string& itemNumber) {
    CGroup* root = m_auctionList.GetRoot();
    CEbayItemThread* item = root ? root->FindItem(itemNumber, true) : nullptr;
    if (!item) return 0;
    // The balloon points at the auction, but the notice is given the system log and not the
    // auction's own.
    NotifyAtItem("NOTICE",
                 "The auction log with your description were successfully uploaded to the developer.<br>"
                 "The problem will be addressed promptly.<br><br>If you have any questions, click " +
                     SupportLink("this link") + " to contact support directly.",
                 CBalloonLog::kTypeSuccess, *item, 2, &m_systemLog, false);
    return 0;
}

intptr_t CQuillbeamDlg::OnNotLoggedIn() {
    const std::string server = EscapeMarkup(EbayInfoGetValue("URL", ""));
    const std::string text = "Quillbeam is not currently logged in to:<br><br><font color=blue><b>" + server +
                             "</b></font><br><br>Please check your network connection, your login settings and try "
                             "again.<br>Click " +
                             SupportLink("here to contact support") + ", if you feel something is not right.";
    // Points at the My eBay button, the one that is switched off below.
    const QPoint at = WidgetCentre(m_btnMyEbay);
    m_balloon->Notify("NOT LOGGED IN", text, CBalloonLog::kTypeError, at.x(), at.y(), nullptr, false);
    // My eBay stays off until OnSigninState reports a signed-in state. The sign-in button is
    // enabled at the same time, so that the user has a way to get there.
    m_btnMyEbay->setEnabled(false);
    m_btnSignIn->setEnabled(true);
    return 0;
}
