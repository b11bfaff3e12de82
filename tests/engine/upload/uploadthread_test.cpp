// The log upload thread against the loopback site's support endpoint: the form and its order, the
// progress and the notices, an error status, a log that cannot be read, https (also through a
// proxy), a long answer, a step that throws, and Cancel.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Quillbeam/engine/upload/UploadThread.h"
#include "tests/fakesite/FakeSite.h"
#include "tests/support/ConnectProxy.h"
#include "tests/support/ProxyEnvironment.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TimeScale.h"

namespace {

using namespace std::chrono_literals;
using Endpoint = fakesite::Endpoint;

// Records what the thread posts to its dialog and sends to the main dialog.
class RecordingUploadOwner : public IUploadOwner {
public:
    // One recorded call. sent tells a call to the main dialog, which waits for its answer, from
    // one merely posted to the upload's own dialog; text stays empty for posted ones.
    struct Message {
        bool sent = false;
        uint32_t message = 0;
        uintptr_t wParam = 0;
        std::string text;  // UWM_LOG_UPLOADED's item number
    };

    // The call is recorded before ThrowOn may throw, so even a message whose handler throws shows
    // up in Messages().
    void PostDialogMessage(uint32_t message, uintptr_t wParam, intptr_t) override {
        Record({false, message, wParam, {}});
        ThrowOn(message);
    }
    // lParam is read as a NUL-terminated text for whatever message comes, and copied during the
    // call, so the record does not depend on how long the sender keeps its buffer.
    intptr_t SendParentMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
        Record({true, message, wParam, reinterpret_cast<const char*>(lParam)});
        ThrowOn(message);
        return 0;
    }
    // The first call with `message` throws what `thrower` throws.
    std::function<void()> thrower;
    // 0 means that nothing throws. Set this and thrower before StartThread: the upload thread
    // reads both without the mutex.
    uint32_t throwOn = 0;

    // Returns a copy, so a test can walk the messages while the thread may still be adding some.
    std::vector<Message> Messages() const {
        std::lock_guard lock(m_mutex);
        return m_messages;
    }
    // Looks at the last message alone: WM_CLOSE has to be the final thing recorded. Returns false
    // when the scaled timeout passes first.
    bool WaitForClose(std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, qbtest::Scaled(timeout),
                                  [&] { return !m_messages.empty() && m_messages.back().message == WM_CLOSE; });
    }

private:
    // Disarms itself before throwing. Later calls with the same message then go through, and the
    // thread can still post its WM_CLOSE.
    void ThrowOn(uint32_t message) {
        if (message != throwOn || !thrower) return;
        throwOn = 0;
        thrower();
    }
    // The lock ends before the notify, so the woken test does not run straight into a mutex that
    // is still held.
    void Record(Message m) {
        {
            std::lock_guard lock(m_mutex);
            m_messages.push_back(std::move(m));
        }
        m_changed.notify_all();
    }

    // Guards m_messages, which the upload thread fills while the test reads; mutable because
    // Messages() is const.
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Message> m_messages;
};

// Gives each test a running site, the environment variable that leads the upload to it, and a
// readable log file. The tests differ in the faults they set and in the owner that they hand to
// the thread.
class UploadThreadTest : public ::testing::Test {
protected:
    // The site has to run before maker is set, because HttpBase() holds the real port only after a
    // successful Start().
    void SetUp() override {
        qbtest::ResetEngineState();
        ASSERT_TRUE(site.Start()) << site.LastError();
        maker.emplace("QUILLBEAM_MAKER_SERVER", site.HttpBase());
        logPath = dir.path() + "/130000000001.log";
        std::ofstream log(logPath, std::ios::binary);
        // Writes whole lines until the file has 3000 bytes or more: 10 lines of 28 bytes, 90 of 29
        // and 4 of 30 make 3010 bytes in 104 lines.
        for (int i = 0; log.tellp() < 3000; ++i) log << "line " << i << " of the auction's log\n";
    }
    // The thread is stopped first, while the server address and the site it may be talking to
    // still exist. Tests that have stopped it already come through here again, so a second
    // StopThread must also return true.
    void TearDown() override {
        if (thread) {
            EXPECT_TRUE(thread->StopThread(qbtest::ScaledCount(50)));
        }
        maker.reset();
        site.Stop();
        qbtest::ResetEngineState();
    }

    // An empty path stands for the log written by SetUp. The thread is also kept in the fixture,
    // so that TearDown can stop it.
    std::shared_ptr<CUploadThread> Start(const std::string& message = "It did not bid", const std::string& path = {}) {
        thread = std::make_shared<CUploadThread>(&owner);
        thread->SetParameters(message, "Ada", "Lovelace", "ada@example.test", path.empty() ? logPath : path,
                              "130000000001");
        thread->StartThread();
        return thread;
    }

    size_t Count(uint32_t message) const {
        const auto messages = owner.Messages();
        return static_cast<size_t>(
            std::count_if(messages.begin(), messages.end(), [&](const auto& m) { return m.message == message; }));
    }

    qbtest::TempDir dir;
    fakesite::FakeSite site;
    // Optional because the address is unknown until the site has started; tests call emplace again
    // to lead the upload elsewhere.
    std::optional<qbtest::ScopedEnv> maker;
    std::string logPath;
    // Declared before thread and so destroyed after it: the thread object was given this owner's
    // address.
    RecordingUploadOwner owner;
    std::shared_ptr<CUploadThread> thread;
};

// Follows one good upload from both ends: first the request as the site recorded it, then the
// messages in the order in which the dialogs got them.
TEST_F(UploadThreadTest, TheFormGoesOutAndTheMainDialogIsToldOnce) {
    Start("  It did not bid \n");
    ASSERT_TRUE(owner.WaitForClose());
    EXPECT_EQ(thread->GetOutcome(), CUploadThread::Outcome::Uploaded);
    EXPECT_EQ(thread->GetAnswerText(), "Thank you");

    const auto requests = site.Requests(Endpoint::LogUpload);
    ASSERT_EQ(requests.size(), 1u);
    const fakesite::RecordedRequest& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.Header("User-Agent"), "Quality Feedback Agent");
    EXPECT_EQ(r.Header("Cache-Control"), "no-cache");
    // The fields, texts as typed (the kit sends them in the order added).
    EXPECT_EQ(r.parts.size(), 6u);
    // A missing part comes back as an empty one, so the checks below fail with a readable
    // difference instead of reading past the end.
    auto part = [&r](const std::string& name) {
        for (const auto& p : r.parts)
            if (p.name == name) return p;
        return fakesite::RecordedRequest::Part{};
    };
    EXPECT_EQ(part("message").content, "  It did not bid \n");
    EXPECT_EQ(part("first_name").content, "Ada");
    EXPECT_EQ(part("last_name").content, "Lovelace");
    EXPECT_EQ(part("email").content, "ada@example.test");
    EXPECT_EQ(part("type").content, "log");
    EXPECT_EQ(part("report_file").filename, "130000000001.log");
    // Read in binary and compared whole, so a changed line ending or a lost tail of the log would
    // show.
    std::ifstream in(logPath, std::ios::binary);
    EXPECT_EQ(part("report_file").content, std::string(std::istreambuf_iterator<char>(in), {}));

    const auto messages = owner.Messages();
    ASSERT_EQ(Count(UWM_LOG_UPLOADED), 1u);
    // One progress message, the notice and the close make three at least; this also keeps the
    // index size() - 2 below valid.
    ASSERT_GE(messages.size(), 3u);
    // The notice must stand directly before WM_CLOSE, and be sent rather than posted.
    const auto& uploaded = messages[messages.size() - 2];
    EXPECT_TRUE(uploaded.sent);
    EXPECT_EQ(uploaded.message, UWM_LOG_UPLOADED);
    EXPECT_EQ(uploaded.text, "130000000001");
    EXPECT_EQ(messages.back().message, WM_CLOSE);
    EXPECT_FALSE(messages.back().sent);
    // Progress rises to 100, posted.
    std::vector<uintptr_t> progress;
    for (const auto& m : messages)
        if (m.message == UWM_UPLOAD_PROGRESS) {
            EXPECT_FALSE(m.sent);
            progress.push_back(m.wParam);
        }
    ASSERT_FALSE(progress.empty());
    // Equal neighbours pass too: progress may repeat a value but must not fall.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), 100u);
}

TEST_F(UploadThreadTest, EmptyFieldsAreSentAsEmptyFields) {
    thread = std::make_shared<CUploadThread>(&owner);
    thread->SetParameters("", "", "", "", logPath, "130000000001");
    thread->StartThread();
    ASSERT_TRUE(owner.WaitForClose());
    const auto requests = site.Requests(Endpoint::LogUpload);
    ASSERT_EQ(requests.size(), 1u);
    for (const char* name : {"message", "first_name", "last_name", "email"}) {
        const auto& parts = requests[0].parts;
        auto it = std::find_if(parts.begin(), parts.end(), [&](const auto& p) { return p.name == name; });
        // Tells a field that was left out from one sent empty; only the second is right here.
        ASSERT_NE(it, parts.end()) << name;
        EXPECT_EQ(it->content, "") << name;
    }
}

// Runs several kinds of failure through one check: the outcome is Failed, there is an error text,
// and the main dialog hears nothing of an uploaded log.
TEST_F(UploadThreadTest, AFailureIsNeverToldAsUploaded) {
    // An empty path means the readable log. An empty errorPart is found in any text, so for those
    // cases just the presence of an error text is checked.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string path;
        const char* errorPart;
    };
    const std::string missing = dir.path() + "/nothing-here.log";
    const Case cases[] = {
        {"server error",
         [this] {
             site.AddFault({fakesite::FaultKind::Status, Endpoint::LogUpload, "", 1, 0ms, 500, 0});
         },
         {},
         "The server answered 500"},
        {"not found",
         [this] {
             site.AddFault({fakesite::FaultKind::Status, Endpoint::LogUpload, "", 1, 0ms, 404, 0});
         },
         {},
         "The server answered 404"},
        {"cut answer",
         [this] {
             // With 0 bytes given, the site cuts at half of the answer: 4 of the 9 bytes of "Thank
             // you" arrive, then the connection ends. The 500 is not used for this kind of fault.
             site.AddFault({fakesite::FaultKind::Cut, Endpoint::LogUpload, "", 1, 0ms, 500, 0});
         },
         {},
         ""},
        {"log cannot be read", [] {}, missing, ""},
        {"no server", [this] { maker.emplace("QUILLBEAM_MAKER_SERVER", "http://127.0.0.1:1"); }, {}, ""},
    };
    for (const Case& c : cases) {
        c.arrange();
        // A new owner for each case, so that messages of an earlier upload cannot satisfy
        // WaitForClose or the check for the notice.
        RecordingUploadOwner fresh;
        thread = std::make_shared<CUploadThread>(&fresh);
        thread->SetParameters("m", "f", "l", "e", c.path.empty() ? logPath : c.path, "130000000001");
        thread->StartThread();
        ASSERT_TRUE(fresh.WaitForClose()) << c.name;
        EXPECT_EQ(thread->GetOutcome(), CUploadThread::Outcome::Failed) << c.name;
        EXPECT_FALSE(thread->GetErrorText().empty()) << c.name;
        EXPECT_NE(thread->GetErrorText().find(c.errorPart), std::string::npos)
            << c.name << ": " << thread->GetErrorText();
        for (const auto& m : fresh.Messages()) EXPECT_NE(m.message, UWM_LOG_UPLOADED) << c.name;
        // The thread holds the address of fresh, so it has to end before this round of the loop
        // does.
        EXPECT_TRUE(thread->StopThread(qbtest::ScaledCount(50)));
        // Undoes what arrange may have changed, the address as well as the faults, before the next
        // case.
        maker.emplace("QUILLBEAM_MAKER_SERVER", site.HttpBase());
        site.ClearFaults();
    }
}

TEST_F(UploadThreadTest, GoesOverHttpsWhenTheServerIsNamedSo) {
    HttpClientOptions options = CHttpClientT::GetDefaultOptions();
    // The site's certificate is made by the test itself, so the client is given the matching CA
    // file.
    options.caFile = site.CaFile();
    CHttpClientT::SetDefaultOptions(options);
    maker.emplace("QUILLBEAM_MAKER_SERVER", site.HttpsBase());
    Start();
    ASSERT_TRUE(owner.WaitForClose());
    EXPECT_EQ(thread->GetOutcome(), CUploadThread::Outcome::Uploaded) << thread->GetErrorText();
    const auto requests = site.Requests(Endpoint::LogUpload);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].tls);
}

// Behind an https proxy the server's own status decides: an error is never told as uploaded.
TEST_F(UploadThreadTest, BehindAnHttpsProxyTheServersStatusDecides) {
    HttpClientOptions options = CHttpClientT::GetDefaultOptions();
    options.caFile = site.CaFile();
    CHttpClientT::SetDefaultOptions(options);
    maker.emplace("QUILLBEAM_MAKER_SERVER", site.HttpsBase());
    qbtest::ConnectProxy proxy;
    ASSERT_TRUE(proxy.Start());
    qbtest::ScopedHttpsProxy environment(proxy.url());
    // The failing case runs first: its fault counts for one request, so the second upload meets
    // the site's own answer.
    struct Case {
        int status;  // 0: the site's own answer
        CUploadThread::Outcome outcome;
    };
    for (const Case c : {Case{503, CUploadThread::Outcome::Failed}, Case{0, CUploadThread::Outcome::Uploaded}}) {
        if (c.status) site.AddFault({fakesite::FaultKind::Status, Endpoint::LogUpload, "", 1, 0ms, c.status, 0});
        RecordingUploadOwner fresh;
        thread = std::make_shared<CUploadThread>(&fresh);
        thread->SetParameters("m", "f", "l", "e", logPath, "130000000001");
        // The proxy's count runs on over both cases, so it is compared with its value just before
        // this upload. A rise proves that the upload did not go around the proxy.
        const int tunnels = proxy.Tunnels();
        thread->StartThread();
        ASSERT_TRUE(fresh.WaitForClose()) << c.status;
        EXPECT_GT(proxy.Tunnels(), tunnels) << c.status;
        EXPECT_EQ(thread->GetOutcome(), c.outcome) << c.status << ": " << thread->GetErrorText();
        const auto messages = fresh.Messages();
        const bool told =
            std::any_of(messages.begin(), messages.end(), [](const auto& m) { return m.message == UWM_LOG_UPLOADED; });
        EXPECT_EQ(told, c.outcome == CUploadThread::Outcome::Uploaded) << c.status;
        EXPECT_TRUE(thread->StopThread(qbtest::ScaledCount(50)));
    }
}

// An answer longer than the 4 KB kept ends the transfer there: a server that sends a long answer
// and then stalls does not hold the upload.
TEST_F(UploadThreadTest, ALongAnswerIsCutAtTheTransfer) {
    site.SetLogUploadAnswer(std::string(65536, 'a'));
    // The site sends 8192 of the 65536 bytes and would then hold the rest for 60 seconds. The
    // client has its 4096 by then, so the close must come within WaitForClose's 10 seconds, before
    // scaling.
    site.AddFault({fakesite::FaultKind::Stall, Endpoint::LogUpload, "", 1, 60s, 500, 8192});
    Start();
    ASSERT_TRUE(owner.WaitForClose());
    EXPECT_EQ(thread->GetOutcome(), CUploadThread::Outcome::Uploaded) << thread->GetErrorText();
    EXPECT_EQ(thread->GetAnswerText(), std::string(4096, 'a'));
    EXPECT_EQ(Count(UWM_LOG_UPLOADED), 1u);
}

// An exception of any type in a step is logged and ends the upload, never the program; the
// dialog is still closed.
TEST_F(UploadThreadTest, AStepThatThrowsEndsTheUploadNotTheProgram) {
    // The outcome depends on when the step throws: before the server has answered the upload
    // fails, while in the notice the log has already arrived and the outcome stays Uploaded.
    struct Case {
        const char* name;
        uint32_t throwOn;
        std::function<void()> thrower;
        CUploadThread::Outcome outcome;
    };
    const Case cases[] = {
        {"no memory while posting the progress", UWM_UPLOAD_PROGRESS, [] { throw std::bad_alloc(); },
         CUploadThread::Outcome::Failed},
        {"a text thrown by the completion notice", UWM_LOG_UPLOADED, [] { throw "Insufficient Memory"; },
         CUploadThread::Outcome::Uploaded},
    };
    for (const Case& c : cases) {
        RecordingUploadOwner throwing;
        // Armed before the thread starts, as the owner reads these two fields without a lock.
        throwing.throwOn = c.throwOn;
        throwing.thrower = c.thrower;
        thread = std::make_shared<CUploadThread>(&throwing);
        thread->SetParameters("m", "f", "l", "e", logPath, "130000000001");
        thread->StartThread();
        ASSERT_TRUE(throwing.WaitForClose()) << c.name;
        EXPECT_EQ(thread->GetOutcome(), c.outcome) << c.name;
        if (c.outcome == CUploadThread::Outcome::Failed) {
            EXPECT_NE(thread->GetErrorText().find("bad_alloc"), std::string::npos) << thread->GetErrorText();
        }
        EXPECT_TRUE(thread->StopThread(qbtest::ScaledCount(50))) << c.name;
    }
}

TEST_F(UploadThreadTest, CancelStopsTheTransferWithoutTheNotice) {
    // A count of -1 never runs out, so a repeated request would be held for 20 seconds as well.
    site.AddFault({fakesite::FaultKind::Delay, Endpoint::LogUpload, "", -1, 20s, 500, 0});
    Start();
    // The site records a request before it delays the answer. Once this returns, the transfer is
    // under way and Cancel really has something to interrupt.
    ASSERT_TRUE(
        site.WaitForRequest([](const auto& r) { return r.endpoint == Endpoint::LogUpload; }, qbtest::Scaled(10s)));
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(thread->StopThread(-1));
    // Far below the 20 seconds of the delay: passing means that the transfer was broken off and
    // not waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - before, qbtest::Scaled(5s));
    EXPECT_EQ(thread->GetOutcome(), CUploadThread::Outcome::Cancelled);
    EXPECT_EQ(Count(UWM_LOG_UPLOADED), 0u);
    ASSERT_FALSE(owner.Messages().empty());
    EXPECT_EQ(owner.Messages().back().message, WM_CLOSE);
}

}  // namespace
