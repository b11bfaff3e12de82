// CSigninThread: construction, the command loop, the shared attempt counter and notices, the
// AlertSuppressor redirect, and the page checks. The operations themselves are in
// SigninThreadOperations.cpp.
#include "Quillbeam/engine/signin/SigninThread.h"

#include <chrono>
#include <exception>
#include <mutex>

#include "Quillbeam/engine/settings/ProgramVersion.h"
#include "Quillbeam/engine/site/EbayInfo.h"
#include "Quillbeam/engine/site/RegEx.h"
#include "Quillbeam/engine/site/SignInPage.h"
#include "Quillbeam/engine/text/Markup.h"

// Runs sign-in, status check, sign-out, import and update commands one at a time as steps on a
// single worker. OnThreadCommand starts a step; a return of 1 leaves a transfer running, and its
// end reaches OnTransferEnded, which picks the completion by activity status. A step that could
// not start its transfer gets the same completion at once. BeginActivity and EndActivity bracket
// what the owner is shown, while m_attempts, shared by the operations, decides between a retry and
// giving up. Other threads find the worker's log through this pointer, under a mutex.
std::atomic<CSigninThread*> g_signinThread{nullptr};

namespace {

// The text without the line feeds, tabs, carriage returns and spaces at both ends.
std::string TrimBlanks(std::string_view text) {
    // In "\n ab " the first kept index is 2 and the last is 3, so two characters are copied. Text
    // made of blanks alone leaves at the npos test, before npos could enter the length arithmetic.
    const size_t first = text.find_first_not_of("\n\t\r ");
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of("\n\t\r ");
    return std::string(text.substr(first, last - first + 1));
}

// Guards g_signinThread against the destruction of the thread it names.
std::mutex& RegistryMutex() {
    // Being local to the function, the mutex is built on first use, whatever the order in which
    // the program's globals are initialised.
    static std::mutex mutex;
    return mutex;
}

}  // namespace

CSigninThread::CSigninThread(IEngineOwner* owner, Param parameter)
    : CHTTPThread(owner, parameter), m_logFile(std::make_shared<CLogFile>("SigninThread.log")) {
    SetOwner(owner);
    m_idleWait = kIdleWait;
    m_currentWait = kIdleWait;
    m_logFile->Log("Log Started: %s", GetProgramVersionText().c_str());
    // The base class gets a raw pointer while m_logFile keeps the ownership, so the destructor has
    // to detach it again.
    SetHttpLog(m_logFile.get());
    // Registration comes last: a thread that finds the pointer also finds m_logFile already set.
    std::lock_guard lock(RegistryMutex());
    g_signinThread.store(this);
}

CSigninThread::~CSigninThread() {
    {
        std::lock_guard lock(RegistryMutex());
        // The comparison leaves the entry alone when another instance has registered itself since.
        if (g_signinThread.load() == this) g_signinThread.store(nullptr);
    }
    // Members are destroyed before the base class, so without this the base could still hold a
    // pointer to a released log.
    SetHttpLog(nullptr);
    // The log may outlive the thread (GetSigninLog); a step stopped half-way leaves no password.
    m_logFile->ClearSecrets();
}

std::shared_ptr<CLogFile> CSigninThread::GetSigninLog() {
    // The lock is held until the shared pointer is copied. The destructor must take the same lock
    // to unregister, so the thread cannot disappear between the load and the copy; after that the
    // caller's copy keeps the log alive.
    std::lock_guard lock(RegistryMutex());
    CSigninThread* thread = g_signinThread.load();
    return thread ? thread->m_logFile : nullptr;
}

bool CSigninThread::IsSessionBusy() const {
    // One read into a local, so that the four comparisons judge the same status even if the worker
    // changes it meanwhile.
    const int32_t status = GetActivityStatus();
    return status == SIGNIN_STATUS_SIGNIN || status == SIGNIN_STATUS_SIGNIN_STEP2 || status == SIGNIN_STATUS_CHECKING ||
           status == SIGNIN_STATUS_SIGNING_OUT;
}

bool CSigninThread::IsAdultSigninBusy() const { return GetActivityStatus() == SIGNIN_STATUS_ADULT_SIGNIN; }

// The leading :: is essential: without it the name would resolve to this member, which would call
// itself without end.
bool CSigninThread::IsSignInPage(std::string_view page) { return ::IsSignInPage(page); }

// Works in two passes: the first drops tags and decodes, the second squeezes white space. A tag
// leaves a space behind so that words stay apart: "Bid<br>now" gives "Bid now". A '<' that is
// never closed drops the rest of the text.
std::string CSigninThread::PageText(std::string_view html) {
    std::string text;
    text.reserve(html.size());
    bool inTag = false;
    for (const char c : html) {
        if (inTag) {
            if (c == '>') inTag = false;
        } else if (c == '<') {
            inTag = true;
            text += ' ';
        } else {
            text += c;
        }
    }
    // Decoding must follow tag removal; otherwise an escaped "&lt;b&gt;" would turn into a tag and
    // vanish instead of staying as text.
    text = DecodeHtmlEntities(text);
    // One space for every run of white space, none at the ends.
    std::string plain;
    plain.reserve(text.size());
    // A pending space, written just before the next visible character. Trailing blanks are
    // therefore never written, and leading ones are ignored because plain is still empty: " a \n b
    // " becomes "a b".
    bool blank = false;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            blank = !plain.empty();
        } else {
            if (blank) plain += ' ';
            blank = false;
            plain += c;
        }
    }
    return plain;
}

// --- Notices and the attempt counter ---------------------------------------------------------------

void CSigninThread::BeginActivity(int32_t status, const std::string& text) {
    // OnTransferEnded chooses the completion by this status, so it has to be set before the step
    // starts its transfer.
    SetActivityStatus(status);
    m_done = false;
    m_giveUp = false;
    m_alertRedirects = 0;
    m_logFile->Log("\n<--- %s --->", text.c_str());
    // The owner's answer is the activity's id, which goes back with UWM_ACTIVITY_END so that the
    // owner can match the two.
    m_activityId = static_cast<int>(SendOwnerMessage(UWM_ACTIVITY_BEGIN, 0, reinterpret_cast<intptr_t>(text.c_str())));
    m_activityOpen = true;
}

void CSigninThread::EndActivity(const std::string& result) {
    // Cleared before anything that might throw, so that OnStepException does not end the same
    // activity a second time.
    m_activityOpen = false;
    if (!result.empty()) m_logFile->Log("%s", result.c_str());
    m_logFile->ClearSecrets();
    SendOwnerMessage(UWM_ACTIVITY_END, static_cast<uintptr_t>(m_activityId),
                     reinterpret_cast<intptr_t>(result.c_str()));
}

std::string CSigninThread::FailedAttempt(uint32_t command, const char* retryText, const char* finalPrefix,
                                         const std::string& error, int failedKind, bool final) {
    if (!error.empty()) m_logFile->Log("ERROR: %s", error.c_str());
    // With kRetries at 2, failures at counts 0 and 1 raise the counter and queue the command
    // again; a failure at count 2 falls through to the final report. The retry goes to the front,
    // ahead of commands already waiting, and the status is left as it is until the step runs
    // again.
    if (!final && m_attempts < kRetries) {
        ++m_attempts;
        PushFrontThreadCommand(command, 0);
        return retryText;
    }
    m_attempts = 0;
    std::string text = finalPrefix;
    text += error;
    if (failedKind >= 0)
        SendOwnerMessage(UWM_SIGNIN_FAILED, static_cast<uintptr_t>(failedKind),
                         reinterpret_cast<intptr_t>(text.c_str()));
    // The status lasts until the next THREAD_CMD_RUN. Without this push a failed sign-in would
    // keep IsSessionBusy true and the auction workers waiting.
    PushFrontThreadCommand(THREAD_CMD_RUN, 0);
    return text;
}

void CSigninThread::SetSignedIn(bool signedIn) {
    // The exchange yields the previous value in the same atomic step, so the workers are notified
    // on a change and not on a repeated result.
    if (m_loggedIn.exchange(signedIn) != signedIn) NotifySigninStateChanged();
}

// --- Command loop ----------------------------------------------------------------------------------

bool CSigninThread::IsDeferredDuringTransfer(uint32_t command) const {
    // Relies on the command numbers 9 to 20 being contiguous. A new command numbered outside that
    // range would not be held back during a transfer.
    return command >= SIGNIN_CMD_SIGNIN && command <= SIGNIN_CMD_ADULT_SIGNIN;
}

void CSigninThread::OnThreadStart() { m_currentWait = m_idleWait; }

// Queued instead of run here, so an idle check takes the same route through OnThreadCommand as a
// requested one.
void CSigninThread::OnIdle() { PostThreadCommand(SIGNIN_CMD_CHECK_LOGIN, 0); }

int32_t CSigninThread::GetLoopWait() {
    const bool sessionBusy = IsSessionBusy();
    const bool adultBusy = IsAdultSigninBusy();
    // Compares with what was last told, so a steady state causes no notice. A busy spell that
    // starts and ends between two waits is not reported.
    if (sessionBusy != m_sessionBusyTold || adultBusy != m_adultBusyTold) {
        m_sessionBusyTold = sessionBusy;
        m_adultBusyTold = adultBusy;
        NotifySigninStateChanged();
    }
    return CHTTPThread::GetLoopWait();
}

void CSigninThread::OnStepException(uint32_t, const std::string& what) {
    // Nothing may end the thread: the operation under way ends here.
    m_logFile->Log("ERROR: %s", what.c_str());
    m_logFile->ClearSecrets();
    // The counter is shared: left at 2, it would make the next operation's first failure final.
    m_attempts = 0;
    // The owner still shows the activity: it ends with the error.
    if (m_activityOpen) {
        m_activityOpen = false;
        const std::string result = EscapeMarkup("ERROR: " + what);
        SendOwnerMessage(UWM_ACTIVITY_END, static_cast<uintptr_t>(m_activityId),
                         reinterpret_cast<intptr_t>(result.c_str()));
    }
}

void CSigninThread::OnThreadCommand(uint32_t command, Param parameter) {
    std::string error;
    switch (command) {
        // The pattern of the operation cases: 1 means a transfer is under way and OnTransferEnded
        // will finish the step. With any other result no transfer will end, so the completion is
        // called here with the error.
        case SIGNIN_CMD_SIGNIN:
            if (SignIn(error) != 1) OnSignInDone(error);
            break;
        case SIGNIN_CMD_SIGNIN_STEP2:
            if (SignInStep2(error) != 1) OnSignInStep2Done(error);
            break;
        case SIGNIN_CMD_GET_BOT_IMAGE:
            if (GetBotImage(error) != 1) OnBotImageDone(error);
            break;
        case SIGNIN_CMD_CHECK_LOGIN:
            if (CheckLogin(error) != 1) OnCheckLoginDone(error);
            break;
        case SIGNIN_CMD_SIGNOUT:
            if (SignOut(error) != 1) OnSignOutDone(error);
            break;
        case SIGNIN_CMD_ADULT_SIGNIN:
            if (AdultSignIn(error) != 1) OnAdultSignInDone(error);
            break;
        case SIGNIN_CMD_CHECK_UPDATE:
            if (CheckUpdate(error) != 1) OnCheckUpdateDone(error);
            break;
        case SIGNIN_CMD_IMPORT_WATCHING:
        case SIGNIN_CMD_IMPORT_BIDDING:
        case SIGNIN_CMD_IMPORT_WON:
        case SIGNIN_CMD_IMPORT_LOST: QueueImport(command); break;
        case SIGNIN_CMD_IMPORT_NEXT: {
            // Ids start at 1, so parameter 0, which FailedAttempt pushes, matches no job. An
            // unknown id is ignored.
            auto job = m_importJobs.find(parameter);
            if (job == m_importJobs.end()) break;
            m_importLabel = job->second.label;
            m_importUrl = job->second.url;
            m_importPage = job->second.page;
            // The job's fields were copied to members first, because erasing it invalidates the
            // iterator. An id therefore serves for one page fetch.
            m_importJobs.erase(job);
            if (ImportItems(error) != 1) OnImportDone(error);
            break;
        }
        default: break;
    }
}

void CSigninThread::OnTransferEnded(int32_t status, int, std::string& error) {
    // Has to come before the switch: when a redirect has started, the completion must wait, and
    // the unchanged status brings the new answer back here.
    if (FollowAlertSuppressor(error)) return;
    switch (status) {
        case SIGNIN_STATUS_SIGNIN: OnSignInDone(error); break;
        case SIGNIN_STATUS_SIGNIN_STEP2: OnSignInStep2Done(error); break;
        case SIGNIN_STATUS_BOT_IMAGE: OnBotImageDone(error); break;
        case SIGNIN_STATUS_CHECKING: OnCheckLoginDone(error); break;
        case SIGNIN_STATUS_SIGNING_OUT: OnSignOutDone(error); break;
        case SIGNIN_STATUS_ADULT_SIGNIN: OnAdultSignInDone(error); break;
        case SIGNIN_STATUS_UPDATE_CHECK: OnCheckUpdateDone(error); break;
        case SIGNIN_STATUS_IMPORTING: OnImportDone(error); break;
        default: PushFrontThreadCommand(THREAD_CMD_RUN, 0); break;
    }
}

// --- My eBay import: the jobs --------------------------------------------------------------------

void CSigninThread::QueueImport(uint32_t command) {
    struct List {
        uint32_t command;
        const char* label;
        const char* object;
    };
    static constexpr List kLists[] = {
        {SIGNIN_CMD_IMPORT_WATCHING, "I'm watching", "HTTPObject"},
        {SIGNIN_CMD_IMPORT_BIDDING, "I'm bidding on", "HTTPObject_bidding"},
        {SIGNIN_CMD_IMPORT_WON, "I've won", "HTTPObject_won"},
        {SIGNIN_CMD_IMPORT_LOST, "I've lost", "HTTPObject_lost"},
    };
    for (const List& list : kLists) {
        if (list.command != command) continue;
        ImportJob job;
        job.label = list.label;
        // The address is put together when the import is queued, and job.page keeps its default of
        // 0 because this is the list's first page.
        job.url = ServerUrl(EbayInfoGetValue("MyEbayURL", "")) + EbayInfoGetValue("import_items", list.object);
        const Param id = m_nextImportJob++;
        m_importJobs.emplace(id, std::move(job));
        // Posted, so that imports asked for together run one after the other, in order.
        PostThreadCommand(SIGNIN_CMD_IMPORT_NEXT, id);
        return;
    }
}

// --- Page checks -----------------------------------------------------------------------------------

bool CSigninThread::IsLoggedIn(std::string& message) {
    const std::string page = GetResponseText();
    bool notSignedIn = IsSignInPage(page);
    // An empty page need not look like a sign-in page, so it is counted as not signed in
    // explicitly.
    if (page.empty()) {
        m_logFile->Log("ERROR: Page content is empty");
        notSignedIn = true;
    }
    RegEx pattern = GetSitePattern("account", "signin_error_message");
    if (pattern.Search(page)) {
        const std::string found = TrimBlanks(pattern.What(1));
        // A match holding nothing but blanks is not an error. Real text marks the user as signed
        // out even on a page that passed the earlier tests; message is left untouched otherwise.
        if (!found.empty()) {
            notSignedIn = true;
            const std::string plain = PageText(found);
            message = EscapeMarkup(plain);
            m_logFile->Log("ERROR: Message detected: %s", plain.c_str());
            m_logFile->LogBuffer(m_responseBuffer);
        }
    }
    // Stored before UWM_SIGNIN_STATE goes out, so an owner that calls IsSignedIn in response sees
    // the new value. That message follows each check, changed or not.
    SetSignedIn(!notSignedIn);
    m_logFile->Log("CSigninThread::IsLoggedIn: %s", notSignedIn ? "NOT Logged In" : "Logged In");
    SendOwnerMessage(UWM_SIGNIN_STATE, notSignedIn ? 0 : 1, 0);
    return !notSignedIn;
}

bool CSigninThread::FollowAlertSuppressor(std::string& error) {
    // False tells the caller to run the completion now; true means another transfer has taken this
    // one's place. A transfer that did not finish has no page worth searching.
    if (!m_done) return false;
    HtmlFormList forms;
    if (forms.ParseHtmlForms(GetResponseText()) == 0) return false;
    const HtmlForm* form = forms.FindForm("AlertSuppressor");
    std::string url;
    if (!form || !form->GetInputValue("hidUrl", url)) return false;
    // Five redirects are followed; a sixth page in a row finds the counter at 5 and stops.
    // Clearing m_done makes the completion treat the transfer as failed, with error giving the
    // reason.
    if (m_alertRedirects >= kAlertRedirectLimit) {
        m_logFile->Log("ERROR: AlertSuppressor pages did not end after %d redirects", m_alertRedirects);
        error = "The site kept redirecting the request (AlertSuppressor)";
        m_done = false;
        return false;
    }
    // Counted before the request goes out; BeginActivity sets the count back to 0 for the next
    // step. If the request cannot start, the result is false and the completion runs in the same
    // turn.
    ++m_alertRedirects;
    m_logFile->Log("AlertSuppressor found. hidUrl: %s, redirecting", url.c_str());
    // The activity status stays: the interrupted operation's completion reads the answer.
    return BeginRequest(url, "", error) == 1;
}
