// The report upload against the loopback site: what the form holds, accepted and refused answers,
// a server error, a cut connection, and an abort.
#include "Tumblenote/core/UploadThread.h"
#include "platform/core/FileVersionInfo.h"
#include "tests/crash/CrashTestSupport.h"
#include "tests/fakesite/FakeSite.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TimeScale.h"
#include "tests/tumblenote/TumblenoteFixture.h"
#include "tests/tumblenote/ZipEntries.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

// The suite's own program file carries a version record, as the report sender's does.
QB_DEFINE_FILE_VERSION_INFO("Kestrelwick", "Tumblenote", "Tumblenote report sender", 1, 2, 3, 4);

using namespace std::chrono_literals;
using fakesite::Endpoint;

namespace {

// What the thread told its dialog.
class RecordingNotifier : public IUploadNotifier {
public:
    // The upload reports from its own thread while the test thread waits or reads, so the handlers
    // and getters here take the mutex.
    void OnUploadProgress(int percent) override {
        std::lock_guard lock(m_mutex);
        m_progress.push_back(percent);
    }
    // Both endings go through End. Success passes an empty markup, and an aborted upload arrives
    // here with an empty one too, so failure() alone doesn't tell the two apart: check succeeded()
    // as well.
    void OnUploadFailed(const std::string& markup) override { End(false, markup); }
    void OnUploadSucceeded() override { End(true, {}); }
    void OnItemsLeftOut(const std::string& markup) override {
        std::lock_guard lock(m_mutex);
        m_leftOut = markup;
    }
    // Returns a copy made under the lock; a reference would let the caller read the string while
    // the upload thread writes it.
    std::string leftOut() {
        std::lock_guard lock(m_mutex);
        return m_leftOut;
    }

    // Waits for the end; false on time-out.
    bool WaitForEnd() {
        // wait_for lets go of the mutex while it sleeps, so End can take it. The predicate covers
        // an end that came before the wait began, which a bare wait would miss, and wake-ups
        // without cause.
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, qbtest::Scaled(std::chrono::milliseconds(20000)), [this] { return m_ended; });
    }
    bool succeeded() {
        std::lock_guard lock(m_mutex);
        return m_succeeded;
    }
    std::string failure() {
        std::lock_guard lock(m_mutex);
        return m_failure;
    }
    std::vector<int> progress() {
        std::lock_guard lock(m_mutex);
        return m_progress;
    }

private:
    // Flag, result and markup change under one lock, so a waiter that sees m_ended also sees the
    // matching result. Nothing sets m_ended back to false, so one notifier serves one upload.
    void End(bool succeeded, const std::string& markup) {
        std::lock_guard lock(m_mutex);
        m_ended = true;
        m_succeeded = succeeded;
        m_failure = markup;
        m_cv.notify_all();
    }
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_ended = false;
    bool m_succeeded = false;
    std::string m_failure;
    std::string m_leftOut;
    std::vector<int> m_progress;
};

// A dialog whose progress handler fails (any exception a step may meet).
class ThrowingNotifier : public RecordingNotifier {
public:
    // Overrides the progress handler alone. The ending is still recorded by the base class, so a
    // test can wait for the failure that this exception causes.
    void OnUploadProgress(int) override { throw std::runtime_error("no room for the progress"); }
};

// The entries of an archive received as `bytes` (written to `scratch` first).
std::map<std::string, std::string> ZipEntries(const std::string& bytes, const std::string& scratch) {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before ReadZipEntries opens it. A named stream would still hold unwritten bytes at that
    // point.
    std::ofstream(scratch, std::ios::binary) << bytes;
    return qbtest::ReadZipEntries(scratch);
}

// Gives each test a running site, a recording notifier and a report of three items. A test changes
// the items or adds faults first, then calls Upload, then reads the notifier, the site's recorded
// requests and the temp folder.
class ReportUploadTest : public qbtest::TumblenoteFixture {
protected:
    fakesite::FakeSite site;
    RecordingNotifier notifier;
    // Built with the notifier's address, so the notifier is declared before it. The upload thread
    // shares ownership of the sink but not of the notifier, which is why TearDown detaches the
    // sink before the members go.
    std::shared_ptr<UploadSink> sink = std::make_shared<UploadSink>(&notifier);
    std::shared_ptr<tumblenote::CUploadThread> thread;
    std::vector<ReportItem> items;
    CSystemInfo info;

    void SetUp() override {
        TumblenoteFixture::SetUp();
        qbtest::ResetEngineState();
        ASSERT_TRUE(site.Start()) << site.LastError();
        // Two ticked items and one unticked. The third value of an item is its tick; the unticked
        // file must not turn up in the received archive.
        items = {{WriteFile("log_0.txt", "system information log"), "System Info Log", true, true},
                 {WriteFile("crash_0.txt", std::string(300000, 'r')), "Crash Dump", true, true},
                 {WriteFile("private.txt", "not for sending"), "Mine", false, false}};
        info.SetValue("Application", "Quillbeam");
        info.SetValue("First_Name", "Ann");
        // The ampersand shows whether the field reaches the site unchanged, neither escaped nor
        // cut.
        info.SetValue("Message", "It stopped & vanished");
    }
    void TearDown() override {
        // The thread stops first, while the sink and the site it uses are still there. It is null
        // when a test started no upload or SetUp gave up early.
        if (thread) thread->StopThread(-1);
        sink->Detach();
        site.Stop();
    }

    // Runs one upload to the report endpoint of the site (or `url`) to its end.
    void Upload(bool includeSystemInformation = true, std::string url = {}) {
        // The site's address is known once Start has run, so it can't be a default argument; an
        // empty url stands for it.
        if (url.empty()) url = site.HttpBase() + kReportPath;
        thread = std::make_shared<tumblenote::CUploadThread>(sink, url);
        thread->SetReport(items, info, includeSystemInformation);
        thread->StartThread();
        // A failed ASSERT leaves this helper but not the test that called it. The wait ends when
        // the ending is reported, which may be before the thread itself has finished; TearDown
        // stops it.
        ASSERT_TRUE(notifier.WaitForEnd());
    }

    // The names of the form's parts, sorted (the site reads them into a sorted map).
    static std::vector<std::string> PartNames(const fakesite::RecordedRequest& request) {
        std::vector<std::string> names;
        for (const auto& part : request.parts) names.push_back(part.name);
        std::sort(names.begin(), names.end());
        return names;
    }
    static fakesite::RecordedRequest::Part Part(const fakesite::RecordedRequest& request, const std::string& name) {
        // A missing part gives a default one with empty content, so comparing it with non-empty
        // text fails. Where the expected text is empty, check the part's presence separately.
        for (const auto& part : request.parts)
            if (part.name == name) return part;
        return {};
    }
};

TEST_F(ReportUploadTest, AnAcceptedReportSendsTheInformationAndTheTickedItemsAndDropsTheArchive) {
    // The answer waits a little, so that the progress of the sending is seen.
    site.AddFault({fakesite::FaultKind::Delay, Endpoint::ReportUpload, "", -1, 300ms, 500, 0});
    Upload();
    EXPECT_TRUE(notifier.succeeded()) << notifier.failure();
    const auto requests = site.Requests(Endpoint::ReportUpload);
    ASSERT_EQ(requests.size(), 1u);
    const fakesite::RecordedRequest& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.Header("User-Agent"), "Hollowend Tumblenote 1.0");
    EXPECT_EQ(PartNames(r),
              (std::vector<std::string>{"application", "first_name", "message", "report_file", "reporter_version"}));
    EXPECT_EQ(Part(r, "message").content, "It stopped & vanished");
    // Taken from the version record at the top, whose numbers 1, 2, 3, 4 are joined by dots.
    EXPECT_EQ(Part(r, "reporter_version").content, "1.2.3.4");
    EXPECT_EQ(Part(r, "report_file").filename, "report_0.zip");
    // Unpacks what the site received, not the local archive, which is already deleted by now.
    const auto entries = ZipEntries(Part(r, "report_file").content, dir.file("received.zip"));
    EXPECT_TRUE(entries == (std::map<std::string, std::string>{{"log_0.txt", "system information log"},
                                                               {"crash_0.txt", std::string(300000, 'r')}}))
        << "exactly the ticked items, under their base names";
    EXPECT_FALSE(Exists(temp + "/report_0.zip")) << "the archive goes once the answer is read";
    const std::vector<int> progress = notifier.progress();
    ASSERT_FALSE(progress.empty()) << "progress arrives while the answer is awaited";
    EXPECT_EQ(progress.back(), 100) << "everything was sent before the answer";
    for (size_t i = 0; i < progress.size(); ++i) {
        EXPECT_GE(progress[i], 0);
        EXPECT_LE(progress[i], 100);
        // The first entry has no predecessor; with i at 0, i - 1 would wrap round to a huge index.
        if (i) {
            EXPECT_GE(progress[i], progress[i - 1]);
        }
    }
}

TEST_F(ReportUploadTest, WithoutSystemInformationOnlyTheVersionAndTheArchiveGo) {
    Upload(false);
    EXPECT_TRUE(notifier.succeeded());
    // Stops the test here if no request came, since the next statement indexes the first one.
    ASSERT_EQ(site.CountRequests(Endpoint::ReportUpload), 1u);
    EXPECT_EQ(PartNames(site.Requests(Endpoint::ReportUpload)[0]),
              (std::vector<std::string>{"report_file", "reporter_version"}));
}

TEST_F(ReportUploadTest, NoFileToSendSendsTheFormWithoutAnArchive) {
    // Unticks the items but keeps them in the list, so the report has items and yet nothing to
    // pack. The text fields must still go, without a report_file part.
    for (ReportItem& item : items) item.send = false;
    Upload();
    EXPECT_TRUE(notifier.succeeded());
    EXPECT_EQ(PartNames(site.Requests(Endpoint::ReportUpload)[0]),
              (std::vector<std::string>{"application", "first_name", "message", "reporter_version"}));
}

struct AnswerCase {
    const char* answer;
    bool accepted;
};

class ReportAnswerTest : public ReportUploadTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(ReportAnswerTest, OnlyAnAnswerHoldingTheSuccessWordIsAccepted) {
    // Set before Upload starts the thread, so the one request meets this answer.
    site.SetReportUploadAnswer(GetParam().answer);
    Upload();
    EXPECT_EQ(notifier.succeeded(), GetParam().accepted);
    if (!GetParam().accepted) {
        // A refusal has the same heading whether the body holds other text or nothing.
        EXPECT_NE(notifier.failure().find("Invalid Response"), std::string::npos) << notifier.failure();
    }
    EXPECT_FALSE(Exists(temp + "/report_0.zip")) << "after any answer the archive is gone";
}

// The word may stand inside a longer text, as in the second case. The last case holds it in lower
// case and is refused, so the match depends on case.
INSTANTIATE_TEST_SUITE_P(Answers, ReportAnswerTest,
                         ::testing::Values(AnswerCase{"REPORT_SUCCEEDED", true},
                                           AnswerCase{"Thank you. REPORT_SUCCEEDED (id 17)", true},
                                           AnswerCase{"REPORT_FAILED", false}, AnswerCase{"", false},
                                           AnswerCase{"<script>report_succeeded</script>", false}),
                         [](const ::testing::TestParamInfo<AnswerCase>& param) {
                             // Test names must be unique within the suite, and the verdict
                             // repeats, so the index goes first: case 0 becomes 0_accepted and
                             // case 2 becomes 2_refused.
                             return std::to_string(param.index) + (param.param.accepted ? "_accepted" : "_refused");
                         });

TEST_F(ReportUploadTest, AServerErrorIsAnInvalidResponseWithTheServersTextEscaped) {
    site.AddFault({fakesite::FaultKind::Status, Endpoint::ReportUpload, "", -1, 0ms, 500, 0});
    Upload();
    EXPECT_FALSE(notifier.succeeded());
    const std::string failure = notifier.failure();
    // The heading is the sender's own markup and has to arrive unescaped, while the server's page
    // below it must not.
    EXPECT_NE(failure.find("<h3><font color=red>Invalid Response</font></h3>"), std::string::npos) << failure;
    EXPECT_EQ(failure.find("<html"), std::string::npos) << "the page's markup is escaped: " << failure;
}

TEST_F(ReportUploadTest, ACutConnectionIsACommunicationErrorAndKeepsTheArchive) {
    // The connection breaks before an answer is read. That gives another heading than a refused
    // answer, and the archive stays.
    site.AddFault({fakesite::FaultKind::Cut, Endpoint::ReportUpload, "", -1, 0ms, 500, 0});
    Upload();
    EXPECT_FALSE(notifier.succeeded());
    const std::string failure = notifier.failure();
    EXPECT_NE(failure.find("<h3><font color=red>Communication Error</font></h3>"), std::string::npos) << failure;
    EXPECT_NE(failure.find("HTTP Client Error "), std::string::npos) << failure;
    EXPECT_NE(failure.find("(line 319)"), std::string::npos) << failure;
    EXPECT_TRUE(Exists(temp + "/report_0.zip")) << "kept for the next attempt";
}

TEST_F(ReportUploadTest, AServerThatIsNotThereIsACommunicationError) {
    // The port is read while the site still runs. Once the site has stopped, nothing listens on
    // that port, so the connection itself fails.
    const int port = site.HttpPort();
    site.Stop();
    Upload(true, "http://127.0.0.1:" + std::to_string(port) + kReportPath);
    EXPECT_FALSE(notifier.succeeded());
    EXPECT_NE(notifier.failure().find("Communication Error"), std::string::npos);
}

TEST_F(ReportUploadTest, AStopAbortsTheUploadAtOnceWithoutAMessage) {
    // Thirty seconds is well beyond the ten allowed below, so the test passes only if the stop
    // breaks off the wait for the answer.
    site.AddFault({fakesite::FaultKind::Delay, Endpoint::ReportUpload, "", -1, 30s, 500, 0});
    thread = std::make_shared<tumblenote::CUploadThread>(sink, site.HttpBase() + kReportPath);
    thread->SetReport(items, info, true);
    thread->StartThread();
    // Waits until the request has reached the site. Without this the stop could hit the packing
    // step, which another test covers.
    ASSERT_TRUE(
        site.WaitForRequest([](const fakesite::RecordedRequest& r) { return r.endpoint == Endpoint::ReportUpload; },
                            qbtest::Scaled(std::chrono::milliseconds(10000))));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(thread->StopThread(1000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    // An abort also has to report an ending, or a dialog waiting for one would stay open.
    ASSERT_TRUE(notifier.WaitForEnd());
    EXPECT_FALSE(notifier.succeeded());
    EXPECT_EQ(notifier.failure(), "") << "the user asked for it: no message";
}

TEST_F(ReportUploadTest, AStopWhilePackingEndsAtOnceAndLeavesNoArchive) {
    // Far more to pack than the wait below allows: only a check between blocks ends it in time.
    const std::string huge = dir.file("huge.dmp");
    {
        std::ofstream out(huge, std::ios::binary);
        // Seeking to the last byte and writing one makes a file of 8 GiB with hardly any disk use
        // where the file system supports holes. The 64-bit constant matters: 8 << 30 does not fit
        // a 32-bit int.
        out.seekp((int64_t{8} << 30) - 1);
        out.put('\0');
    }
    items = {{huge, "Crash Dump", true, true}};
    thread = std::make_shared<tumblenote::CUploadThread>(sink, site.HttpBase() + kReportPath);
    thread->SetReport(items, info, true);
    thread->StartThread();
    std::this_thread::sleep_for(100ms);
    // The argument is the scaled time in milliseconds divided by 100, so an unscaled 5000 gives
    // 50.
    EXPECT_TRUE(thread->StopThread(static_cast<int>(qbtest::Scaled(std::chrono::milliseconds(5000)).count() / 100)));
    ASSERT_TRUE(notifier.WaitForEnd());
    EXPECT_EQ(notifier.failure(), "");
    // Packing comes before the connection, so a stop during packing means the site hears nothing.
    EXPECT_EQ(site.CountRequests(Endpoint::ReportUpload), 0u);
    EXPECT_EQ(qbtest::FolderEntries(temp), std::vector<std::string>{}) << "no archive left behind";
}

TEST_F(ReportUploadTest, AnItemThatCannotBeReadIsLeftOutAndTheUserTold) {
    // This file exists and can be opened, but reading it from offset 0 fails because address 0 is
    // not mapped. So the failure comes from the read and not from a missing file.
    items.push_back({"/proc/self/mem", "Memory", true, false});
    Upload();
    EXPECT_TRUE(notifier.succeeded()) << notifier.failure();
    const std::string told = notifier.leftOut();
    EXPECT_NE(told.find("could not be read"), std::string::npos) << told;
    EXPECT_NE(told.find("/proc/self/mem"), std::string::npos) << told;
    const auto requests = site.Requests(Endpoint::ReportUpload);
    ASSERT_EQ(requests.size(), 1u);
    const auto entries = ZipEntries(Part(requests[0], "report_file").content, dir.file("received.zip"));
    EXPECT_EQ(entries.count("mem"), 0u);
    // The two ticked items from SetUp still go; one unreadable file doesn't spoil the archive.
    EXPECT_EQ(entries.size(), 2u);
}

TEST_F(ReportUploadTest, AFailureOfAnyKindInAStepEndsTheUploadNotTheProgram) {
    ThrowingNotifier throwing;
    auto throwingSink = std::make_shared<UploadSink>(&throwing);
    // Progress is reported while the answer is awaited, so the delay makes sure that the throwing
    // handler gets called.
    site.AddFault({fakesite::FaultKind::Delay, Endpoint::ReportUpload, "", -1, 300ms, 500, 0});
    thread = std::make_shared<tumblenote::CUploadThread>(throwingSink, site.HttpBase() + kReportPath);
    thread->SetReport(items, info, true);
    thread->StartThread();
    ASSERT_TRUE(throwing.WaitForEnd());
    EXPECT_FALSE(throwing.succeeded());
    EXPECT_NE(throwing.failure().find("no room for the progress"), std::string::npos) << throwing.failure();
    // The notifier is a local and dies before TearDown runs, so the thread is stopped and the sink
    // detached here. The fixture's TearDown detaches just its own sink.
    EXPECT_TRUE(thread->StopThread(100));
    throwingSink->Detach();
}

TEST_F(ReportUploadTest, AnHttpsReportIsNotRedirectedToPlainHttp) {
    // Changes one option in a copy of the current defaults, so the others keep their values. This
    // must happen before the upload starts, for the client to accept the site's certificate.
    HttpClientOptions options = CHttpClientT::GetDefaultOptions();
    options.caFile = site.CaFile();
    CHttpClientT::SetDefaultOptions(options);
    const std::string plain = site.HttpBase() + kReportPath;
    site.AddOverride(Endpoint::ReportUpload,
                     [plain](const fakesite::RecordedRequest& r) -> std::optional<fakesite::CustomAnswer> {
                         // A plain request falls through to the site's normal answer, which
                         // accepts the report. A client that followed the redirect would therefore
                         // succeed, and the checks below would fail.
                         if (!r.tls) return std::nullopt;
                         fakesite::CustomAnswer moved;
                         // A 307 asks for the same method and body again, so following it would
                         // send the whole form a second time, unencrypted.
                         moved.status = 307;
                         moved.headers = {{"Location", plain}};
                         return moved;
                     });
    Upload(true, site.HttpsBase() + kReportPath);
    EXPECT_FALSE(notifier.succeeded());
    EXPECT_NE(notifier.failure().find("Communication Error"), std::string::npos) << notifier.failure();
    for (const auto& request : site.Requests(Endpoint::ReportUpload))
        EXPECT_TRUE(request.tls) << "the report went out in clear";
}

TEST_F(ReportUploadTest, TheEndpointFollowsTheBuildValueOrTheEnvironment) {
    {
        // The value ends in a slash, and the expected address has a single one before the path.
        // The inner scope ends this setting before the next begins.
        qbtest::ScopedEnv server("QUILLBEAM_REPORT_SERVER", "https://127.0.0.1:8443/");
        EXPECT_EQ(tumblenote::ReportEndpoint(), "https://127.0.0.1:8443/Feedback/crash_report.php");
    }
    // An empty variable counts as not set, so the value from the build applies.
    qbtest::ScopedEnv none("QUILLBEAM_REPORT_SERVER", "");
    EXPECT_EQ(tumblenote::ReportEndpoint().rfind("https://", 0), 0u) << "the build's server is https";
}

TEST_F(ReportUploadTest, TheReportGoesOverHttpsWhenTheAddressSaysSo) {
    HttpClientOptions options = CHttpClientT::GetDefaultOptions();
    options.caFile = site.CaFile();
    CHttpClientT::SetDefaultOptions(options);
    Upload(true, site.HttpsBase() + kReportPath);
    EXPECT_TRUE(notifier.succeeded()) << notifier.failure();
    ASSERT_EQ(site.CountRequests(Endpoint::ReportUpload), 1u);
    // Success alone would not show how the report travelled; the flag recorded by the site does.
    EXPECT_TRUE(site.Requests(Endpoint::ReportUpload)[0].tls);
}

}  // namespace
