/*
 * Exercises CEngineOwnerBridge, which lets worker threads call handlers that run on the GUI
 * thread. Each test registers handlers on the owner from the GUI thread, then calls in through the
 * IEngineOwner interface from a worker. The test body itself occupies the GUI thread, so a
 * worker's call is answered only while the test runs an event loop, or waits in a way that serves
 * calls. Results come back through captured locals, which the test checks once the worker or the
 * handlers have finished.
 */
#include "Quillbeam/ui/bridge/EngineOwnerBridge.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/Thread.h"
#include "tests/support/TimeScale.h"

namespace {

using namespace std::chrono_literals;
using qbtest::Scaled;
using qbtest::ScaledCount;

// Needs a living QCoreApplication, since instance() is dereferenced; the thread that object
// belongs to counts as the GUI thread.
bool OnGuiThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

// Runs the GUI thread's event loop until `done` is true; false when the bound ran out.
bool RunEventLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = Scaled(10s)) {
    // Loops may nest: a handler run by this loop can call the function again, and each call has
    // its own loop, timers and timeout flag.
    QEventLoop loop;
    bool timedOut = false;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    // Polling every 2 ms lets the condition be plain state changed by another thread, with no
    // signal needed to wake the loop.
    check.start(2);
    // With the loop as context object, the pending shot is dropped when the loop is destroyed, so
    // it can't fire into locals of a call that has returned.
    QTimer::singleShot(static_cast<int>(bound.count()), &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    // The check comes first because a condition that already holds needs no loop. The last check
    // below counts a condition met just as the bound ran out as success.
    if (!done()) loop.exec();
    return !timedOut || done();
}

// A worker thread that runs one body; joined on destruction.
class Worker {
public:
    explicit Worker(std::function<void()> body)
        : m_thread([this, body = std::move(body)] {
              body();
              // Set after the body returns, so whoever sees Done() as true also sees everything
              // the body wrote, including plain variables such as a std::string.
              m_done = true;
          }) {}
    ~Worker() {
        if (m_thread.joinable()) m_thread.join();
    }
    bool Done() const { return m_done; }

private:
    // Must stay declared before m_thread: members are initialised in order, and the thread may set
    // this flag as soon as it starts.
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

// Workers are joined after TearDown has begun closing, so that a failed check never leaves one
// waiting for the GUI thread.
class EngineOwnerBridgeTest : public ::testing::Test {
protected:
    void TearDown() override {
        owner.BeginClosing();
        workers.clear();
    }
    Worker& Start(std::function<void()> body) {
        // Held by pointer so that the returned reference stays valid when the vector grows, as
        // when a handler starts a second worker while the test still holds the first.
        workers.push_back(std::make_unique<Worker>(std::move(body)));
        return *workers.back();
    }

    CEngineOwnerBridge owner;
    IEngineOwner& engineOwner = owner;
    std::vector<std::unique_ptr<Worker>> workers;
};

TEST_F(EngineOwnerBridgeTest, AWorkersSendRunsOnTheGuiThreadThroughTheEventLoop) {
    std::string text;
    bool onGui = false;
    owner.SetDialogHandler(UWM_ACTIVITY_BEGIN, [&](uintptr_t, intptr_t lParam) -> intptr_t {
        onGui = OnGuiThread();
        // Copies the text while the sender is still blocked in SendMessage; the pointer refers to
        // a string local to the worker's body, which is gone once the body ends.
        text = reinterpret_cast<const char*>(lParam);
        return 17;
    });
    std::atomic<intptr_t> answer{-1};
    Worker& worker = Start([&] {
        const std::string activity = "Signing in";
        answer = engineOwner.SendMessage(UWM_ACTIVITY_BEGIN, 0, reinterpret_cast<intptr_t>(activity.c_str()));
    });
    ASSERT_TRUE(RunEventLoopUntil([&] { return worker.Done(); }));
    EXPECT_EQ(answer, 17);
    EXPECT_TRUE(onGui);
    EXPECT_EQ(text, "Signing in");
}

// WM_APP+4 is UWM_GRID_ITEM_CHANGED on the grid and UWM_ACTIVITY_BEGIN on the dialog.
TEST_F(EngineOwnerBridgeTest, APostedGridMessageReachesTheGridAndADialogPostTheDialog) {
    std::vector<std::string> ran;
    intptr_t gridItem = 0;
    owner.SetGridHandler(UWM_GRID_ITEM_CHANGED, [&](uintptr_t, intptr_t lParam) -> intptr_t {
        ran.push_back(OnGuiThread() ? "grid item" : "grid item off the GUI thread");
        gridItem = lParam;
        return 0;
    });
    // Nothing posts this to the dialog, so an entry from it in `ran` would mean the grid post went
    // to the dialog's handler.
    owner.SetDialogHandler(UWM_ACTIVITY_BEGIN, [&](uintptr_t, intptr_t) -> intptr_t {
        ran.push_back("dialog activity begin");
        return 0;
    });
    owner.SetDialogHandler(UWM_SIGNIN_FORCE, [&](uintptr_t, intptr_t) -> intptr_t {
        ran.push_back(OnGuiThread() ? "dialog signin force" : "dialog signin force off the GUI thread");
        return 0;
    });
    Start([&] {
        engineOwner.PostGridMessage(UWM_GRID_ITEM_CHANGED, 0, 4711);
        engineOwner.PostMessage(UWM_SIGNIN_FORCE, 0, 0);
    });
    // Waits for the handlers' entries and not for the worker, because a post may return before its
    // handler has run. The comparison then also checks that the two posts ran in the order they
    // were made.
    ASSERT_TRUE(RunEventLoopUntil([&] { return ran.size() >= 2; }));
    EXPECT_EQ(ran, (std::vector<std::string>{"grid item", "dialog signin force"}));
    EXPECT_EQ(gridItem, 4711);
}

TEST_F(EngineOwnerBridgeTest, MessageBoxAndAntiBotDialogRunOnTheGuiThreadWhileTheWorkerWaits) {
    std::string seen;
    owner.SetMessageBoxHandler([&](const std::string& text, const std::string& caption, uint32_t style) {
        seen += (OnGuiThread() ? "" : "off the GUI thread: ") + caption + ": " + text + " " + std::to_string(style);
        return IDYES;
    });
    owner.SetAntiBotHandler([&](std::string_view image, const std::string& errorText, std::string& typed) {
        seen +=
            std::string(" | ") + (OnGuiThread() ? "" : "off the GUI thread: ") + std::string(image) + " " + errorText;
        typed = "x7k";
        return IDOK;
    });
    std::atomic<int32_t> box{-1};
    std::atomic<int32_t> antiBot{-1};
    // Filled in by the handler on the GUI thread through the reference the worker passed, and read
    // here only after the worker is done.
    std::string typed;
    Worker& worker = Start([&] {
        box = engineOwner.ShowMessageBox("Bid 12.00?", "Warning", MB_YESNO);
        antiBot = engineOwner.ShowAntiBotDialog("GIF89a", "Try again", typed);
    });
    ASSERT_TRUE(RunEventLoopUntil([&] { return worker.Done(); }));
    EXPECT_EQ(box, IDYES);
    EXPECT_EQ(antiBot, IDOK);
    EXPECT_EQ(typed, "x7k");
    // The 4 is MB_YESNO, printed as a number. An "off the GUI thread" prefix from either handler
    // would make this comparison fail.
    EXPECT_EQ(seen, "Warning: Bid 12.00? 4 | GIF89a Try again");
}

// A message box runs a nested event loop; other workers' sends are handled inside it.
TEST_F(EngineOwnerBridgeTest, SendsAreHandledInsideAModalLoopOfAHandler) {
    std::atomic<bool> secondHandled{false};
    owner.SetDialogHandler(UWM_HIGH_BIDDER, [&](uintptr_t, intptr_t) -> intptr_t {
        secondHandled = true;
        return 2;
    });
    Worker* second = nullptr;
    std::atomic<intptr_t> secondAnswer{-1};
    owner.SetMessageBoxHandler([&](const std::string&, const std::string&, uint32_t) {
        // Started from inside the handler, so the second send is certain to arrive while the first
        // worker's message box is still open.
        second = &Start([&] { secondAnswer = engineOwner.SendMessage(UWM_HIGH_BIDDER, 0, 0); });
        // IDNO is returned only if the second send was handled within this nested loop; on a
        // timeout the answer is 0 and the check on `box` fails.
        return RunEventLoopUntil([&] { return secondHandled.load(); }) ? IDNO : 0;
    });
    std::atomic<int32_t> box{-1};
    Worker& first = Start([&] { box = engineOwner.ShowMessageBox("Buy it now?", "Warning", MB_YESNO); });
    // `second` stays null until the message box handler has run, hence the test before it is
    // dereferenced.
    ASSERT_TRUE(RunEventLoopUntil([&] { return first.Done() && second && second->Done(); }));
    EXPECT_EQ(box, IDNO);
    EXPECT_EQ(secondAnswer, 2);
}

TEST_F(EngineOwnerBridgeTest, OnceClosingBeganCallsAnswerZeroWithoutAHandler) {
    int handlers = 0;
    owner.SetMessageBoxHandler([&](const std::string&, const std::string&, uint32_t) {
        ++handlers;
        return IDYES;
    });
    owner.SetDialogHandler(UWM_ITEM_WON, [&](uintptr_t, intptr_t) -> intptr_t { return ++handlers; });
    owner.SetGridHandler(UWM_GRID_ITEM_CHANGED, [&](uintptr_t, intptr_t) -> intptr_t { return ++handlers; });
    owner.BeginClosing();
    // Starting at -1 tells an answer of 0 from a call that never returned one.
    std::atomic<int32_t> box{-1};
    std::atomic<intptr_t> sent{-1};
    Worker& worker = Start([&] {
        engineOwner.PostGridMessage(UWM_GRID_ITEM_CHANGED, 0, 1);
        box = engineOwner.ShowMessageBox("Bid?", "Warning", MB_YESNO);
        sent = engineOwner.SendMessage(UWM_ITEM_WON, 0, 0);
    });
    // Nothing serves meanwhile: the worker must not wait for the GUI thread.
    const auto end = std::chrono::steady_clock::now() + Scaled(10s);
    while (!worker.Done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(worker.Done());
    // Gives a grid post that had been queued despite the closing its chance to run, so that the
    // zero handler count covers posts as well as the blocking calls.
    QCoreApplication::processEvents();
    EXPECT_EQ(box, 0);
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(handlers, 0);
}

// The owner makes the thread kit's waits serve: stopping a worker that waits in a message box
// does not deadlock.
TEST_F(EngineOwnerBridgeTest, StoppingAWorkerInsideAMessageBoxServesIt) {
    bool onGui = false;
    owner.SetMessageBoxHandler([&](const std::string&, const std::string&, uint32_t) {
        onGui = OnGuiThread();
        return IDYES;
    });
    class BoxThread : public CThread {
    public:
        explicit BoxThread(IEngineOwner& owner) : m_owner(owner) {}
        std::atomic<int32_t> answer{-1};

    protected:
        int ThreadProcedure() override {
            answer = m_owner.ShowMessageBox("Bid?", "Warning", MB_YESNO);
            return 0;
        }

    private:
        IEngineOwner& m_owner;
    };
    auto worker = std::make_shared<BoxThread>(owner);
    worker->StartThread();
    // No event loop runs in this test, so the message box can be answered only from within
    // StopThread's wait on the GUI thread. The answer IDYES shows that the handler ran and its
    // result reached the worker before it ended.
    ASSERT_TRUE(worker->StopThread(ScaledCount(100)));
    EXPECT_EQ(worker->answer, IDYES);
    EXPECT_TRUE(onGui);
}

}  // namespace
