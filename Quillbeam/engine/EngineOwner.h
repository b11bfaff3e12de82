// What the engine needs of its owner, the main dialog, and the numbered messages that reach it.
//
// The engine never touches a window. A worker asks its owner questions (signed in? sign-in
// busy?) and reports through numbered messages: a *sent* message blocks the worker until the
// interface's thread has run the handler and returns the handler's result; a *posted* one is
// queued and returns at once. Confirmations and dialogs that need the user (ShowMessageBox,
// ShowAntiBotDialog) are asked the same way as a sent message.
//
// Shutdown: a worker may be inside SendMessage, ShowMessageBox or ShowAntiBotDialog when the
// interface stops it. The interface therefore keeps serving those calls while it waits for
// workers (CThread's wait pump), and once it is shutting down answers them at once with 0
// without running a handler, so that no stop can deadlock on a worker that waits for the
// interface. A worker left running after its stop bound keeps its owner alive; once the interface
// is gone that owner is closed: every call answers 0 (the questions "no") and runs nothing.
//
// What the auction worker sends and posts:
//   sent, lParam the auction (CEbayItemThread*): UWM_ITEM_WON, UWM_ITEM_LOST, UWM_REMINDER
//     (wParam 0, 1 or 2), UWM_AUCTION_OVER, UWM_HIGH_BIDDER, UWM_ADULT_ITEM, UWM_NEW_MESSAGES
//     (wParam 0);
//   sent, lParam an ItemErrorNotice: UWM_PARSE_ERROR (wParam 0), UWM_BID_SUBMISSION_ERROR
//     (wParam 1);
//   posted to the dialog, no parameters: UWM_SIGNIN_FORCE, UWM_ADULT_SIGNIN_FORCE;
//   posted to the grid, lParam the auction's id: UWM_GRID_ITEM_CHANGED, UWM_GRID_SHIPPING_CHANGED.
//
// What the sign-in thread sends and posts (CSigninThread):
//   sent, lParam a zero-terminated text: UWM_ACTIVITY_BEGIN (wParam 0; the result is the
//     activity's id), UWM_ACTIVITY_END (wParam that id; the result text, may be empty),
//     UWM_SIGNIN_FAILED (wParam one of SIGNIN_FAILED_*; the failure text, markup-safe);
//   sent, no parameters but wParam: UWM_SIGNED_IN (0), UWM_SIGNIN_STATE (1 signed in, 0 not),
//     UWM_ADULT_SIGNIN_STATE (1 the adult sign-in succeeded, 0 not);
//   the anti-bot dialog through ShowAntiBotDialog;
//   the update check: UWM_NEW_VERSION (sent, wParam 0, lParam the newer version as a
//     zero-terminated text, markup-safe: escaped, as it comes from outside);
//   the My eBay import: UWM_ADD_MYEBAY_GROUP (sent, lParam the group's name as a
//     zero-terminated text, "Items " + the list's label: the owner makes "My eBay Auctions" under "Root"
//     and the group under it), UWM_IMPORT_ITEM (sent, lParam an ImportedItemInfo; the owner files
//     the number unless it is on the list already and answers non-zero when it filed it),
//     UWM_NOT_LOGGED_IN (posted, no parameters: a list page showed the user signed out).
//
// What the log upload thread (CUploadThread) sends and posts: UWM_UPLOAD_PROGRESS and WM_CLOSE
// (posted to its progress dialog) and UWM_LOG_UPLOADED (sent to the main dialog, lParam the
// item number as a zero-terminated text); see upload/UploadThread.h.
//
// The auction worker's Buy It Now asks ShowMessageBox for the confirmation ("Warning", MB_YESNO |
// MB_ICONEXCLAMATION | MB_NOBEEP) while it waits, and reports like the bid commit.
//
// Parameters: a sent message may carry in lParam a pointer to a text or a record on the
// sender's stack (ItemErrorNotice, ImportedItemInfo, a zero-terminated text), or to the
// auction; such a pointer is valid only while the handler runs, and a handler that keeps
// anything copies it. A posted message never carries a pointer: it carries nothing, a flag, or
// an auction's id (CEbayItemThread::GetAuctionId), which the receiver looks up and ignores when
// the auction is gone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class CEbayItemThread;

inline constexpr uint32_t WM_USER = 0x0400;
inline constexpr uint32_t WM_APP = 0x8000;

// Messages to the main dialog.
inline constexpr uint32_t UWM_SIGNED_IN = WM_APP + 0x01;
inline constexpr uint32_t UWM_SIGNIN_FAILED = WM_APP + 0x02;
inline constexpr uint32_t UWM_ACTIVITY_BEGIN = WM_APP + 0x04;
inline constexpr uint32_t UWM_ACTIVITY_END = WM_APP + 0x05;
inline constexpr uint32_t UWM_COUNTDOWN_START = WM_APP + 0x06;
inline constexpr uint32_t UWM_COUNTDOWN_STOP = WM_APP + 0x07;
inline constexpr uint32_t UWM_BALLOON_LINK = WM_APP + 0x08;
inline constexpr uint32_t UWM_TRAY_NOTIFY = WM_APP + 0x0b;
inline constexpr uint32_t UWM_SHOW_SETTINGS = WM_APP + 0x0c;
inline constexpr uint32_t UWM_ITEM_LOST = WM_APP + 0x0d;
inline constexpr uint32_t UWM_ITEM_WON = WM_APP + 0x0e;
inline constexpr uint32_t UWM_SIGNIN_FORCE = WM_APP + 0x0f;
inline constexpr uint32_t UWM_REFRESH_ITEM = WM_APP + 0x10;
inline constexpr uint32_t UWM_REMOVE_ITEM = WM_APP + 0x11;
inline constexpr uint32_t UWM_BID_NOW = WM_APP + 0x12;
inline constexpr uint32_t UWM_IMPORT_ITEM = WM_APP + 0x13;
inline constexpr uint32_t UWM_ADD_BROWSER_ITEM = WM_APP + 0x14;
inline constexpr uint32_t UWM_REMINDER = WM_APP + 0x15;
inline constexpr uint32_t UWM_AUCTION_OVER = WM_APP + 0x16;
inline constexpr uint32_t UWM_HIGH_BIDDER = WM_APP + 0x17;
inline constexpr uint32_t UWM_NOT_LOGGED_IN = WM_APP + 0x19;
inline constexpr uint32_t UWM_BID_SUBMISSION_ERROR = WM_APP + 0x1c;
inline constexpr uint32_t UWM_NEW_MESSAGES = WM_APP + 0x1e;
inline constexpr uint32_t UWM_NEW_VERSION = WM_APP + 0x1f;
inline constexpr uint32_t UWM_LOG_UPLOADED = WM_APP + 0x23;
inline constexpr uint32_t UWM_CHECK_LOGIN = WM_APP + 0x24;
inline constexpr uint32_t UWM_SIGN_OUT = WM_APP + 0x25;
inline constexpr uint32_t UWM_SIGNIN_STATE = WM_APP + 0x26;
inline constexpr uint32_t UWM_PARSE_ERROR = WM_APP + 0x27;
inline constexpr uint32_t UWM_BUY_IT_NOW = WM_APP + 0x28;
inline constexpr uint32_t UWM_ADULT_SIGNIN_FORCE = WM_APP + 0x29;
inline constexpr uint32_t UWM_ADULT_SIGNIN_STATE = WM_APP + 0x2a;
inline constexpr uint32_t UWM_ADULT_ITEM = WM_APP + 0x2b;
inline constexpr uint32_t UWM_RESET_REFRESH_ITEM = WM_APP + 0x2c;
inline constexpr uint32_t UWM_ADD_MYEBAY_GROUP = WM_APP + 0x2d;

// Messages to the auction grid window (the same numbers mean other things on the dialog).
inline constexpr uint32_t UWM_GRID_SHIPPING_CHANGED = WM_APP + 0x02;
inline constexpr uint32_t UWM_GRID_ITEM_CHANGED = WM_APP + 0x04;

// Messages to the log upload progress dialog.
inline constexpr uint32_t UWM_UPLOAD_PROGRESS = WM_USER + 0x01;
inline constexpr uint32_t WM_CLOSE = 0x0010;  // the upload has ended

// Styles and answers of IEngineOwner::ShowMessageBox (the message-box kit's values), and the
// answers of IEngineOwner::ShowAntiBotDialog.
inline constexpr uint32_t MB_YESNO = 0x00000004;
inline constexpr uint32_t MB_ICONEXCLAMATION = 0x00000030;
inline constexpr uint32_t MB_NOBEEP = 0x40000000;  // the kit's flag: no sound with the box
inline constexpr int32_t IDOK = 1;
inline constexpr int32_t IDCANCEL = 2;
inline constexpr int32_t IDYES = 6;
inline constexpr int32_t IDNO = 7;

// wParam of UWM_SIGNIN_FAILED: which operation of the sign-in thread failed for the third time.
// The interface titles its notice by it: "ERROR: Login Failed" for 0,
// "ERROR: Login Status Check Failed" for 2, and a sign-out notice of its own for 3, so that a
// failed sign-out is never told as a failed status check.
inline constexpr uintptr_t SIGNIN_FAILED_SIGNIN = 0;        // sign-in step 1 or 2, anti-bot image
inline constexpr uintptr_t SIGNIN_FAILED_STATUS_CHECK = 2;  // the login-status check
inline constexpr uintptr_t SIGNIN_FAILED_SIGNOUT = 3;       // the sign-out

// The record sent with UWM_BID_SUBMISSION_ERROR and UWM_PARSE_ERROR (on the sender's stack).
struct ItemErrorNotice {
    std::string reason;               // the site's error text, or the request's failure text
    CEbayItemThread* item = nullptr;  // the auction concerned
};

// The record sent with UWM_IMPORT_ITEM (on the sender's stack).
struct ImportedItemInfo {
    const std::string* group = nullptr;       // "Items " + the import job's label
    const std::string* itemNumber = nullptr;  // the item number found on the My eBay page
};

// One running activity of the sign-in thread, kept by the main dialog until its end.
struct CActivity {
    int id = 0;
    std::string text;
};

// The engine's view of the main dialog. Every call may come from any thread.
class IEngineOwner {
public:
    virtual ~IEngineOwner() = default;

    // The sign-in state. The interface answers them from its sign-in thread, whose accessors
    // may be read from any thread: CSigninThread::IsSignedIn, IsAdultSignedIn, IsSessionBusy and
    // IsAdultSigninBusy. Whatever changes an answer calls NotifySigninStateChanged afterwards.
    virtual bool IsSignedIn() = 0;
    virtual bool IsAdultSignedIn() = 0;
    virtual bool IsSigninBusy() = 0;
    virtual bool IsAdultSigninBusy() = 0;

    // Runs the handler of `message` on the interface's thread and returns its result. While the
    // interface is shutting down, answers at once with 0 without running the handler.
    virtual intptr_t SendMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
    // Queues `message` for the main dialog.
    virtual void PostMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
    // Queues `message` for the auction grid window.
    virtual void PostGridMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;

    // A modal message box in the notification markup, owned by the main window, shown on the
    // interface's thread while the calling worker waits (the confirmation of a manual bid above
    // the maximum bid, of a Buy It Now purchase). Returns the button pressed (IDYES, IDNO); 0
    // once the interface is shutting down, and by default, which callers take as No. The
    // interface's thread never waits for a worker without serving these calls meanwhile.
    virtual int32_t ShowMessageBox(const std::string& text, const std::string& caption, uint32_t style) {
        (void)text;
        (void)caption;
        (void)style;
        return 0;
    }

    // The anti-bot dialog: the picture `image` (the bytes as the site sent them: JPEG, GIF, PNG,
    // BMP...) under the instruction to type its characters and, when `errorText` is not empty,
    // that text in red (it is markup-safe: page text already escaped). Modal, owned by the main
    // window, shown on the interface's thread while the sign-in thread waits. Returns IDOK with
    // the typed characters in `typed`, or IDCANCEL; 0 once the interface is shutting down, and by
    // default, which the sign-in thread takes as Cancel.
    virtual int32_t ShowAntiBotDialog(std::string_view image, const std::string& errorText, std::string& typed) {
        (void)image;
        (void)errorText;
        (void)typed;
        return 0;
    }
};

// Every running auction worker computes its wait again (any thread).
// A worker that the sign-in state keeps from working sleeps until this wakes it, so whoever
// changes what an owner's IsSignedIn, IsAdultSignedIn, IsSigninBusy or IsAdultSigninBusy answer
// calls it after the change.
void NotifySigninStateChanged();
