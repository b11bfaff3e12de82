// The My eBay import dialog and the log upload's dialogs, offscreen: the lists ticked at first and
// the commands posted (none for nothing ticked), the details dialog's validation balloons, and the
// progress dialog against the loopback site with the real message bridge as the main dialog:
// success, an error answer, Cancel during the upload and Cancel just as the thread tells the main
// dialog. Screenshots go to <build>/screenshots/dialogs-*.png.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QEventLoop>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Quillbeam/engine/signin/SigninThread.h"
#include "Quillbeam/ui/bridge/EngineOwnerBridge.h"
#include "Quillbeam/ui/dialogs/ImportWatchDlg.h"
#include "Quillbeam/ui/dialogs/UploadDlg.h"
#include "Quillbeam/ui/dialogs/UploadLogDlg.h"
#include "platform/widgets/BalloonWindow.h"
#include "tests/fakesite/FakeSite.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TimeScale.h"

namespace {

using namespace std::chrono_literals;
using Endpoint = fakesite::Endpoint;

// Covers three dialogs in order of growing machinery. The import and details dialogs are filled
// and clicked directly, and their results are compared with tables of cases. The upload tests run
// the dialog's real worker thread against a local fake site that can delay or refuse the answer,
// while the bridge records the notice meant for the main dialog. What separates those tests is how
// the GUI thread waits: in exec(), in RunEventLoopUntil, or in WaitWithoutEvents, which
// deliberately leaves messages from the worker unserved.
void SaveScreenshot(QWidget* window, const char* name) {
    QDir().mkpath(QStringLiteral(QB_SCREENSHOT_DIR));
    window->grab().save(QStringLiteral(QB_SCREENSHOT_DIR "/dialogs-%1.png").arg(QLatin1String(name)));
}

// Polls the condition every 2 ms while events are served and gives up after the scaled bound. The
// condition is called many times, on entry and once more for the result, so it must bear
// repetition. One that stays false simply keeps events running for the whole bound.
bool RunEventLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = 10s) {
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    check.start(2);
    // The loop is the timer's context object, so when the condition is met early the pending
    // timeout goes away with the loop and cannot reach a destroyed object.
    QTimer::singleShot(static_cast<int>(qbtest::Scaled(bound).count()), &loop, &QEventLoop::quit);
    if (!done()) loop.exec();
    return done();
}

// Waits without running the event loop.
bool WaitWithoutEvents(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + qbtest::Scaled(bound);
    // The condition comes before the deadline, so one that already holds succeeds whatever the
    // bound.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// --- My eBay Auctions ------------------------------------------------------------------------------

TEST(ImportWatchDlgTest, WatchedAndBiddingStartTicked) {
    CImportWatchDlg dialog;
    EXPECT_EQ(dialog.windowTitle(), "My eBay Auctions");
    EXPECT_TRUE(dialog.CheckBox(CImportWatchDlg::kWatchedId)->isChecked());
    EXPECT_TRUE(dialog.CheckBox(CImportWatchDlg::kBiddingId)->isChecked());
    EXPECT_FALSE(dialog.CheckBox(CImportWatchDlg::kWonId)->isChecked());
    EXPECT_FALSE(dialog.CheckBox(CImportWatchDlg::kLostId)->isChecked());
    EXPECT_EQ(dialog.CheckBox(CImportWatchDlg::kWonId)->text(), "Won Items (last 60 days)");
    dialog.show();
    SaveScreenshot(&dialog, "import");
}

TEST(ImportWatchDlgTest, OkPostsTheTickedListsInOrder) {
    struct Case {
        const char* name;
        bool watched, bidding, won, lost;
        bool ok;
        // The order in which commands must be posted, which differs from the order of the four
        // flags above: bidding, won, lost, then watching.
        std::vector<uint32_t> commands;
        // The button stays disabled once something was posted, and is usable again after Cancel or
        // after OK with nothing ticked.
        bool buttonEnabled;
    };
    const Case cases[] = {
        {"as opened", true, true, false, false, true, {SIGNIN_CMD_IMPORT_BIDDING, SIGNIN_CMD_IMPORT_WATCHING}, false},
        {"all",
         true,
         true,
         true,
         true,
         true,
         {SIGNIN_CMD_IMPORT_BIDDING, SIGNIN_CMD_IMPORT_WON, SIGNIN_CMD_IMPORT_LOST, SIGNIN_CMD_IMPORT_WATCHING},
         false},
        {"lost only", false, false, false, true, true, {SIGNIN_CMD_IMPORT_LOST}, false},
        {"nothing ticked", false, false, false, false, true, {}, true},
        {"cancel", true, true, true, true, false, {}, true},
    };
    for (const Case& c : cases) {
        QPushButton myEbay(QStringLiteral("My eBay"));
        CImportWatchDlg dialog;
        // Runs inside the dialog's event loop, which RunMyEbayImport enters below. All four boxes
        // are set explicitly because two of them start ticked.
        QTimer::singleShot(0, &dialog, [&] {
            dialog.CheckBox(CImportWatchDlg::kWatchedId)->setChecked(c.watched);
            dialog.CheckBox(CImportWatchDlg::kBiddingId)->setChecked(c.bidding);
            dialog.CheckBox(CImportWatchDlg::kWonId)->setChecked(c.won);
            dialog.CheckBox(CImportWatchDlg::kLostId)->setChecked(c.lost);
            dialog.Buttons()->button(c.ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
        });
        std::vector<uint32_t> posted;
        // The commands are collected twice, as handed to the callback and as returned, and both
        // must agree with the case.
        const auto returned = RunMyEbayImport(dialog, &myEbay, [&](uint32_t command) { posted.push_back(command); });
        EXPECT_EQ(posted, c.commands) << c.name;
        EXPECT_EQ(returned, c.commands) << c.name;
        EXPECT_EQ(myEbay.isEnabled(), c.buttonEnabled) << c.name;
    }
}

// --- Upload Log to Developer -----------------------------------------------------------------------

TEST(UploadLogDlgTest, MissingFieldsArePointedAtContactFirst) {
    struct Case {
        const char* name;
        const char* first;
        const char* last;
        const char* email;
        const char* description;
        const char* tip;  // nullptr: accepted
        // The control the balloon must point at; not read when the input is accepted.
        int target;
    };
    // Text made of blanks or line breaks counts as missing. A missing contact field is reported
    // before a missing description, and the e-mail is required but its form is not checked, so
    // "not an address" passes.
    const Case cases[] = {
        {"first name blank", "   ", "Lovelace", "ada@example.test", "It did not bid", CUploadLogDlg::kMissingInput,
         CUploadLogDlg::kFirstNameId},
        {"last name missing", "Ada", "", "ada@example.test", "It did not bid", CUploadLogDlg::kMissingInput,
         CUploadLogDlg::kLastNameId},
        {"e-mail missing", "Ada", "Lovelace", "", "x", CUploadLogDlg::kMissingInput, CUploadLogDlg::kEmailId},
        {"description missing", "Ada", "Lovelace", "ada@example.test", " \n ", CUploadLogDlg::kMissingDescription,
         CUploadLogDlg::kDescriptionId},
        {"both missing: contact first", "", "Lovelace", "ada@example.test", "", CUploadLogDlg::kMissingInput,
         CUploadLogDlg::kFirstNameId},
        {"all there", "Ada", "Lovelace", "not an address", "  It did not bid  ", nullptr, 0},
    };
    for (const Case& c : cases) {
        CUploadLogDlg dialog;
        dialog.show();
        QApplication::setActiveWindow(&dialog);
        // Control() gives back a plain widget, so these casts rely on each id naming the right
        // kind of edit: three line edits and one multi-line edit for the description.
        static_cast<QLineEdit*>(dialog.Control(CUploadLogDlg::kFirstNameId))->setText(c.first);
        static_cast<QLineEdit*>(dialog.Control(CUploadLogDlg::kLastNameId))->setText(c.last);
        static_cast<QLineEdit*>(dialog.Control(CUploadLogDlg::kEmailId))->setText(c.email);
        static_cast<QPlainTextEdit*>(dialog.Control(CUploadLogDlg::kDescriptionId))->setPlainText(c.description);
        dialog.Buttons()->button(QDialogButtonBox::Ok)->click();
        if (!c.tip) {
            EXPECT_EQ(dialog.result(), QDialog::Accepted) << c.name;
            EXPECT_FALSE(dialog.HelpTip()->IsTipShown()) << c.name;
            // The texts go as typed, blanks included.
            EXPECT_EQ(dialog.m_description, c.description);
            EXPECT_EQ(dialog.m_firstName, c.first);
            EXPECT_EQ(dialog.m_email, c.email);
            continue;
        }
        EXPECT_TRUE(dialog.isVisible()) << c.name;
        EXPECT_NE(dialog.result(), QDialog::Accepted) << c.name;
        ASSERT_TRUE(dialog.HelpTip()->IsTipShown()) << c.name;
        QWidget* target = dialog.Control(c.target);
        // The balloon's anchor is the centre of the faulty control in screen coordinates, so it
        // moves with the dialog's position.
        EXPECT_EQ(dialog.HelpTip()->Anchor(), target->mapToGlobal(target->rect().center())) << c.name;
        EXPECT_EQ(dialog.focusWidget(), target) << c.name;
        if (std::string(c.name) == "first name blank") {
            // Gives the balloon's window time to appear before it is grabbed. The result is
            // ignored because this serves the picture and not the check.
            RunEventLoopUntil([&] { return dialog.HelpTip()->isVisible(); }, 2s);
            SaveScreenshot(&dialog, "uploadlog");
            SaveScreenshot(dialog.HelpTip(), "uploadlog-missing-input");
        }
        if (std::string(c.name) == "description missing") {
            RunEventLoopUntil([&] { return dialog.HelpTip()->isVisible(); }, 2s);
            SaveScreenshot(dialog.HelpTip(), "uploadlog-missing-description");
        }
    }
}

TEST(UploadLogDlgTest, TheDescriptionHoldsAtMost1024Characters) {
    CUploadLogDlg dialog;
    auto* edit = static_cast<QPlainTextEdit*>(dialog.Control(CUploadLogDlg::kDescriptionId));
    // The text is set by code and not typed, so the limit has to hold for that path too: of 1500
    // characters, kMaxDescription remain.
    edit->setPlainText(QString(1500, QLatin1Char('x')));
    EXPECT_EQ(edit->toPlainText().size(), CUploadLogDlg::kMaxDescription);
}

// --- Sending Log... --------------------------------------------------------------------------------

// The progress dialog with the failure it would tell kept instead of shown.
class TestUploadDlg : public CUploadDlg {
public:
    using CUploadDlg::CUploadDlg;
    std::vector<std::string> failures;

protected:
    // Overriding the report keeps the test free of anything that would wait for a user, and lets
    // it count the reports as well as read them.
    void ReportFailure(const std::string& error) override { failures.push_back(error); }
};

class UploadDlgTest : public ::testing::Test {
protected:
    void SetUp() override {
        qbtest::ResetEngineState();
        // A fatal failure here skips the test body but not TearDown, which therefore has to cope
        // with a maker that was not set.
        ASSERT_TRUE(site.Start()) << site.LastError();
        // An optional, because the site's address is known only after it has started. It must be
        // in place before a dialog starts its upload.
        maker.emplace("QUILLBEAM_MAKER_SERVER", site.HttpBase());
        logPath = dir.path() + "/130000000001.log";
        std::ofstream log(logPath, std::ios::binary);
        // The size is tested before each line, so the log ends at 20000 bytes or slightly above.
        // The stream closes at the end of SetUp, which puts the whole file on disk before a test
        // uploads it.
        for (int i = 0; log.tellp() < 20000; ++i) log << "line " << i << " of the auction's log\n";
        bridge.SetDialogHandler(UWM_LOG_UPLOADED, [this](uintptr_t, intptr_t lParam) -> intptr_t {
            // The message carries a pointer to the text, so it is copied into a string here while
            // the sender is still waiting for the reply.
            uploaded.push_back(reinterpret_cast<const char*>(lParam));
            return 0;
        });
    }
    void TearDown() override {
        // Drops the server override before stopping the site it points to. On an empty optional
        // this does nothing.
        maker.reset();
        site.Stop();
        qbtest::ResetEngineState();
    }

    void Fill(CUploadDlg& dialog) {
        // The last argument is the auction number that UWM_LOG_UPLOADED must bring back; the
        // contact and description are valid so that the upload can start.
        EXPECT_TRUE(
            dialog.SetParameters("It did not bid", "Ada", "Lovelace", "ada@example.test", logPath, "130000000001"));
    }

    qbtest::TempDir dir;
    fakesite::FakeSite site;
    std::optional<qbtest::ScopedEnv> maker;
    std::string logPath;
    CEngineOwnerBridge bridge;
    std::vector<std::string> uploaded;  // UWM_LOG_UPLOADED as the main dialog saw it
};

TEST_F(UploadDlgTest, AnUploadEndsTheDialogAndTellsTheMainDialogOnce) {
    TestUploadDlg dialog(&bridge);
    Fill(dialog);
    EXPECT_EQ(dialog.windowTitle(), "Sending Log...");
    // Shown half way for the screenshot: the site holds the answer back a moment.
    site.AddFault({fakesite::FaultKind::Delay, Endpoint::LogUpload, "", 1, 300ms, 500, 0});
    // 100 ms falls inside the 300 ms for which the answer is held back, so the grab shows the
    // upload still under way.
    QTimer::singleShot(100, &dialog, [&] { SaveScreenshot(&dialog, "upload-progress"); });
    EXPECT_EQ(dialog.exec(), QDialog::Rejected) << "the thread's close ends it as Cancel would";
    // The dialog's result is the same as after Cancel, so success has to be read from the thread's
    // outcome.
    EXPECT_EQ(dialog.UploadThread().GetOutcome(), CUploadThread::Outcome::Uploaded);
    EXPECT_EQ(uploaded, (std::vector<std::string>{"130000000001"}));
    EXPECT_TRUE(dialog.failures.empty());
    EXPECT_EQ(dialog.Progress()->minimum(), 1);
    EXPECT_EQ(dialog.Progress()->maximum(), 100);
    EXPECT_EQ(site.CountRequests(Endpoint::LogUpload), 1u);
}

TEST_F(UploadDlgTest, AnErrorAnswerIsToldAndNeverAsUploaded) {
    site.AddFault({fakesite::FaultKind::Status, Endpoint::LogUpload, "", 1, 0ms, 503, 0});
    TestUploadDlg dialog(&bridge);
    Fill(dialog);
    dialog.exec();
    EXPECT_EQ(dialog.UploadThread().GetOutcome(), CUploadThread::Outcome::Failed);
    // Fatal if the count differs, because the next line reads the first entry.
    ASSERT_EQ(dialog.failures.size(), 1u);
    EXPECT_NE(dialog.failures[0].find("503"), std::string::npos) << dialog.failures[0];
    EXPECT_TRUE(uploaded.empty());
}

TEST_F(UploadDlgTest, CancelDuringTheUploadEndsItWithoutTheNotice) {
    site.AddFault({fakesite::FaultKind::Delay, Endpoint::LogUpload, "", -1, 20s, 500, 0});
    TestUploadDlg dialog(&bridge);
    Fill(dialog);
    // Shown without exec(), so the test keeps control and can choose the moment of the click.
    dialog.show();
    // Waits until the request has reached the site, so that Cancel meets an upload in progress and
    // not one that has yet to connect.
    ASSERT_TRUE(RunEventLoopUntil([&] { return site.CountRequests(Endpoint::LogUpload) == 1; }));
    const auto before = std::chrono::steady_clock::now();
    // The click returns after the dialog has finished cancelling, so the time around it measures
    // the whole wait. The site holds its answer for 20 s, and a Cancel that waited for it would
    // miss the 5 s bound.
    dialog.CancelButton()->click();
    EXPECT_LT(std::chrono::steady_clock::now() - before, qbtest::Scaled(5s));
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(dialog.UploadThread().GetOutcome(), CUploadThread::Outcome::Cancelled);
    EXPECT_TRUE(dialog.UploadThread().HasThreadEnded());
    // Serves events for another 100 ms, so a notice or failure still queued would arrive before
    // the two lists are checked for being empty.
    RunEventLoopUntil([] { return false; }, 100ms);
    EXPECT_TRUE(uploaded.empty());
    EXPECT_TRUE(dialog.failures.empty());
}

TEST_F(UploadDlgTest, CancelAsTheThreadTellsTheMainDialogDoesNotDeadlock) {
    TestUploadDlg dialog(&bridge);
    Fill(dialog);
    // Showing the dialog is enough to start the upload. From here until the click the test must
    // not run an event loop, or the notice would be served too early.
    dialog.show();
    // The GUI thread runs no event loop now: once the upload is done, the thread waits in its
    // sent UWM_LOG_UPLOADED for this thread.
    ASSERT_TRUE(
        WaitWithoutEvents([&] { return dialog.UploadThread().GetOutcome() == CUploadThread::Outcome::Uploaded; }, 10s));
    // The outcome is set before the notice is served, so this pause gives the thread time to get
    // from the one to the waiting send. It sleeps without serving events, which keeps the send
    // pending.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(uploaded.empty()) << "not served yet";
    // Cancel waits for the thread without a bound: it must serve the send meanwhile.
    dialog.CancelButton()->click();
    EXPECT_TRUE(dialog.UploadThread().HasThreadEnded());
    // The notice is handled inside the click itself, while Cancel waits for the thread. As the
    // upload had already succeeded, it must still arrive, and once.
    EXPECT_EQ(uploaded, (std::vector<std::string>{"130000000001"}));
    EXPECT_FALSE(dialog.isVisible());
}

}  // namespace
