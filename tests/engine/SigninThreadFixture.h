// A fixture for the sign-in thread against the loopback auction site: the auction workers'
// fixture (site, settings, manual clock) plus a sign-in thread whose owner answers the anti-bot
// dialog from a script, the test CA trusted through the HTTP client's CA setting (verification
// stays on), the account's password stored enciphered, and an empty cookie store.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "Quillbeam/engine/settings/PasswordCodec.h"
#include "Quillbeam/engine/signin/SigninThread.h"
#include "tests/engine/AuctionWorkerFixture.h"

namespace qbtest {

inline constexpr const char* kPassword = "s3cret&pass";  // the fake site's default account

// A test owner that also answers the anti-bot dialog, reacts to posted messages as a test says,
// and (when asked) answers the signed-in questions from the sign-in thread, as the interface does.
class SigninTestOwner : public WorkerTestOwner {
public:
    struct AntiBotCall {
        std::string image;
        std::string errorText;
        bool sessionBusy = false;  // CSigninThread::IsSessionBusy while the dialog was open
    };
    // Returns IDOK (with `typed`) or IDCANCEL for the n-th call (0-based).
    using AntiBotScript = std::function<int32_t(size_t call, std::string& typed)>;
    using PostHook = std::function<void(uint32_t message, uintptr_t wParam, intptr_t lParam)>;

    void SetAntiBotScript(AntiBotScript script) {
        std::lock_guard lk(m_lock);
        m_antiBot = std::move(script);
    }
    std::vector<AntiBotCall> AntiBotCalls() const {
        std::lock_guard lk(m_lock);
        return m_antiBotCalls;
    }
    void SetPostHook(PostHook hook) {
        std::lock_guard lk(m_lock);
        m_postHook = std::move(hook);
    }
    // From now on IsSignedIn and IsSigninBusy come from `thread`.
    void FollowThread(const std::shared_ptr<CSigninThread>& thread) {
        {
            std::lock_guard lk(m_lock);
            m_thread = thread;
            m_follow = true;
        }
        NotifySigninStateChanged();
    }

    int32_t ShowAntiBotDialog(std::string_view image, const std::string& errorText, std::string& typed) override {
        AntiBotScript script;
        AntiBotCall call{std::string(image), errorText, false};
        size_t index = 0;
        {
            std::lock_guard lk(m_lock);
            script = m_antiBot;
            if (auto thread = m_thread.lock()) call.sessionBusy = thread->IsSessionBusy();
            index = m_antiBotCalls.size();
            m_antiBotCalls.push_back(call);
        }
        return script ? script(index, typed) : IDCANCEL;
    }
    void PostMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
        WorkerTestOwner::PostMessage(message, wParam, lParam);
        PostHook hook;
        {
            std::lock_guard lk(m_lock);
            hook = m_postHook;
        }
        if (hook) hook(message, wParam, lParam);
    }
    bool IsSignedIn() override {
        if (auto thread = Followed()) return thread->IsSignedIn();
        return WorkerTestOwner::IsSignedIn();
    }
    bool IsSigninBusy() override {
        if (auto thread = Followed()) return thread->IsSessionBusy();
        return WorkerTestOwner::IsSigninBusy();
    }

    // The sign-in thread for the anti-bot record (not followed for the signed-in questions).
    void WatchThread(const std::shared_ptr<CSigninThread>& thread) {
        std::lock_guard lk(m_lock);
        m_thread = thread;
    }

private:
    std::shared_ptr<CSigninThread> Followed() {
        std::lock_guard lk(m_lock);
        return m_follow ? m_thread.lock() : nullptr;
    }

    mutable std::mutex m_lock;
    AntiBotScript m_antiBot;
    std::vector<AntiBotCall> m_antiBotCalls;
    PostHook m_postHook;
    std::weak_ptr<CSigninThread> m_thread;
    bool m_follow = false;
};

class SigninThreadTest : public AuctionWorkerTest {
protected:
    void SetUp() override {
        AuctionWorkerTest::SetUp();
        if (HasFatalFailure()) return;
        // The base fixture's session: each test signs in itself.
        CHttpClientT::ClearAllCookies();
        site.ExpireSessions();
        HttpClientOptions options = CHttpClientT::GetDefaultOptions();
        options.caFile = site.CaFile();
        CHttpClientT::SetDefaultOptions(options);
        theSettings.SetString(Setting::eBayPassKey, std::string(kDefaultPasswordKey));
        ASSERT_TRUE(SetStoredPassword(kPassword));
        signinOwner.SetHandler(UWM_ACTIVITY_BEGIN, [this](const TestOwner::Message&) {
            std::lock_guard lk(m_idLock);
            return static_cast<intptr_t>(++m_nextActivityId);
        });
        thread = std::make_shared<CSigninThread>(&signinOwner);
        signinOwner.WatchThread(thread);
    }

    void TearDown() override {
        if (thread) {
            EXPECT_TRUE(thread->StopThread(ScaledCount(50))) << "the sign-in thread did not stop";
        }
        AuctionWorkerTest::TearDown();  // also the HTTP client's default options
    }

    // IsSignedIn and IsSigninBusy of the owner come from the sign-in thread.
    void OwnerFollowsThread() { signinOwner.FollowThread(thread); }

    void Start() { thread->StartThread(); }
    void Post(uint32_t command) { thread->PostThreadCommand(command, 0); }

    // A session of the test user in the cookie store, made without the sign-in pages.
    void PutSession(bool adult = false) {
        const std::string sid = site.CreateSession(kUser, adult);
        ASSERT_TRUE(CHttpClientT::SetCookie("127.0.0.1\tFALSE\t/\tFALSE\t0\tsid\t" + sid));
    }

    std::vector<std::string> Texts(uint32_t message) const {
        std::vector<std::string> texts;
        for (const auto& m : signinOwner.Messages(message)) texts.push_back(m.text);
        return texts;
    }
    std::vector<std::string> Begun() const { return Texts(UWM_ACTIVITY_BEGIN); }
    std::vector<std::string> Ended() const { return Texts(UWM_ACTIVITY_END); }
    std::vector<uintptr_t> WParams(uint32_t message) const {
        std::vector<uintptr_t> values;
        for (const auto& m : signinOwner.Messages(message)) values.push_back(m.wParam);
        return values;
    }

    // Waits until an activity has ended with exactly `text`.
    bool WaitForEnd(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return WaitUntil(
            [&] {
                const auto ended = Ended();
                return std::find(ended.begin(), ended.end(), text) != ended.end();
            },
            timeout);
    }
    // Waits until the thread is idle again: back to running (unless `anyStatus`), and nothing new
    // for a while.
    void SettleThread(std::chrono::milliseconds quiet = std::chrono::milliseconds(300), bool anyStatus = false) {
        if (!WaitForQuiet([&] { return signinOwner.Messages().size(); },
                          [&] { return !anyStatus && thread->GetActivityStatus() != THREAD_STATUS_RUNNING; }, quiet,
                          std::chrono::seconds(10)))
            ADD_FAILURE() << "the sign-in thread did not settle";
    }

    std::string ServerName() const { return site.HttpBase(); }
    std::string SignInText(int step, int attempt) const {
        return "(Step " + std::to_string(step) + ", Attempt " + std::to_string(attempt) + ") Logging In To '" +
               ServerName() + "'...";
    }
    std::string LoggedInText() const { return "Logged In To '" + ServerName() + "'"; }

    std::string ReadLog() const {
        std::ifstream in(dir.path() + "/Logs/SigninThread.log", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    SigninTestOwner signinOwner;
    std::shared_ptr<CSigninThread> thread;

private:
    std::mutex m_idLock;
    intptr_t m_nextActivityId = 0;
};

}  // namespace qbtest
