/*
 * Packs a report, posts it to the report server on a worker thread and tells an UploadSink how it
 * went. ThreadProcedure runs BeginUpload once, then RunCommand until that returns false;
 * RunCommand handles thread commands and, unless paused, lets ProceedUpload report progress or
 * read the answer. m_success and m_failure carry the outcome to the end, where Succeeded or Failed
 * is sent. SetReport has to come before the thread starts, since the items and system information
 * are read without a lock.
 */
#include "Tumblenote/core/UploadThread.h"

#include "Tumblenote/core/ReportZip.h"
#include "platform/core/AsciiCase.h"
#include "platform/core/FileVersionInfo.h"
#include "platform/core/KnownFolders.h"
#include "platform/core/MarkupEscape.h"

#include <cstdio>
#include <cstdlib>

#ifndef QB_REPORT_SERVER
#define QB_REPORT_SERVER "https://reports.kestrelwick.example"
#endif
#ifndef QB_SUPPORT_PAGE
#define QB_SUPPORT_PAGE "https://support.kestrelwick.example/contact"
#endif

void UploadSink::Detach() {
    // Callbacks run with this mutex held, so Detach waits for a running one, and once it returns
    // the old target gets no more calls.
    std::lock_guard lock(m_mutex);
    m_target = nullptr;
}

void UploadSink::Progress(int percent) {
    std::lock_guard lock(m_mutex);
    if (m_target) m_target->OnUploadProgress(percent);
}

void UploadSink::Failed(const std::string& markup) {
    std::lock_guard lock(m_mutex);
    if (m_target) m_target->OnUploadFailed(markup);
}

void UploadSink::Succeeded() {
    std::lock_guard lock(m_mutex);
    if (m_target) m_target->OnUploadSucceeded();
}

void UploadSink::LeftOut(const std::string& markup) {
    std::lock_guard lock(m_mutex);
    if (m_target) m_target->OnItemsLeftOut(markup);
}

namespace tumblenote {

int ProgressPercent(int64_t sent, int64_t total) {
    // A total of 0 reads as 0 percent and never reaches the division. The result is rounded down:
    // 999 of 1000 bytes gives 99, so 100 appears only when everything is sent.
    if (total <= 0 || sent <= 0) return 0;
    if (sent >= total) return 100;
    return static_cast<int>(sent * 100 / total);
}

std::string EscapeMarkup(const std::string& text, size_t maxBytes) {
    if (text.size() <= maxBytes) return platform::EscapeMarkup(text);
    // The cut comes before the escaping, so it cannot split an escaped character. maxBytes
    // therefore limits the source text, not the result, which may be longer.
    return platform::EscapeMarkup(std::string_view(text).substr(0, maxBytes)) + "...";
}

std::string ReportEndpoint() {
    const char* server = std::getenv("QUILLBEAM_REPORT_SERVER");
    std::string base = server && *server ? server : QB_REPORT_SERVER;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + kReportPath;
}

std::string SupportPageAddress() { return QB_SUPPORT_PAGE; }

namespace {

std::string SupportLink() {
    return "<a href=\"" + EscapeMarkup(SupportPageAddress()) + "\">click here to contact Support</a>.";
}

}  // namespace

// `line` is a fixed number chosen by the caller, which shows the stage that failed: 175 while the
// upload begins, 319 in the steps after it.
std::string CommunicationErrorMarkup(int32_t errorNumber, const std::string& errorMessage, int line) {
    char detail[1200];
    std::snprintf(detail, sizeof detail, "HTTP Client Error %d (%s)", errorNumber,
                  EscapeMarkup(errorMessage, 512).c_str());
    return "<h3><font color=red>Communication Error</font></h3><br><hr><br>An eror occurred while communicating "
           "with the report server:<br><br> <i>" +
           std::string(detail) + " (line " + std::to_string(line) +
           ")</i><br><br>Please make sure your Internet connection is enabled, you firewall allows<br>this "
           "application to connect to the Internet on port 80 and try again.<br><br>If the error persists, " +
           SupportLink();
}

std::string InvalidResponseMarkup(const std::string& serverText) {
    return "<h3><font color=red>Invalid Response</font></h3><br><hr><br>The report server responded with an "
           "unexpected message:<br><br><i>" +
           EscapeMarkup(serverText, kShownAnswerBytes) + "</i><br><br>Please try again and if the error persists, " +
           SupportLink();
}

std::string ItemsLeftOutMarkup(const std::vector<std::string>& paths) {
    std::string list;
    for (const std::string& path : paths) list += (list.empty() ? "" : "<br>") + EscapeMarkup(path, 1024);
    return "<h3><font color=red>Items Left Out</font></h3><br><hr><br>These items of the report could not be read "
           "and are not sent:<br><br><i>" +
           list + "</i>";
}

}  // namespace tumblenote

tumblenote::CUploadThread::CUploadThread(std::shared_ptr<UploadSink> sink, std::string url)
    : m_sink(std::move(sink)), m_url(std::move(url)) {}

tumblenote::CUploadThread::~CUploadThread() = default;

void tumblenote::CUploadThread::SetReport(std::vector<ReportItem> items, CSystemInfo systemInfo,
                                          bool includeSystemInformation) {
    m_items = std::move(items);
    m_systemInfo = std::move(systemInfo);
    m_includeSystemInformation = includeSystemInformation;
}

std::string tumblenote::CUploadThread::GetArchivePath() const {
    // The path is empty until packing has run, and again once ProceedUpload has read the whole
    // answer and removed the archive. A communication error during the transfer leaves both the
    // path and the file in place.
    std::lock_guard lock(m_archiveMutex);
    return m_archivePath;
}

void tumblenote::CUploadThread::Fail(const std::string& markup) {
    // The first failure wins, so a later error cannot hide the cause. An empty m_failure at the
    // end means that no error text was recorded, as after a stop.
    if (m_failure.empty()) m_failure = markup;
}

bool tumblenote::CUploadThread::BeginUpload() {
    try {
        m_client = std::make_unique<CHttpClientT>();
        m_client->SetInternet(kReportAgent);
        HttpClientOptions options = m_client->GetOptions();
        options.maxBodyBytes = 1 << 20;  // the answer is a short text
        m_client->SetOptions(options);
        // This lets a stop request reach the client while a call is under way. The check captures
        // this object, and ThreadProcedure drops the client before it returns.
        m_client->SetAbortCheck([this] { return StopRequested(); });
        // A report meant for an https endpoint never goes on in clear.
        if (platform::StartsWithNoCase(m_url, "https://"))
            m_client->SetRedirectCheck([](const HttpRedirect& redirect) { return redirect.scheme == "https"; });
        m_client->AddHeader("Cache-Control", "no-cache");
        m_client->AddHeader("Pragma", "no-cache");
        if (m_includeSystemInformation) {
            for (int i = 0; i < m_systemInfo.GetCount(); ++i)
                m_client->AddParam(platform::AsciiLowerText(m_systemInfo.GetName(i)), m_systemInfo.GetValueAt(i));
        }
        if (const auto version = platform::ReadFileVersionInfo(platform::ModulePath())) {
            char text[64];
            // Four numbers of at most 11 characters and three dots make 47, so 64 bytes hold any
            // version. Without version information the parameter is left out and the upload goes
            // on.
            std::snprintf(text, sizeof text, "%d.%d.%d.%d", version->fileVersion[0], version->fileVersion[1],
                          version->fileVersion[2], version->fileVersion[3]);
            m_client->AddParam("reporter_version", text);
        }
        std::vector<std::string> paths;
        for (const ReportItem& item : m_items)
            if (item.send) paths.push_back(item.path);
        const PackResult packed = PackReportFiles(paths, "report", [this] { return StopRequested(); });
        {
            // The lock covers only the assignment, not the packing, so GetArchivePath is not held
            // up by a long pack. The path is stored before the stop test, so an archive named by a
            // stopped pack can still be found.
            std::lock_guard lock(m_archiveMutex);
            m_archivePath = packed.archive;
        }
        if (packed.stopped) return false;  // asked for: no message
        if (!packed.leftOut.empty()) m_sink->LeftOut(tumblenote::ItemsLeftOutMarkup(packed.leftOut));
        // With no archive the report still goes out, carrying just its text parameters.
        if (!packed.archive.empty()) m_client->AddParam("report_file", packed.archive, CHttpClientT::kParamFile);
        m_response = m_client->BeginUpload(m_url);
        return true;
    } catch (const httpclientexceptionA& e) {
        Fail(tumblenote::CommunicationErrorMarkup(e.LastError(), e.GetErrorMessage(), 175));
    } catch (...) {
        const std::string text = CurrentExceptionText();
        std::fprintf(stderr, "Tumblenote: the upload could not begin: %s\n", text.c_str());
        Fail(tumblenote::CommunicationErrorMarkup(0, text, 175));
    }
    return false;
}

bool tumblenote::CUploadThread::RunCommand() {
    try {
        uint32_t command = 0;
        Param parameter = 0;
        // With no command waiting, this wait also sets the pace at which ProceedUpload polls the
        // transfer, about every 10 ms.
        WaitForThreadCommand(command, parameter, 10);
        switch (command) {
            case THREAD_CMD_IDLE:
                if (GetActivityStatus() != THREAD_STATUS_PAUSED) return ProceedUpload();
                break;
            // A start becomes a run command at the front of the queue, so the next turn handles it
            // before commands that were already waiting.
            case THREAD_CMD_START: PushFrontThreadCommand(THREAD_CMD_RUN); break;
            case THREAD_CMD_RUN:
                if (GetActivityStatus() != THREAD_STATUS_PAUSED) {
                    SetActivityStatus(THREAD_STATUS_RUNNING);
                    return ProceedUpload();
                }
                break;
            case THREAD_CMD_PAUSE:
                // A pause ends the calls to ProceedUpload, and with them the progress reports and
                // the reading of the answer. Nothing is passed on to m_response.
                if (GetActivityStatus() != THREAD_STATUS_PAUSED) SetActivityStatus(THREAD_STATUS_PAUSED);
                break;
            case THREAD_CMD_CONTINUE:
                if (GetActivityStatus() == THREAD_STATUS_PAUSED) {
                    // The status must leave PAUSED before the run command is handled, because
                    // THREAD_CMD_RUN does nothing while the thread is paused.
                    SetActivityStatus(THREAD_STATUS_CONTINUING);
                    PushFrontThreadCommand(THREAD_CMD_RUN);
                }
                break;
            case THREAD_CMD_STOP:
                // A stop records no failure text, so unless one was set earlier ThreadProcedure
                // calls Failed with empty markup.
                if (m_response) m_response->Abort();
                return false;
            default: break;
        }
        return true;
    } catch (...) {
        const std::string text = CurrentExceptionText();
        std::fprintf(stderr, "Tumblenote: an upload step failed: %s\n", text.c_str());
        Fail(tumblenote::CommunicationErrorMarkup(0, text, 319));
        return false;
    }
}

int tumblenote::CUploadThread::ThreadProcedure() {
    // Both results are reset first, because Fail keeps an older text and a second run would
    // otherwise report the failure of the first.
    m_success = false;
    m_failure.clear();
    if (BeginUpload()) {
        // Bounded by the transfer: each turn waits up to 10 ms for a command.
        while (RunCommand()) {
        }
    }
    try {
        // The response goes before the client that made it, and both are gone before the sink
        // hears the outcome.
        m_response.reset();
        m_client.reset();
        if (m_success) {
            m_sink->Succeeded();
        } else {
            m_sink->Failed(m_failure);
        }
    } catch (...) {
        std::fprintf(stderr, "Tumblenote: the upload's end failed: %s\n", CurrentExceptionText().c_str());
    }
    return 0;
}

bool tumblenote::CUploadThread::ProceedUpload() {
    // Without a response there is nothing to drive, and false ends the command loop.
    if (!m_response) return false;
    try {
        if (!m_response->IsFinished()) {
            const CHttpPostStatT stat = m_response->GetPostStat();
            m_sink->Progress(tumblenote::ProgressPercent(stat.PostedByte(), stat.TotalByte()));
            return true;
        }
        std::string text;
        char block[10239];
        for (;;) {
            const int32_t n = m_response->ReadContent(block, sizeof block);
            if (n <= 0) break;  // the end (the transfer has finished, so nothing is pending)
            text.append(block, static_cast<size_t>(n));
        }
        // Success depends on the answer containing kReportSucceeded anywhere in its text; the HTTP
        // status is not looked at here.
        m_success = text.find(kReportSucceeded) != std::string::npos;
        std::string archive;
        {
            std::lock_guard lock(m_archiveMutex);
            // The swap takes the path and empties the member in one step, so no later
            // GetArchivePath call returns a file about to be removed. The archive goes even when
            // the server's answer was not the expected one.
            archive.swap(m_archivePath);
        }
        if (!archive.empty()) std::remove(archive.c_str());
        if (!m_success) Fail(tumblenote::InvalidResponseMarkup(text));
    } catch (const httpclientexceptionA& e) {
        // Only client errors are turned into markup here; other exceptions travel on to the catch
        // in RunCommand, which ends the loop too.
        Fail(tumblenote::CommunicationErrorMarkup(e.LastError(), e.GetErrorMessage(), 319));
    }
    m_response.reset();
    return false;
}
