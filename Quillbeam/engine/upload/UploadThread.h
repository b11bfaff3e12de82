// CUploadThread: sends an auction's log file, with the user's description of the problem and
// contact details, to the maker's support endpoint (GetMakerUrl("/support/crash_report.php"),
// https by the build's default) as one multipart form: message, first_name, last_name, email,
// type "log", and the file as report_file. The progress dialog (CUploadDlg) owns it: it sets the
// texts, starts the thread and, on Cancel, stops it.
//
// The thread shows no window. It posts the dialog UWM_UPLOAD_PROGRESS (wParam the percentage of
// the form sent) while the form goes out, and WM_CLOSE when it ends; before that, and only when
// the server took the form (a 2xx answer), it sends UWM_LOG_UPLOADED to the main dialog with the
// item number. Any other end (the file cannot be read, the transfer fails, the server answers
// with an error status, Cancel) leaves GetOutcome and GetErrorText for the dialog to show.
//
// Every step of the thread (the start of the upload, each turn of its loop, the notices at its
// end) runs inside a catch-all: an exception of any type is written to the standard error stream
// and ends the upload as Failed (GetErrorText says so); the thread still posts WM_CLOSE.
//
// Threads: SetParameters before StartThread, on the owner's thread; GetOutcome and GetErrorText
// from any thread (final once WM_CLOSE was posted). A stop aborts the transfer at once; the thread
// ends soon after, and its last act may be the sent UWM_LOG_UPLOADED: whoever waits for it on the
// main dialog's thread must keep serving sent messages (the thread kit's wait pump does).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "Quillbeam/engine/EngineOwner.h"
#include "platform/core/HttpClient.h"
#include "platform/core/Thread.h"

// What the upload thread needs of the dialog that owns it.
class IUploadOwner {
public:
    virtual ~IUploadOwner() = default;
    // Queues a message for the progress dialog (UWM_UPLOAD_PROGRESS, WM_CLOSE). Any thread.
    virtual void PostDialogMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
    // Runs the main dialog's handler of a message while the thread waits (UWM_LOG_UPLOADED, lParam
    // the item number as a zero-terminated text, valid during the call). 0 without one.
    virtual intptr_t SendParentMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
};

class CUploadThread : public CThread {
public:
    static constexpr const char* kAgentText = "Quality Feedback Agent";
    static constexpr const char* kUploadPath = "/support/crash_report.php";
    // The idle wait of the thread's loop, milliseconds: the upload moves on at every turn.
    static constexpr int32_t kStepWait = 10;

    enum class Outcome { Running, Uploaded, Failed, Cancelled };

    explicit CUploadThread(IUploadOwner* owner, Param parameter = 0);
    ~CUploadThread() override;

    // The texts go as typed (no trimming).
    void SetParameters(const std::string& message, const std::string& firstName, const std::string& lastName,
                       const std::string& email, const std::string& logFilePath, const std::string& itemNumber);

    Outcome GetOutcome() const;
    // Why the upload failed, in words for the user (empty unless Failed).
    std::string GetErrorText() const;
    // The server's answer (its first 4 KB), once it has arrived.
    std::string GetAnswerText() const;

protected:
    int ThreadProcedure() override;
    // One turn of the upload: 1 while more is to come, 0 once it has ended or failed.
    int UploadStep();

private:
    template <typename Step>
    bool Guarded(const char* step, Step&& run);
    void Finish(Outcome outcome, const std::string& error = {});
    void PostProgress(int64_t posted, int64_t total);

    IUploadOwner* const m_uploadOwner;
    std::unique_ptr<CHttpClientT> m_client;
    std::unique_ptr<CHttpResponseT> m_response;
    std::string m_message;
    std::string m_firstName;
    std::string m_lastName;
    std::string m_email;
    std::string m_logFilePath;
    std::string m_itemNumber;
    int64_t m_lastPercent = -1;

    mutable std::mutex m_resultMutex;
    Outcome m_outcome = Outcome::Running;
    std::string m_errorText;
    std::string m_answer;
};
