// The engine's real workers with CEngineOwnerBridge as their owner, against the loopback auction
// site, the GUI thread running the Qt event loop: the sign-in thread's sent texts, activity ids
// and anti-bot dialog, an auction worker's posts to the grid, and a shutdown while the sign-in
// thread waits in the anti-bot dialog.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Quillbeam/ui/bridge/EngineOwnerBridge.h"
#include "tests/engine/SigninThreadFixture.h"
#include "tests/support/TimeScale.h"

namespace qbtest {
namespace {

// Checks of 100 ms for StopThread.
int32_t StopChecks() { return ScaledCount(50); }

bool OnGuiThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

// A whole sign-in is several HTTPS round trips: the bounds leave room for a loaded machine.
bool RunEventLoopUntil(const std::function<bool()>& done,
                       std::chrono::milliseconds bound = Scaled(std::chrono::seconds(30))) {
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    check.start(2);
    QTimer::singleShot(static_cast<int>(bound.count()), &loop, &QEventLoop::quit);
    if (!done()) loop.exec();
    return done();
}

// The sign-in fixture with its thread owned by a CEngineOwnerBridge instead of the test owner.
class EngineThroughBridgeTest : public SigninThreadTest {
protected:
    void SetUp() override {
        SigninThreadTest::SetUp();
        if (HasFatalFailure()) return;
        bridgeOwner = std::make_unique<CEngineOwnerBridge>();
        thread = std::make_shared<CSigninThread>(bridgeOwner.get());
        bridgeOwner->SetSigninThread(thread);
        // The handlers run on the GUI thread only: no lock around what they record.
        bridgeOwner->SetDialogHandler(UWM_ACTIVITY_BEGIN, [this](uintptr_t, intptr_t lParam) -> intptr_t {
            Record("begin " + std::string(reinterpret_cast<const char*>(lParam)));
            return ++activityIds;
        });
        bridgeOwner->SetDialogHandler(UWM_ACTIVITY_END, [this](uintptr_t wParam, intptr_t lParam) -> intptr_t {
            Record("end " + std::to_string(wParam) + " " + reinterpret_cast<const char*>(lParam));
            return 0;
        });
        bridgeOwner->SetDialogHandler(UWM_SIGNIN_STATE, [this](uintptr_t wParam, intptr_t) -> intptr_t {
            Record("state " + std::to_string(wParam));
            return 0;
        });
    }
    void TearDown() override {
        // As the main dialog's shutdown does: closing first, then the threads are stopped.
        if (bridgeOwner) bridgeOwner->BeginClosing();
        SigninThreadTest::TearDown();
        thread.reset();
        bridgeOwner.reset();
    }

    void Record(const std::string& what) {
        if (!OnGuiThread()) offGui.push_back(what);
        seen.push_back(what);
    }

    std::unique_ptr<CEngineOwnerBridge> bridgeOwner;
    std::vector<std::string> seen;
    std::vector<std::string> offGui;
    intptr_t activityIds = 0;
};

TEST_F(EngineThroughBridgeTest, SignInWithTheAntiBotImageRunsEveryHandlerOnTheGuiThread) {
    site.AddAccount({"botuser", "pw", false, true});
    theSettings.SetString(Setting::eBayID, "botuser");
    ASSERT_TRUE(SetStoredPassword("pw"));
    bool sessionBusyInDialog = true;
    bridgeOwner->SetAntiBotHandler([&](std::string_view image, const std::string&, std::string& typed) {
        Record(image.empty() ? "anti-bot without an image" : "anti-bot");
        sessionBusyInDialog = bridgeOwner->IsSigninBusy();
        typed = site.BotAnswer(site.LastBotToken());
        return IDOK;
    });
    Start();
    Post(SIGNIN_CMD_SIGNIN);
    const std::string signedIn = " " + LoggedInText();
    ASSERT_TRUE(RunEventLoopUntil([&] { return !seen.empty() && seen.back().ends_with(signedIn); }))
        << ::testing::PrintToString(seen) << ReadLog();
    // One thread's sends, each handled before the next: each activity ends before the next one
    // begins, with the id its begin was given (a loaded machine may add a failed attempt or two).
    int begun = 0;
    int ended = 0;
    for (const std::string& s : seen) {
        if (s.starts_with("begin ")) ++begun;
        if (s.starts_with("end ")) {
            ++ended;
            EXPECT_TRUE(s.starts_with("end " + std::to_string(ended) + " ")) << s;
            EXPECT_EQ(ended, begun) << s;
        }
    }
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front(), "begin " + SignInText(1, 1));
    EXPECT_EQ(seen[seen.size() - 2], "state 1");
    EXPECT_EQ(seen.back(), "end " + std::to_string(activityIds) + signedIn);
    // The dialog comes inside the image's activity.
    const auto dialog = std::find(seen.begin(), seen.end(), "anti-bot");
    ASSERT_NE(dialog, seen.end()) << ::testing::PrintToString(seen);
    ASSERT_NE(dialog, seen.begin());
    EXPECT_TRUE(dialog[-1].starts_with("begin (Retrieving Bot Image, Attempt ")) << dialog[-1];
    EXPECT_TRUE(offGui.empty()) << ::testing::PrintToString(offGui);
    EXPECT_TRUE(bridgeOwner->IsSignedIn());
    EXPECT_FALSE(sessionBusyInDialog);
}

// The interface shuts down while the sign-in thread waits for the anti-bot dialog: the thread is
// answered with 0 (Cancel) and stops, although the GUI thread never ran the dialog.
TEST_F(EngineThroughBridgeTest, ShutdownWhileTheSigninThreadWaitsInTheAntiBotDialog) {
    site.AddAccount({"botuser", "pw", false, true});
    theSettings.SetString(Setting::eBayID, "botuser");
    ASSERT_TRUE(SetStoredPassword("pw"));
    int dialogs = 0;
    bridgeOwner->SetAntiBotHandler([&](std::string_view, const std::string&, std::string&) {
        ++dialogs;
        return IDOK;
    });
    Start();
    Post(SIGNIN_CMD_SIGNIN);
    // Serve until the image's activity has begun; the next send is the dialog, left waiting.
    const bool imageBegun = bridgeOwner->Bridge().WaitServing(
        [&] {
            return std::any_of(seen.begin(), seen.end(),
                               [](const std::string& s) { return s.starts_with("begin (Retrieving Bot Image"); });
        },
        Scaled(std::chrono::seconds(30)));
    ASSERT_TRUE(imageBegun) << ::testing::PrintToString(seen);
    ASSERT_TRUE(WaitUntil([&] { return bridgeOwner->Bridge().PendingSends() == 1; }, Scaled(std::chrono::seconds(5))));
    bridgeOwner->BeginClosing();
    EXPECT_TRUE(thread->StopThread(StopChecks()));
    EXPECT_EQ(dialogs, 0);
    EXPECT_FALSE(bridgeOwner->IsSignedIn());
    EXPECT_NE(ReadLog().find("The anti-bot dialog was cancelled"), std::string::npos);
}

// An auction worker posts to the grid with its auction's id, and the grid's handler (not the
// dialog's of the same numbers) gets it on the GUI thread.
TEST_F(EngineThroughBridgeTest, AnAuctionWorkersGridPostsReachTheGridWithItsId) {
    PutAuction("110000000001", std::chrono::hours(2));
    std::vector<intptr_t> itemChanged;
    std::vector<intptr_t> shippingChanged;
    bridgeOwner->SetGridHandler(UWM_GRID_ITEM_CHANGED, [&](uintptr_t, intptr_t lParam) -> intptr_t {
        if (!OnGuiThread()) offGui.push_back("grid item");
        itemChanged.push_back(lParam);
        return 0;
    });
    // The dialog's handlers of the same numbers record without reading lParam.
    for (uint32_t message : {UWM_SIGNIN_FAILED, UWM_ACTIVITY_BEGIN})
        bridgeOwner->SetDialogHandler(message, [this, message](uintptr_t, intptr_t) -> intptr_t {
            seen.push_back("dialog " + std::to_string(message));
            return 0;
        });
    bridgeOwner->SetGridHandler(UWM_GRID_SHIPPING_CHANGED, [&](uintptr_t, intptr_t lParam) -> intptr_t {
        shippingChanged.push_back(lParam);
        return 0;
    });
    auto worker = MakeWorker("110000000001", 2000);
    worker->SetOwner(bridgeOwner.get());
    worker->StartThread();
    ASSERT_TRUE(RunEventLoopUntil([&] { return !itemChanged.empty() && !shippingChanged.empty(); }));
    const auto id = static_cast<intptr_t>(worker->GetAuctionId());
    EXPECT_EQ(itemChanged.front(), id);
    EXPECT_EQ(shippingChanged.front(), id);
    EXPECT_TRUE(offGui.empty());
    EXPECT_TRUE(seen.empty()) << "a dialog handler ran: " << ::testing::PrintToString(seen);
    bridgeOwner->BeginClosing();
    EXPECT_TRUE(worker->StopThread(StopChecks()));
}

}  // namespace
}  // namespace qbtest
