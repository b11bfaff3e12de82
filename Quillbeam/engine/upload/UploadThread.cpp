/*
 * Sends one form over HTTP from a worker thread and records how that went. ThreadProcedure builds
 * the request, then loops: each turn waits briefly for a command and lets UploadStep look at the
 * transfer, until that returns 0, a step throws or a stop arrives. The outcome, error text and
 * answer are shared with other threads under m_resultMutex; the form's texts are read without a
 * lock, so they must be set before the thread starts. Finish records the result before the closing
 * notices go out.
 */
#include "Quillbeam/engine/upload/UploadThread.h"

#include <cstdio>

#include "Quillbeam/engine/site/MakerServer.h"
#include "Quillbeam/engine/text/TextFormat.h"

namespace {

// The most of the server's answer that is kept.
constexpr size_t kAnswerLimit = 4096;

std::string DescribeFailure(const httpclientexceptionA& e) {
    std::string text = e.what();
    if (!e.GetTransportText().empty() && e.GetTransportText() != text) text += " (" + e.GetTransportText() + ")";
    return text;
}

}  // namespace

CUploadThread::CUploadThread(IUploadOwner* owner, Param parameter) : CThread(owner, parameter), m_uploadOwner(owner) {}

CUploadThread::~CUploadThread() = default;

void CUploadThread::SetParameters(const std::string& message, const std::string& firstName, const std::string& lastName,
                                  const std::string& email, const std::string& logFilePath,
                                  const std::string& itemNumber) {
    m_message = message;
    m_firstName = firstName;
    m_lastName = lastName;
    m_email = email;
    m_logFilePath = logFilePath;
    m_itemNumber = itemNumber;
}

CUploadThread::Outcome CUploadThread::GetOutcome() const {
    std::lock_guard lock(m_resultMutex);
    return m_outcome;
}

std::string CUploadThread::GetErrorText() const {
    std::lock_guard lock(m_resultMutex);
    return m_errorText;
}

std::string CUploadThread::GetAnswerText() const {
    std::lock_guard lock(m_resultMutex);
    return m_answer;
}

void CUploadThread::Finish(Outcome outcome, const std::string& error) {
    std::lock_guard lock(m_resultMutex);
    // The first outcome stays: an exception in the closing notices, after the upload has ended,
    // changes neither the outcome nor its text.
    if (m_outcome != Outcome::Running) return;
    m_outcome = outcome;
    m_errorText = error;
}

void CUploadThread::PostProgress(int64_t posted, int64_t total) {
    if (total <= 0) return;
    // Rounds down: 1999 of 2000 bytes is still 99.
    const int64_t percent = posted * 100 / total;
    // The loop comes by every few milliseconds, so only a changed percentage is posted; otherwise
    // the dialog's queue would fill with repeats.
    if (percent == m_lastPercent) return;
    m_lastPercent = percent;
    if (m_uploadOwner) m_uploadOwner->PostDialogMessage(UWM_UPLOAD_PROGRESS, static_cast<uintptr_t>(percent), 0);
}

// Runs one step of the thread inside a catch-all: an exception of any type (a failed allocation,
// a text thrown by CBuffer) is logged and ends the upload as failed, never the program. False when
// the step threw.
template <typename Step>
bool CUploadThread::Guarded(const char* step, Step&& run) {
    try {
        run();
        return true;
    } catch (...) {
        const std::string text = CurrentExceptionText();
        std::fprintf(stderr, "CUploadThread: %s: %s\n", step, text.c_str());
        Finish(Outcome::Failed, StringPrintf("The upload stopped: %s", text.c_str()));
        return false;
    }
}

int CUploadThread::ThreadProcedure() {
    // No percentage equals -1, so the first one is posted even when it is 0.
    m_lastPercent = -1;
    bool ended = !Guarded("begin", [this] {
        m_client = std::make_unique<CHttpClientT>();
        m_client->SetInternet(kAgentText);
        // The answer is kept up to its first 4 KB; the transfer takes no more of it.
        HttpClientOptions options = m_client->GetOptions();
        options.maxBodyBytes = kAnswerLimit;
        m_client->SetOptions(options);
        m_client->SetAbortCheck([this] { return StopRequested(); });
        m_client->SetNotify([this] { WakeThread(); });
        m_client->AddHeader("Cache-Control", "no-cache");
        m_client->AddHeader("Pragma", "no-cache");
        m_client->AddParam("message", m_message);
        m_client->AddParam("first_name", m_firstName);
        m_client->AddParam("last_name", m_lastName);
        m_client->AddParam("email", m_email);
        m_client->AddParam("type", "log");
        m_client->AddParam("report_file", m_logFilePath, CHttpClientT::kParamFile);
        // Caught here rather than in Guarded, so that the error text is the client's own
        // description. Guarded then reports success, and the empty m_response is what keeps the
        // loop from starting.
        try {
            m_response = m_client->BeginUpload(GetMakerUrl(kUploadPath));
        } catch (const httpclientexceptionA& e) {
            Finish(Outcome::Failed, DescribeFailure(e));
        }
    });
    if (!m_response) ended = true;
    while (!ended) {
        uint32_t command = 0;
        Param parameter = 0;
        WaitForThreadCommand(command, parameter, kStepWait);
        // The outcome becomes Cancelled, so after the break only WM_CLOSE is sent, not
        // UWM_LOG_UPLOADED.
        if (command == THREAD_CMD_STOP) {
            if (m_response) m_response->Abort();
            Finish(Outcome::Cancelled);
            break;
        }
        // The lambda may set `ended` itself while Guarded returns true. The `|| ended` is
        // evaluated after the call and keeps that value; without it the assignment would put false
        // back and the loop would go on.
        ended = !Guarded("step", [&] {
            const bool paused = GetActivityStatus() == THREAD_STATUS_PAUSED;
            if (command == THREAD_CMD_IDLE) {
                if (!paused && UploadStep() == 0) ended = true;
            } else {
                HandleKitCommand(command);
                if (command == THREAD_CMD_RUN && !paused && UploadStep() == 0) ended = true;
            }
        }) || ended;
    }
    m_response.reset();
    m_client.reset();

    if (GetOutcome() == Outcome::Uploaded && m_uploadOwner) {
        Guarded("notice", [this] {
            const std::string item = m_itemNumber;
            m_uploadOwner->SendParentMessage(UWM_LOG_UPLOADED, 0, reinterpret_cast<intptr_t>(item.c_str()));
        });
    }
    if (m_uploadOwner) Guarded("close", [this] { m_uploadOwner->PostDialogMessage(WM_CLOSE, 0, 0); });
    return 0;
}

int CUploadThread::UploadStep() {
    if (!m_response) return 0;
    try {
        const CHttpPostStatT stat = m_response->GetPostStat();
        PostProgress(stat.PostedByte(), stat.TotalByte());
        if (!m_response->IsFinished()) return 1;

        // The answer is there: read it (a failed transfer throws here). An answer longer than
        // the limit ended the transfer there: its first 4 KB are what is kept.
        m_response->WaitForHeaders(0);
        std::string answer;
        try {
            char chunk[1024];
            for (int32_t n = m_response->ReadContent(chunk, sizeof chunk); n > 0;
                 n = m_response->ReadContent(chunk, sizeof chunk))
                answer.append(chunk, static_cast<size_t>(n));
        } catch (const httpclientexceptionA& e) {
            // Only the size limit is an expected end: the chunks read before it stay in `answer`.
            // Other errors go to the outer catch and fail the upload.
            if (e.LastError() != HTTPCLIENT_ERR_TOO_LARGE) throw;
        }
        const int32_t status = m_response->GetStatus();
        {
            // The answer is stored before Finish, so whoever sees Uploaded also finds it. The lock
            // must end with this block, since Finish takes the same non-recursive mutex.
            std::lock_guard lock(m_resultMutex);
            m_answer = answer;
        }
        if (status < 200 || status >= 300) {
            Finish(Outcome::Failed,
                   StringPrintf("The server answered %d %s", status, m_response->GetStatusText().c_str()));
        } else {
            // Brings the dialog to 100 if the last look at the transfer was short of it; a
            // repeated 100 is dropped.
            PostProgress(100, 100);
            Finish(Outcome::Uploaded);
        }
    } catch (const httpclientexceptionA& e) {
        // An aborted transfer also arrives as an exception; the stop request tells a cancel from a
        // real failure.
        Finish(StopRequested() ? Outcome::Cancelled : Outcome::Failed, DescribeFailure(e));
    }
    return 0;
}
