// CSigninThread: the one worker thread that keeps the user signed in to the auction site.
//
// It signs in (two steps, with an anti-bot image when the site asks for one), checks every 10
// minutes that the user is still signed in and signs in again when not, signs out, and performs
// the adult sign-in that some item pages require. The session lives in the process-wide cookie
// store of the HTTP client kit, so the auction workers bid under the sign-in this thread keeps.
// It also imports the user's My eBay lists page by page (each item number found goes to the owner,
// which files it) and asks the maker's server for the newest version of the program.
//
// Command loop. Every operation is a chain of steps on this thread: a begin step sets the
// activity status, tells the owner UWM_ACTIVITY_BEGIN and starts a transfer; the idle turns poll
// it; when it has ended, an AlertSuppressor page is followed (at most kAlertRedirectLimit pages in
// a row) and then the completion handler chosen by the status runs. A step chains its successor
// by putting it at the front of the queue, so nothing posted by others runs inside a chain. An
// operation command that arrives while a transfer runs is kept aside and queued again once the
// transfer has ended: behind the chain's next step, ahead of what was posted after it, so that
// commands run in the order asked (an account change's sign-out and then its check: the check
// never runs first and leaves the user signed out). With nothing to do the thread checks the login
// status every m_idleWait milliseconds (10 minutes).
//
// Attempts. All operations share one counter: a completion that fails retries its own step while
// fewer than three attempts have failed; the third failure resets the counter, reports and ends
// the operation. A failure that no retry can mend (a stored password that cannot be read, a
// sign-in form or a redirect of its post that would send the password elsewhere) ends the
// operation at once.
//
// The password is read from the settings only for the step-2 post, goes only to an https address
// of the sign-in server's host (or of a host of the same site domain), also when the site
// redirects the post, and is never logged.
//
// Threads: everything runs on the thread itself, except the accessors marked "any thread" and
// IsSignInPage. Stopping is cooperative: the kit's stop flag ends the loop at its next command and
// aborts a transfer in flight; a wait for the anti-bot dialog ends when the owner answers.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Quillbeam/engine/EngineOwner.h"
#include "Quillbeam/engine/http/HTTPThread.h"
#include "Quillbeam/engine/log/LogFile.h"
#include "Quillbeam/engine/site/HtmlForm.h"

// The sign-in thread's commands (the kit's are THREAD_CMD_* 1 to 7). Only SIGNIN_CMD_IMPORT_NEXT
// reads its parameter.
inline constexpr uint32_t SIGNIN_CMD_SIGNIN = 9;          // sign-in step 1
inline constexpr uint32_t SIGNIN_CMD_SIGNIN_STEP2 = 10;   // sign-in step 2 (the thread itself)
inline constexpr uint32_t SIGNIN_CMD_GET_BOT_IMAGE = 11;  // the anti-bot image (the thread itself)
inline constexpr uint32_t SIGNIN_CMD_CHECK_LOGIN = 12;    // login-status check
inline constexpr uint32_t SIGNIN_CMD_SIGNOUT = 13;
inline constexpr uint32_t SIGNIN_CMD_CHECK_UPDATE = 14;
inline constexpr uint32_t SIGNIN_CMD_IMPORT_WATCHING = 15;  // queue the import of a My eBay list
inline constexpr uint32_t SIGNIN_CMD_IMPORT_BIDDING = 16;
inline constexpr uint32_t SIGNIN_CMD_IMPORT_WON = 17;
inline constexpr uint32_t SIGNIN_CMD_IMPORT_LOST = 18;
inline constexpr uint32_t SIGNIN_CMD_IMPORT_NEXT = 19;  // import one list page; parameter: the job's id
inline constexpr uint32_t SIGNIN_CMD_ADULT_SIGNIN = 20;

// Activity statuses of the sign-in thread's operations (the kit's THREAD_STATUS_* are 0 to 4). The
// status stays until the next THREAD_CMD_RUN and picks the completion of a finished transfer.
inline constexpr int32_t SIGNIN_STATUS_SIGNIN = 10;
inline constexpr int32_t SIGNIN_STATUS_SIGNIN_STEP2 = 11;
inline constexpr int32_t SIGNIN_STATUS_BOT_IMAGE = 12;
inline constexpr int32_t SIGNIN_STATUS_CHECKING = 13;
inline constexpr int32_t SIGNIN_STATUS_UPDATE_CHECK = 14;
inline constexpr int32_t SIGNIN_STATUS_SIGNING_OUT = 15;
inline constexpr int32_t SIGNIN_STATUS_IMPORTING = 16;
inline constexpr int32_t SIGNIN_STATUS_ADULT_SIGNIN = 17;

// One My eBay list page to import: the label used in texts ("I'm watching"), the page's URL,
// and how many pages of the list were fetched before it.
struct ImportJob {
    std::string label;
    std::string url;
    int page = 0;
};

class CSigninThread : public CHTTPThread {
public:
    // The idle wait: with nothing to do the login status is checked this often.
    static constexpr int32_t kIdleWait = 600000;
    // AlertSuppressor pages followed in a row before the step counts as failed.
    static constexpr int kAlertRedirectLimit = 5;
    // Failed attempts after which an operation gives up (the third failure is final).
    static constexpr int kRetries = 2;

    // The main dialog creates the one instance with itself as owner and parameter 0. Opens the
    // log "SigninThread.log" (StartDir must be set) and writes "Log Started: " and the version.
    explicit CSigninThread(IEngineOwner* owner, Param parameter = 0);
    ~CSigninThread() override;

    // --- Any thread ----------------------------------------------------------------------------

    // True while a sign-in step, a login-status check or a sign-out runs (not while the anti-bot
    // image is fetched or shown, nor during an import, an update check or an adult sign-in): the
    // auction workers leave the site alone meanwhile.
    bool IsSessionBusy() const;
    // True while the adult sign-in runs.
    bool IsAdultSigninBusy() const;
    // The last result of the page check (IsLoggedIn); false again after a sign-out.
    bool IsSignedIn() const { return m_loggedIn.load(); }
    // The result of the last adult sign-in attempt.
    bool IsAdultSignedIn() const { return m_adultSignedIn.load(); }

    // Whether a page is the site's sign-in page (or its security confirmation page). The one
    // decision of the process (::IsSignInPage); its warning goes to the sign-in thread's log.
    static bool IsSignInPage(std::string_view page);
    // The log of the sign-in thread that exists now, or null.
    static std::shared_ptr<CLogFile> GetSigninLog();
    // A piece of a page as plain text: tags removed, character references decoded, every run of
    // white space one space, none at the ends. Escape it (EscapeMarkup) before it goes into
    // notification markup.
    static std::string PageText(std::string_view html);

    // Whether the sign-in form may carry the password to `action`: an https address whose host is
    // the host of `signInServer` (the site value SignInURL, with or without a scheme) or a host of
    // the same site domain (the sign-in host without its first label, when that leaves at least
    // two labels: "signin.example.com" admits "www.example.com"). No user information, no
    // relative address. `why` says why not.
    static bool IsPasswordTarget(std::string_view action, std::string_view signInServer, std::string& why);

    // The pages of one My eBay list that an import follows at most (a list longer than this is
    // cut there, with a line in the log).
    static constexpr int kMaxImportPages = 100;

    // Compares two dotted version texts part by part as decimal numbers (a piece that is not a
    // number reads as 0, a missing part as 0; parts after the fourth are ignored): -1 when `a` is
    // lower than `b`, 1 when higher, 0 when equal.
    static int IsNewerVersion(std::string_view a, std::string_view b);

    // The wait after which an idle thread checks the login status (kIdleWait); tests shorten it.
    // Call before StartThread.
    void SetIdleWait(int32_t ms) {
        m_idleWait = ms;
        m_currentWait = ms;
    }

protected:
    // The command loop's hooks (the loop itself is CHTTPThread's).
    void OnThreadStart() override;
    bool IsDeferredDuringTransfer(uint32_t command) const override;
    void OnThreadCommand(uint32_t command, Param parameter) override;
    // With nothing to do: posts SIGNIN_CMD_CHECK_LOGIN.
    void OnIdle() override;
    // Before every wait: a change of IsSessionBusy or IsAdultSigninBusy since the last wait is
    // told to the auction workers (NotifySigninStateChanged).
    int32_t GetLoopWait() override;
    // Follows an AlertSuppressor page, else runs the completion chosen by `status`.
    void OnTransferEnded(int32_t status, int result, std::string& error) override;
    // Logs "ERROR: " and the exception's text; the operation under way ends (counter 0, and the
    // owner gets UWM_ACTIVITY_END with that text when the activity was still open).
    void OnStepException(uint32_t command, const std::string& what) override;

    // --- Operations (this thread). Begin steps return 1 when a transfer was started, else 2 (or 3
    // for HTTP 404) with `error` filled; the loop then runs the completion at once. Completions
    // test m_done and end with UWM_ACTIVITY_END.
    int SignIn(std::string& error);
    void OnSignInDone(std::string& error);
    int SignInStep2(std::string& error);
    void OnSignInStep2Done(std::string& error);
    int GetBotImage(std::string& error);
    void OnBotImageDone(std::string& error);
    int CheckLogin(std::string& error);
    void OnCheckLoginDone(std::string& error);
    int SignOut(std::string& error);
    void OnSignOutDone(std::string& error);
    int AdultSignIn(std::string& error);
    void OnAdultSignInDone(std::string& error);

    // The update check: GETs GetMakerUrl("/SoftwareRegistration/check_version_extended.php"); the
    // answer's text before the first "<br>", trimmed, of 1 to 16 characters, is the newest
    // version. When it is newer than the program's file version the owner gets UWM_NEW_VERSION
    // with it (escaped for markup). Failures are retried and then only logged.
    int CheckUpdate(std::string& error);
    void OnCheckUpdateDone(std::string& error);

    // One page of a My eBay list (m_importLabel, m_importUrl): the group "Items " + label is asked
    // of the owner (RequestImportGroup), every item number on the page is offered to it
    // (UWM_IMPORT_ITEM), and the next-page link is followed, pushed to the front, until a page
    // without one, a link to a page of this list already fetched, or kMaxImportPages pages.
    int ImportItems(std::string& error);
    void OnImportDone(std::string& error);
    // 1 the last page is done, 5 the page shows the user signed out (`message` says so and the
    // owner gets UWM_NOT_LOGGED_IN), 6 a next page follows (m_importUrl is its address).
    int ParseImportPage(std::string& message);
    // Sends UWM_ADD_MYEBAY_GROUP with `group` as a zero-terminated text.
    void RequestImportGroup(const std::string& group);

    // Reads the page of the transfer just finished: signed in unless it is a sign-in page, empty,
    // or shows the site's error message (account/signin_error_message), which goes to `message`
    // as plain text escaped for markup. Sets the signed-in state and sends UWM_SIGNIN_STATE.
    bool IsLoggedIn(std::string& message);

    // Run on every finished transfer before its completion: when the page holds the form
    // AlertSuppressor with an input hidUrl, GETs that address instead (true when that transfer
    // started). Past kAlertRedirectLimit pages in a row the transfer counts as failed.
    bool FollowAlertSuppressor(std::string& error);

private:
    // One failed attempt of the operation under way: retries `command` (its text `retryText`) or,
    // the third time or when `final`, resets the counter, sends UWM_SIGNIN_FAILED with `failedKind`
    // (none when negative) and the text `finalFormat` % error, and ends the operation. Returns the
    // result text for UWM_ACTIVITY_END.
    std::string FailedAttempt(uint32_t command, const char* retryText, const char* finalFormat,
                              const std::string& error, int failedKind, bool final = false);
    // The shared start of every begin step: status, m_done cleared, redirect count reset, the
    // activity told to the owner and logged.
    void BeginActivity(int32_t status, const std::string& text);
    void EndActivity(const std::string& result);
    void SetSignedIn(bool signedIn);

    void QueueImport(uint32_t command);
    // The site's name for texts, and the request addresses.
    static std::string ServerName();
    static std::string SignInBase();

    // This thread only.
    int m_attempts = 0;
    int m_activityId = 0;
    bool m_activityOpen = false;  // UWM_ACTIVITY_BEGIN was sent and its UWM_ACTIVITY_END not yet
    int m_alertRedirects = 0;
    bool m_giveUp = false;           // the begin step met a failure that no retry mends
    bool m_sessionBusyTold = false;  // IsSessionBusy as last told to the workers
    bool m_adultBusyTold = false;    // IsAdultSigninBusy as last told to the workers
    HtmlForm m_signInForm;
    std::string m_botText;
    std::string m_botError;  // markup-safe
    std::string m_importLabel;
    std::string m_importUrl;
    int m_importPage = 0;                   // pages of the list fetched before this one
    std::vector<std::string> m_importSeen;  // the addresses of this list's pages fetched so far
    std::map<Param, ImportJob> m_importJobs;
    Param m_nextImportJob = 1;

    // Any thread.
    std::atomic<bool> m_loggedIn{false};
    std::atomic<bool> m_adultSignedIn{false};
    const std::shared_ptr<CLogFile> m_logFile;
};

// The one sign-in thread of the process, set by its constructor and cleared by its destructor.
// Read it through CSigninThread::GetSigninLog, which keeps the log alive while it is used.
extern std::atomic<CSigninThread*> g_signinThread;
