// CUploadThread: packs the ticked report items into report_N.zip and posts it with the system
// information to the report endpoint as a multipart form, step by step on a thread of the kit.
//
// The form: one text part per system information entry (its name in lower case; only when the
// include flag is set), "reporter_version" (this program's file version, when it can be read),
// and the file part "report_file" (when an archive was made). The report counts as accepted
// exactly when the server's text contains "REPORT_SUCCEEDED"; the archive is deleted once an
// answer has been read, and kept after a communication error or a stop (the dialog's owner deletes
// it). Packing stops between blocks when the thread is asked to stop; an item that cannot be read
// is left out and the dialog told. To an https endpoint, redirects are followed only to https.
// Every step catches what it throws: a failure of any kind ends the upload as a communication
// error (also written to stderr), never the program.
//
// The thread reaches its dialog only through an UploadSink, which the dialog detaches before it
// goes; a notice after that is dropped. Texts for the user are notification markup, with the
// server's text escaped and cut to kShownAnswerBytes.
#pragma once

#include "Tumblenote/core/ReportItem.h"
#include "Tumblenote/core/SystemInfo.h"
#include "platform/core/HttpClient.h"
#include "platform/core/Thread.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

inline constexpr char kReportAgent[] = "Hollowend Tumblenote 1.0";
inline constexpr char kReportPath[] = "/Feedback/crash_report.php";
inline constexpr char kReportSucceeded[] = "REPORT_SUCCEEDED";

// What the upload tells its dialog (from the upload thread).
class IUploadNotifier {
public:
    virtual ~IUploadNotifier() = default;
    // UWM_UPLOAD_PROGRESS: the percentage sent, 0 to 100.
    virtual void OnUploadProgress(int percent) = 0;
    // UWM_UPLOAD_FAILED, with the message for the user ("" when there is none: a stop).
    virtual void OnUploadFailed(const std::string& markup) = 0;
    // The report was accepted.
    virtual void OnUploadSucceeded() = 0;
    // Items that could not be read and are not sent (a message for the user); the upload goes on.
    virtual void OnItemsLeftOut(const std::string& /*markup*/) {}
};

// The link from the thread to its dialog; Detach makes later notices do nothing and waits for one
// that is being delivered.
class UploadSink {
public:
    explicit UploadSink(IUploadNotifier* target) : m_target(target) {}
    void Detach();
    void Progress(int percent);
    void Failed(const std::string& markup);
    void Succeeded();
    void LeftOut(const std::string& markup);

private:
    std::mutex m_mutex;
    IUploadNotifier* m_target;
};

namespace tumblenote {

// Bytes sent × 100 / total, in 64 bits; a total of 0 gives 0.
int ProgressPercent(int64_t sent, int64_t total);
// Notification markup safe for any text: "&", "<", ">" and """ as entities, after cutting the text to
// `maxBytes` (then "..." follows).
std::string EscapeMarkup(const std::string& text, size_t maxBytes = std::string::npos);
inline constexpr size_t kShownAnswerBytes = 2048;

// The report endpoint: $QUILLBEAM_REPORT_SERVER when set, else the build's report server, followed
// by kReportPath.
std::string ReportEndpoint();
// The support page that the error messages link to (a value of the build).
std::string SupportPageAddress();

std::string CommunicationErrorMarkup(int32_t errorNumber, const std::string& errorMessage, int line);
std::string InvalidResponseMarkup(const std::string& serverText);
std::string ItemsLeftOutMarkup(const std::vector<std::string>& paths);

}  // namespace tumblenote

// In namespace tumblenote: the main program's log upload has a thread class of the same name.
namespace tumblenote {

class CUploadThread : public CThread {
public:
    CUploadThread(std::shared_ptr<UploadSink> sink, std::string url);
    ~CUploadThread() override;

    void SetReport(std::vector<ReportItem> items, CSystemInfo systemInfo, bool includeSystemInformation);
    bool Succeeded() const { return m_success; }
    // The archive being sent ("" before it is made and after it was deleted).
    std::string GetArchivePath() const;

protected:
    int ThreadProcedure() override;
    // One step: TRUE while the upload goes on.
    bool ProceedUpload();

private:
    void Fail(const std::string& markup);
    // Sets the client up, packs the archive and begins the POST; false (with the failure noted) when
    // the upload cannot go on.
    bool BeginUpload();
    // One turn of the command loop; false when the loop ends.
    bool RunCommand();

    std::unique_ptr<CHttpClientT> m_client;
    std::unique_ptr<CHttpResponseT> m_response;
    std::vector<ReportItem> m_items;
    CSystemInfo m_systemInfo;
    bool m_includeSystemInformation = true;
    std::shared_ptr<UploadSink> m_sink;
    std::string m_url;
    std::atomic<bool> m_success{false};
    mutable std::mutex m_archiveMutex;
    std::string m_archivePath;
    std::string m_failure;  // the message for the user, when failed
};

}  // namespace tumblenote
