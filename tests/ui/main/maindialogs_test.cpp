// The main window's help commands (the help viewer at each tab, F1, a help file that cannot be
// opened) and the anti-bot dialog of a sign-in on the loopback site, answered as a user would.
// Screenshots go to <build>/screenshots/.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Quillbeam/engine/settings/PasswordCodec.h"
#include "Quillbeam/engine/settings/Settings.h"
#include "Quillbeam/engine/settings/SettingsCatalogue.h"
#include "Quillbeam/ui/dialogs/AntiBotDlg.h"
#include "Quillbeam/ui/grid/EbayItemGrid.h"
#include "platform/core/HttpClient.h"
#include "platform/widgets/HelpViewer.h"
#include "platform/widgets/MarkupView.h"
#include "tests/fakesite/FakeSite.h"
#include "tests/ui/main/MainWindowFixture.h"

namespace qbtest {
namespace {

using platform::widgets::HelpViewer;

// Draws the widget itself through grab(), so no real screen is needed. The result of saving is not
// checked, so a missing picture does not fail a test.
void SaveScreenshot(QWidget* window, const QString& name) {
    QDir().mkpath(QStringLiteral(QB_SCREENSHOT_DIR));
    window->grab().save(QStringLiteral(QB_SCREENSHOT_DIR "/") + name);
}

// --- Help -----------------------------------------------------------------------------------

class MainHelpTest : public MainWindowTest {
protected:
    // The base SetUp runs first because the copies go into this test's own folder. QFile::copy
    // does not overwrite and returns false if the target exists. The .qhc collection refers to the
    // .qch file, so both are copied side by side. helpFile stays empty here; each test sets it
    // before Open(), which copies it into the window's options.
    void SetUp() override {
        MainWindowTest::SetUp();
        for (const char* name : {"Quillbeam.qhc", "Quillbeam.qch"})
            ASSERT_TRUE(QFile::copy(QStringLiteral(QB_HELP_FOLDER "/") + name, QString::fromStdString(home.file(name))))
                << name;
    }
};

TEST_F(MainHelpTest, EachHelpRequestOpensTheOneViewerAtItsTab) {
    helpFile = home.file("Quillbeam.qhc");
    CQuillbeamDlg& w = Open();
    w.show();
    QApplication::setActiveWindow(&w);
    struct Case {
        const char* name;
        std::function<void()> ask;
        HelpViewer::Tab tab;
    };
    // Each case asks for a different tab from the one before it (Index, Contents, Search,
    // Contents, Search, Index), so a request that merely left the viewer on its last tab would
    // fail.
    const std::vector<Case> cases = {
        {"Help > Index", [&] { w.Action(CQuillbeamDlg::ID_HELP_INDEX)->trigger(); }, HelpViewer::Tab::Index},
        {"Help > Contents", [&] { w.Action(CQuillbeamDlg::ID_HELP_CONTENTS)->trigger(); }, HelpViewer::Tab::Contents},
        {"Help > Search", [&] { w.Action(CQuillbeamDlg::ID_HELP_SEARCH)->trigger(); }, HelpViewer::Tab::Search},
        {"F1 in the grid",
         [&] {
             // The viewer shown by the earlier cases may have taken activation, and the key press
             // is meant for a focused grid in the active window.
             QApplication::setActiveWindow(&w);
             w.GetGrid().setFocus();
             QTest::keyClick(&w.GetGrid(), Qt::Key_F1);
         },
         HelpViewer::Tab::Contents},
        {"WinHelp, search", [&] { w.WinHelp(0, CQuillbeamDlg::HH_DISPLAY_SEARCH); }, HelpViewer::Tab::Search},
        {"WinHelp, index", [&] { w.WinHelp(0, CQuillbeamDlg::HH_DISPLAY_INDEX); }, HelpViewer::Tab::Index},
    };
    HelpViewer* first = nullptr;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Hidden before each further request, so that the visibility check below proves that this
        // request showed it again.
        if (first) first->hide();
        c.ask();
        HelpViewer* viewer = w.GetHelpViewer();
        ASSERT_NE(viewer, nullptr);
        if (!first) first = viewer;
        EXPECT_EQ(viewer, first) << "one viewer, kept";
        EXPECT_TRUE(viewer->isVisible());
        EXPECT_EQ(viewer->CurrentTab(), c.tab);
        // The page may arrive only through the event loop, so the check waits for it instead of
        // reading it at once.
        EXPECT_TRUE(ProcessEventsUntil([&] { return !viewer->CurrentPage().isEmpty(); }));
        EXPECT_EQ(viewer->windowTitle(), "Quillbeam Help");
    }
    EXPECT_TRUE(prompts->boxes.empty());
    // The last case left the viewer at Index; this brings Contents back for the picture.
    w.Action(CQuillbeamDlg::ID_HELP_CONTENTS)->trigger();
    SaveScreenshot(first, QStringLiteral("help-main-contents.png"));
    // The shutdown puts it away with the window.
    w.SaveStateAndShutdown();
    // Reads through the pointer kept from the first case, so the shutdown has to hide the viewer
    // while the object stays alive.
    EXPECT_FALSE(first->isVisible());
}

TEST_F(MainHelpTest, AHelpFileThatCannotBeOpenedIsToldInABox) {
    // A file that exists but holds no help collection: 2048 '#' characters. The temporary stream
    // closes at the end of this statement, so the bytes are written before any window opens the
    // file.
    std::ofstream(home.file("damaged.qhc"), std::ios::binary) << std::string(2048, '#');
    struct Case {
        std::string file;
        std::string text;
    };
    // Each text is the start of the expected message. The damaged file's text ends at "<br>", and
    // whatever reason follows it is left uncompared.
    const std::vector<Case> cases = {
        {home.file("none.qhc"), "Help file not found:<br>" + home.file("none.qhc")},
        {"", "Help file not found:<br>"},
        {home.file("damaged.qhc"), "The help file cannot be opened:<br>" + home.file("damaged.qhc") + "<br>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Ends the previous window before the boxes are cleared, so nothing it says while closing
        // counts for this case. Open() alone would build the new window while the old one still
        // lived.
        dlg.reset();
        prompts->boxes.clear();
        helpFile = c.file;
        CQuillbeamDlg& w = Open();
        for (int id : {CQuillbeamDlg::ID_HELP_CONTENTS, CQuillbeamDlg::ID_HELP_SEARCH}) {
            w.Action(id)->trigger();
            // A failed open leaves no viewer behind, so the second request tries afresh and brings
            // the second of the two boxes counted below.
            EXPECT_EQ(w.GetHelpViewer(), nullptr);
        }
        ASSERT_EQ(prompts->boxes.size(), 2u) << "told at every request";
        for (const auto& box : prompts->boxes) {
            EXPECT_EQ(box.text.substr(0, c.text.size()), c.text) << box.text;
            EXPECT_EQ(box.caption, "Quillbeam");
            EXPECT_EQ(box.style, mainwnd::kBoxIconError);
        }
    }
}

// --- The anti-bot dialog ----------------------------------------------------------------------

// The prompts with the real anti-bot dialog, answered by the test.
class AntiBotPrompts : public RecordingPrompts {
public:
    // Other dialogs go to the base class's script. For an anti-bot dialog the answer is queued
    // first and then exec() blocks, so the answer runs inside the dialog's own event loop. It has
    // to close the dialog, or exec() never returns. The dialog is the timer's context object, so
    // the answer is dropped if the dialog is destroyed first.
    int RunModal(QDialog& dialog) override {
        auto* antiBot = qobject_cast<CAntiBotDlg*>(&dialog);
        if (!antiBot) return RecordingPrompts::RunModal(dialog);
        const int call = ++antiBotDialogs;
        QTimer::singleShot(0, antiBot, [this, antiBot, call] {
            // Records the failure without returning, so the answer still runs and can close the
            // dialog.
            if (QApplication::activeModalWidget() != antiBot) ADD_FAILURE() << "the dialog is not modal";
            answer(*antiBot, call);
        });
        return antiBot->exec();
    }
    // Receives the dialog and its number, counted from 1. Set it before the sign-in can open a
    // dialog, since calling an empty std::function throws.
    std::function<void(CAntiBotDlg&, int call)> answer;
    int antiBotDialogs = 0;
};

class MainAntiBotTest : public MainWindowTest {
protected:
    // The base SetUp comes first: it assigns plain prompts, which are replaced here, and it points
    // the registry store at the test's folder, which StoreSettings writes to. Everything must be
    // in place before Open(), because the window starts signing in by itself.
    void SetUp() override {
        MainWindowTest::SetUp();
        antiBotPrompts = std::make_shared<AntiBotPrompts>();
        prompts = antiBotPrompts;
        ASSERT_TRUE(site.Start()) << site.LastError();
        site.AddAccount({"botuser", "pw", false, true});
        profile.emplace("QUILLBEAM_SITE_PROFILE", site.ProfilePath());
        // Starts from the current defaults and changes only the CA file, so the other options keep
        // their values.
        HttpClientOptions options = CHttpClientT::GetDefaultOptions();
        options.caFile = site.CaFile();
        CHttpClientT::SetDefaultOptions(options);
        // The account is set: the window signs in as it starts.
        StoreSettings([] {
            theSettings.SetString(Setting::Location, "US");
            theSettings.SetString(Setting::eBayID, "botuser");
            theSettings.SetString(Setting::eBayPassKey, std::string(kDefaultPasswordKey));
            ASSERT_TRUE(SetStoredPassword("pw"));
        });
    }
    // The base TearDown destroys the window first, so the site is still there to answer while the
    // window closes.
    void TearDown() override {
        MainWindowTest::TearDown();
        site.Stop();
    }

    // Reads the whole log afresh at each call, so it can be polled while the file grows. A file
    // that does not exist yet gives an empty string.
    std::string SigninLog() const {
        std::ifstream in(home.path() + "/data/Kestrelwick/Quillbeam/Logs/SigninThread.log");
        return {std::istreambuf_iterator<char>(in), {}};
    }

    fakesite::FakeSite site;
    std::optional<ScopedEnv> profile;
    std::shared_ptr<AntiBotPrompts> antiBotPrompts;
};

TEST_F(MainAntiBotTest, TheTypedCharactersSignIn) {
    std::string shownError;
    bool secondHasPicture = false;
    // The first dialog gets a wrong answer through the OK button, the second the right one through
    // the Return key, so both ways of confirming are used. What the second dialog shows is stored
    // here and compared after the sign-in.
    antiBotPrompts->answer = [&](CAntiBotDlg& d, int call) {
        if (call == 1) {
            // A mistake first: the site answers with a new picture and its error message.
            EXPECT_TRUE(d.HasPicture());
            EXPECT_EQ(d.Instruction()->Markup(), QString::fromLatin1(kAntiBotInstruction));
            QTest::keyClicks(d.TextEdit(), "no digits");
            d.OkButton()->click();
            return;
        }
        shownError = d.Instruction()->Markup().toStdString();
        secondHasPicture = d.HasPicture();
        SaveScreenshot(&d, QStringLiteral("dialog-antibot-site.png"));
        // The token is read only now, when the second picture is the latest one the site has
        // issued.
        QTest::keyClicks(d.TextEdit(), QString::fromStdString(site.BotAnswer(site.LastBotToken())));
        QTest::keyClick(d.TextEdit(), Qt::Key_Return);
    };
    CQuillbeamDlg& w = Open();
    EXPECT_TRUE(ProcessEventsUntil([&] { return w.IsSignedIn(); }, std::chrono::seconds(30))) << SigninLog();
    EXPECT_EQ(antiBotPrompts->antiBotDialogs, 2);
    // The error is appended to the usual instruction and does not replace it.
    EXPECT_EQ(shownError, std::string(kAntiBotInstruction) +
                              "<br><br><font color=red>The characters you typed did not match the picture. Please try "
                              "again.</font>");
    EXPECT_TRUE(secondHasPicture);
    EXPECT_TRUE(site.HasSession("botuser"));
}

TEST_F(MainAntiBotTest, CancelEndsTheSignIn) {
    antiBotPrompts->answer = [](CAntiBotDlg& d, int) {
        // Characters are typed before Cancel to show that they are not sent: the site must still
        // count a single sign-in post.
        QTest::keyClicks(d.TextEdit(), "12345");
        d.CancelButton()->click();
    };
    CQuillbeamDlg& w = Open();
    ASSERT_TRUE(
        ProcessEventsUntil([&] { return SigninLog().find("The anti-bot dialog was cancelled") != std::string::npos; },
                           std::chrono::seconds(30)))
        << SigninLog();
    // The condition never holds, so this runs events for the full 500 ms (scaled) and its false
    // result is expected. A second dialog or post would have time to appear before the checks
    // below.
    ProcessEventsUntil([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_EQ(antiBotPrompts->antiBotDialogs, 1);
    EXPECT_FALSE(w.IsSignedIn());
    EXPECT_EQ(site.CountRequests(fakesite::Endpoint::SignInPost), 1u);
    EXPECT_FALSE(site.HasSession("botuser"));
}

// The exit while the dialog is open (the tray's Exit, a timed quit): the dialog closes as
// Cancel, the sign-in thread is answered, and the shutdown stops every thread.
TEST_F(MainAntiBotTest, ShutdownWhileTheDialogIsOpenClosesItFirst) {
    // Starts as true, so the test also fails if the answer never runs.
    bool dialogOpenAfterAsking = true;
    antiBotPrompts->answer = [&](CAntiBotDlg& d, int) {
        // Uses the fixture's dlg, which Open() assigns before OnInitDialog, so it is set even if
        // the dialog comes up that early. The call is made from inside the dialog's event loop,
        // with exec() still waiting.
        dlg->SaveStateAndShutdown();
        dialogOpenAfterAsking = d.isVisible();
        // Lets exec() return if the shutdown left the dialog open, so the test fails at the check
        // below instead of hanging.
        if (d.isVisible()) d.reject();
    };
    CQuillbeamDlg& w = Open();
    ASSERT_TRUE(ProcessEventsUntil([&] { return antiBotPrompts->antiBotDialogs > 0; }, std::chrono::seconds(30)))
        << SigninLog();
    EXPECT_FALSE(dialogOpenAfterAsking);
    // The shutdown may finish only after SaveStateAndShutdown has returned, so events keep running
    // until the window reports it, and only then are the threads counted.
    ASSERT_TRUE(ProcessEventsUntil([&] { return w.IsShutDown(); }, std::chrono::seconds(10)));
    EXPECT_EQ(w.GetThreadsLeftRunning(), 0);
    EXPECT_FALSE(w.IsSignedIn());
    EXPECT_EQ(antiBotPrompts->antiBotDialogs, 1);
}

}  // namespace
}  // namespace qbtest
