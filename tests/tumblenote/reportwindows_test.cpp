// The report sender's windows, offscreen: the view dialog (hex dump, text, ticks), the progress
// dialog against the loopback site (accepted, failed, aborted, accepted while the abort question
// is open), and the main dialog (header, contact question, restart, the files it deletes).
// Screenshots go to <build>/screenshots/tumblenote-*.png.
#include "Tumblenote/ui/MainDlg.h"
#include "Tumblenote/ui/StaticEx.h"
#include "Tumblenote/ui/UploadProgressDlg.h"
#include "Tumblenote/ui/ViewReportDlg.h"
#include "platform/core/FileVersionInfo.h"
#include "platform/widgets/MarkupMessageBox.h"
#include "tests/crash/CrashTestSupport.h"
#include "tests/fakesite/FakeSite.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TimeScale.h"
#include "tests/tumblenote/TumblenoteFixture.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The suite's program file names a program, as the crashed program's does.
QB_DEFINE_FILE_VERSION_INFO("Kestrelwick", "Quillbeam", "Quillbeam", 1, 0, 6, 3);

using namespace std::chrono_literals;
using fakesite::Endpoint;
using platform::widgets::SetMarkupMessageBoxAnswerer;

namespace {

// The link leads to the running program, which is this suite. Its version record above makes the
// dialog find the name Quillbeam and the version 1.0.6.3.
constexpr char kProgram[] = "/proc/self/exe";

// grab() renders the widget into a pixmap, so this works without a visible screen. mkpath also
// succeeds when the folder is already there.
void SaveScreenshot(QWidget& window, const char* name) {
    QDir().mkpath(QStringLiteral(QB_SCREENSHOT_DIR));
    window.grab().save(QStringLiteral(QB_SCREENSHOT_DIR "/tumblenote-%1.png").arg(QLatin1String(name)));
}

// Runs `action` on the modal window that opens next (polling while the event loop runs).
void WhenModalOpens(std::function<void(QWidget*)> action, QWidget* notThis = nullptr) {
    // Opening a modal window blocks the caller in a nested event loop, so call this before the
    // code that opens it. The timer then fires inside that loop. Pass as `notThis` a dialog that
    // is already modal, or it would be taken for the new one.
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, action, notThis] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == notThis) return;
        // Stopped before the action runs, because the action may itself run an event loop in which
        // the timer would fire again. deleteLater is used because this code runs inside the
        // timer's own signal.
        timer->stop();
        timer->deleteLater();
        action(modal);
    });
    timer->start(20);
}

class ReportWindowsTest : public qbtest::TumblenoteFixture {
protected:
    std::vector<std::string> answered;  // the markup of every message box answered

    void SetUp() override {
        TumblenoteFixture::SetUp();
        qbtest::ResetEngineState();
        // Answers markup boxes at once with OK instead of showing them, so no test hangs on one,
        // and records their text. Tests that need another answer install their own answerer after
        // this.
        SetMarkupMessageBoxAnswerer([this](const QString& markup, const QString&) -> std::optional<int> {
            answered.push_back(markup.toStdString());
            return platform::widgets::AnswerOk;
        });
    }
    // The answerer holds a pointer to this fixture or to a test's locals, so it must be gone
    // before the next test.
    void TearDown() override { SetMarkupMessageBoxAnswerer({}); }
};

// ---------------------------------------------------------------------------------------------
// View dialog

TEST_F(ReportWindowsTest, HexDumpRowsShowOffsetsLittleEndianWordsAndCharacters) {
    // The letters A to P repeat every 16 bytes, so a full row looks the same at each offset. Bytes
    // 1 and 2 become a zero and a value outside ASCII, which the character column shows as dots.
    uint8_t block[1024];
    for (int i = 0; i < 1024; ++i) block[i] = static_cast<uint8_t>('A' + i % 16);
    block[1] = 0;
    block[2] = 200;
    const std::string row = CViewReportDlg::AppendHexDump(block, 16);
    // Words are read with the lowest byte first: the bytes 41 00 c8 44 appear as 44c80041.
    EXPECT_EQ(row, "0x00000000: 44c80041 48474645 4c4b4a49 504f4e4d A..DEFGHIJKLMNOP\r\n");
    struct Case {
        size_t length;
        size_t rows;
    };
    // The row count is the length divided by 16, rounded up: 33 bytes need 3 rows, 1024 need 64.
    for (const Case c : {Case{20, 2}, Case{32, 2}, Case{33, 3}, Case{1024, 64}}) {
        const std::string dump = CViewReportDlg::AppendHexDump(block, c.length);
        EXPECT_EQ(static_cast<size_t>(std::count(dump.begin(), dump.end(), '\n')), c.rows) << c.length;
    }
    // The last row of 1024 bytes starts at 1008, which is 0x3f0.
    EXPECT_NE(CViewReportDlg::AppendHexDump(block, 1024).find("0x000003f0: "), std::string::npos);
    // A full row takes 66 characters: 12 for the offset, 36 for four words with their spaces, 16
    // characters and the line end. The second row holds 4 bytes, and blanks replace the missing
    // words so that the character column stays aligned.
    EXPECT_EQ(CViewReportDlg::AppendHexDump(block, 20).substr(66),
              "0x00000010: 44434241                            ABCD\r\n");
}

TEST_F(ReportWindowsTest, ViewerShowsTextUpToAZeroByteDumpsAndNothingForAMissingFile) {
    // The explicit length of 12 keeps the zero byte and what follows it; built from the literal
    // alone, the string would end at "before".
    std::vector<ReportItem> items = {{WriteFile("notes.txt", std::string("before\0after", 12)), "Notes", true, true},
                                     {WriteFile("crash_0.dmp", "ABCD"), "Crash Dump", true, true},
                                     {dir.file("gone.txt"), "Registry Tree", true, true}};
    CSystemInfo info;
    info.SetValue("Application", "Quillbeam");
    CViewReportDlg view(items, info, true, "/tmp/temprept_0.zip");
    // Three items and the system information, which comes as the last row.
    EXPECT_EQ(view.List()->topLevelItemCount(), 4);
    EXPECT_EQ(view.List()->topLevelItem(3)->text(0), QStringLiteral("System Information"));
    EXPECT_EQ(view.ArchiveEdit()->text(), QStringLiteral("/tmp/temprept_0.zip"));
    view.OnItemClick(0);
    EXPECT_EQ(view.Viewer()->toPlainText(), QStringLiteral("before"));
    view.OnItemClick(1);
    // The dump's line ends are CR LF, but the text widget gives back a plain newline.
    EXPECT_EQ(view.Viewer()->toPlainText(), QStringLiteral("0x00000000: 44434241                            ABCD\n"));
    view.OnItemClick(2);
    // The missing file must also clear the dump of the row clicked before, not leave it standing
    // under the wrong item.
    EXPECT_EQ(view.Viewer()->toPlainText(), QString());
    view.OnItemClick(3);
    // The name and its colon are padded to 20 columns: "Application:" takes 12, so 8 blanks
    // follow.
    EXPECT_EQ(view.Viewer()->toPlainText(), QStringLiteral("Application:        Quillbeam\n"));
}

TEST_F(ReportWindowsTest, ViewerRefusesWhatIsNoRegularFileAndCutsALongItem) {
    const std::string fifo = dir.file("pipe.txt");
    // Opening a pipe for reading normally blocks until a writer comes, so a viewer that simply
    // opened it would freeze the window.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string longText;
    // Grows just past the limit, so that the cut is needed. The numbered lines show that the
    // beginning of the file is kept.
    for (int line = 0; longText.size() <= CViewReportDlg::kMaxShownBytes; ++line)
        longText += "line " + std::to_string(line) + std::string(58, '.') + "\n";
    const std::string longFile = WriteFile("long.txt", longText);
    std::vector<ReportItem> items = {
        {fifo, "Pipe", true, false}, {"/dev/zero", "Device", true, false}, {longFile, "Long", true, false}};
    // A writer that comes late: a viewer still waiting on the pipe would show what it writes.
    std::atomic<bool> done{false};
    std::thread lateWriter([&] {
        const auto end = std::chrono::steady_clock::now() + qbtest::Scaled(std::chrono::milliseconds(2000));
        while (!done && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
        // With O_NONBLOCK, opening a pipe for writing fails at once when nobody reads it, so this
        // thread ends even though the viewer refused the pipe. If the viewer does wait there, the
        // text written here makes the check fail instead of hanging the test.
        const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            if (write(fd, "FROM THE PIPE", 13) < 0) {
                // nobody reads: nothing to do
            }
            close(fd);
        }
    });
    CViewReportDlg view(items, CSystemInfo(), true, "");
    view.OnItemClick(0);
    EXPECT_EQ(view.Viewer()->toPlainText(), QString());
    view.OnItemClick(1);
    EXPECT_EQ(view.Viewer()->toPlainText(), QString());
    // Ends the writer's wait early. The join must come before the test returns, since the thread
    // uses its locals and destroying a joinable thread ends the program.
    done = true;
    lateWriter.join();
    view.OnItemClick(2);
    const QString shown = view.Viewer()->toPlainText();
    // The widget drops carriage returns, so the notice is compared without them.
    const QString notice = QString::fromLatin1(CViewReportDlg::kCutNotice).remove(QLatin1Char('\r'));
    EXPECT_TRUE(shown.endsWith(notice));
    // The text is plain ASCII with bare newlines, so characters in the widget and bytes in the
    // file count the same.
    EXPECT_EQ(static_cast<size_t>(shown.size() - notice.size()), CViewReportDlg::kMaxShownBytes);
    EXPECT_TRUE(shown.startsWith(QStringLiteral("line 0.")));
}

TEST_F(ReportWindowsTest, ALongSystemInformationLineIsCutBetweenCharacters) {
    // Names of 20 bytes leave 2,179 bytes of the line's 2,199 for the value.
    struct Case {
        std::string value;
        size_t shownBytes;  // of the value
    };
    const std::string e = "\xc3\xa9";         // 2 bytes
    const std::string euro = "\xe2\x82\xac";  // 3 bytes
    const auto repeat = [](const std::string& text, int times) {
        std::string out;
        for (int i = 0; i < times; ++i) out += text;
        return out;
    };
    // With 2179 bytes to fill, 2-byte characters reach 2178 and one leading "a" makes it 2179. Of
    // the 3-byte ones 726 fit, which is 2178; after "aa" there is room for 725, giving 2 + 2175 =
    // 2177. The last value is short and stays whole.
    const Case cases[] = {
        {std::string(2179, 'a'), 2179}, {repeat(e, 1200), 2178},          {"a" + repeat(e, 1200), 2179},
        {repeat(euro, 800), 2178},      {"aa" + repeat(euro, 800), 2177}, {std::string(10, 'x'), 10},
    };
    for (const Case& c : cases) {
        const std::string line = CViewReportDlg::SystemInformationLine("Message_is_nineteen", c.value);
        // 22 is the padded name of 20 bytes plus the line end of 2. A shorter line would make the
        // subtraction below wrap round.
        ASSERT_GE(line.size(), 22u);
        EXPECT_EQ(line.size() - 22, c.shownBytes);
        EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
        // Decoding puts U+FFFD in place of a broken sequence, so its absence shows that no
        // character was split.
        EXPECT_FALSE(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())).contains(QChar(0xFFFD)));
    }
}

TEST_F(ReportWindowsTest, TicksChangeTheCopiesAndOnlyOkHandsThemBack) {
    const std::string mine = WriteFile("mine.txt", "the user's own file");
    CMainDlg dialog;
    dialog.SetArguments({"/f", mine, "My file"});
    ASSERT_TRUE(dialog.OnInitDialog());
    ASSERT_EQ(dialog.Items().size(), 1u);

    // Cancel comes first: it must leave the ticks set, and the OK round then starts from the same
    // state. In the other order the items would already be unticked.
    for (const bool ok : {false, true}) {
        // Set up before OnViewReport, which doesn't return until the view is closed.
        WhenModalOpens([ok](QWidget* modal) {
            auto* view = qobject_cast<CViewReportDlg*>(modal);
            ASSERT_NE(view, nullptr);
            view->List()->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
            view->List()->topLevelItem(view->SystemInformationRow())->setCheckState(0, Qt::Unchecked);
            // The view's own copies follow the ticks at once, before either button is pressed; the
            // main dialog's items are checked after it closes.
            EXPECT_FALSE(view->Items()[0].send);
            EXPECT_FALSE(view->IncludeSystemInformation());
            ok ? view->accept() : view->reject();
        });
        dialog.OnViewReport();
        EXPECT_EQ(dialog.Items()[0].send, !ok) << (ok ? "OK" : "Cancel");
        EXPECT_EQ(dialog.IncludeSystemInformation(), !ok) << (ok ? "OK" : "Cancel");
    }
}

TEST_F(ReportWindowsTest, DescriptionsShowWholeAndTheSizeColumnStaysEmpty) {
    // A description wider than the column's 100 pixels in this font widens it; a short one
    // leaves the 100.
    for (const char* description : {"System Info Log", "System Info Log and the registry trees", "Log"}) {
        CViewReportDlg view({{WriteFile("log_0.txt", "log"), description, true, true}}, CSystemInfo(), true, "");
        QTreeWidget* list = view.List();
        // (The tree view's own override is protected; the item view's is the same function.)
        const int needed = static_cast<QAbstractItemView*>(list)->sizeHintForColumn(1);
        // Compared with the width the list itself asks for, because the font, and so the needed
        // pixels, differ between machines.
        EXPECT_GE(list->columnWidth(1), needed) << description;
        EXPECT_GE(list->columnWidth(1), 100) << description;
        EXPECT_EQ(list->columnWidth(0), 250) << description;
        EXPECT_EQ(list->topLevelItem(0)->text(1), QString::fromLatin1(description));
        for (int row = 0; row < list->topLevelItemCount(); ++row)
            EXPECT_EQ(list->topLevelItem(row)->text(2), QString());
    }
}

TEST_F(ReportWindowsTest, AReportWithoutItemsListsOnlyTheSystemInformation) {
    CViewReportDlg view({}, CSystemInfo(), true, "");
    EXPECT_EQ(view.List()->topLevelItemCount(), 1);
    // The row's index equals the number of items, so without items it is the first.
    EXPECT_EQ(view.SystemInformationRow(), 0);
}

// ---------------------------------------------------------------------------------------------
// Progress dialog

class ProgressDialogTest : public ReportWindowsTest {
protected:
    fakesite::FakeSite site;
    std::vector<ReportItem> items;
    CSystemInfo info;

    void SetUp() override {
        ReportWindowsTest::SetUp();
        ASSERT_TRUE(site.Start()) << site.LastError();
        items = {{WriteFile("log_0.txt", "log"), "System Info Log", true, true}};
        info.SetValue("Application", "Quillbeam");
    }
    // Built on demand, as the port is known once the site has started. The method shares its name
    // with the type of the site's endpoints, yet `Endpoint::ReportUpload` in the tests still finds
    // the type, because lookup before :: ignores functions.
    std::string Endpoint() const { return site.HttpBase() + kReportPath; }
};

TEST_F(ProgressDialogTest, AnAcceptedReportEndsWithItsOwnResult) {
    CUploadProgressDlg progress(items, info, true, Endpoint());
    EXPECT_EQ(progress.windowTitle(), QStringLiteral("Sending Report To Developer..."));
    // exec() runs the event loop until the dialog closes by itself at the end of the upload; no
    // click is needed here.
    EXPECT_EQ(progress.exec(), UPLOAD_RESULT_ACCEPTED);
    EXPECT_EQ(progress.ProgressBar()->minimum(), 1);
    EXPECT_TRUE(answered.empty());
}

TEST_F(ProgressDialogTest, AFailedUploadShowsItsMessageAndEndsWith1011) {
    site.AddFault({fakesite::FaultKind::Status, Endpoint::ReportUpload, "", -1, 0ms, 503, 0});
    CUploadProgressDlg progress(items, info, true, Endpoint());
    EXPECT_EQ(progress.exec(), UPLOAD_RESULT_FAILED);
    // One box for one failure; the answerer has closed it, so exec() could return.
    ASSERT_EQ(answered.size(), 1u);
    EXPECT_NE(answered[0].find("Invalid Response"), std::string::npos) << answered[0];
}

TEST_F(ProgressDialogTest, AbortingAsksAndOnYesStopsTheUpload) {
    site.AddFault({fakesite::FaultKind::Delay, Endpoint::ReportUpload, "", -1, 30s, 500, 0});
    CUploadProgressDlg progress(items, info, true, Endpoint());
    // Fires inside exec(), once the upload is under way. The modal watcher is set first because
    // OnAbort blocks while its question is open, and the progress dialog is excluded because it is
    // modal itself.
    QTimer::singleShot(300, &progress, [&progress] {
        WhenModalOpens(
            [](QWidget* modal) {
                // The question is a real QMessageBox and not a markup box, so the answerer doesn't
                // see it and it has to be clicked. That also keeps it out of `answered`.
                auto* box = qobject_cast<QMessageBox*>(modal);
                ASSERT_NE(box, nullptr);
                EXPECT_EQ(box->text(), QStringLiteral("Are you sure you want to abort uploading the report?"));
                box->button(QMessageBox::Yes)->click();
            },
            &progress);
        progress.OnAbort();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(progress.exec(), UPLOAD_RESULT_FAILED);
    // The site holds its answer for 30 seconds, so returning within 20 shows that the abort, not
    // the answer, ended the dialog.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    EXPECT_TRUE(progress.Thread()->HasThreadEnded());
    EXPECT_TRUE(answered.empty()) << "an abort shows no error";
}

TEST_F(ProgressDialogTest, AnUploadAcceptedWhileTheAbortQuestionIsOpenStaysAccepted) {
    // The answer comes at 1500 ms and the question opens at about 200 ms, so the acceptance finds
    // the question open.
    site.AddFault({fakesite::FaultKind::Delay, Endpoint::ReportUpload, "", -1, 1500ms, 500, 0});
    CUploadProgressDlg progress(items, info, true, Endpoint());
    bool questionSeen = false;
    QTimer::singleShot(200, &progress, [&] {
        // The question stays open: the user has not answered when the acceptance arrives.
        WhenModalOpens([&questionSeen](QWidget* modal) { questionSeen = qobject_cast<QMessageBox*>(modal); },
                       &progress);
        progress.OnAbort();
    });
    // Nobody answers the question, so the acceptance has to close the dialog. Its result must be
    // kept and not turned into an abort when OnAbort goes on.
    EXPECT_EQ(progress.exec(), UPLOAD_RESULT_ACCEPTED);
    EXPECT_TRUE(questionSeen);
    EXPECT_EQ(site.CountRequests(Endpoint::ReportUpload), 1u);
}

// ---------------------------------------------------------------------------------------------
// Main dialog

TEST_F(ReportWindowsTest, TheHeaderNamesTheCrashedProgramByTheReportType) {
    struct Case {
        const char* type;
        const char* header;
    };
    // Type 0 names the program, 3 gives a single blank and 1 an empty header; a type without a
    // text of its own, such as 9, is empty too.
    const Case cases[] = {
        {"0", "Quillbeam has encountered a problem and needs to close.   We are sorry for the inconvenience."},
        {"1", ""},
        {"3", " "},
        {"9", ""},
    };
    for (const Case& c : cases) {
        CMainDlg dialog;
        dialog.SetArguments({"/a", kProgram, "/t", c.type});
        ASSERT_TRUE(dialog.OnInitDialog());
        EXPECT_EQ(dialog.HeaderText()->Text().toStdString(), c.header) << c.type;
        EXPECT_EQ(dialog.SystemInfo().GetValue("Application"), "Quillbeam");
        EXPECT_EQ(dialog.SystemInfo().GetValue("Application Version"), "1.0.6.3");
    }
    CMainDlg unknown;
    // This file doesn't exist, so there is no version record and no program name. Even type 0 then
    // gets an empty header, and the Application field is left out rather than sent empty.
    unknown.SetArguments({"/a", dir.file("no-version"), "/t", "0"});
    ASSERT_TRUE(unknown.OnInitDialog());
    EXPECT_EQ(unknown.HeaderText()->Text(), QString());
    EXPECT_EQ(unknown.SystemInfo().Find("Application"), -1);
}

TEST_F(ReportWindowsTest, SendingWithoutContactDetailsAsksFirstAndNoStaysInTheDialog) {
    fakesite::FakeSite site;
    ASSERT_TRUE(site.Start());
    CMainDlg dialog;
    dialog.SetArguments({"/a", kProgram, "/t", "1", "/f", WriteFile("notes.txt", "n"), "Notes"});
    // Set before the first Send, so that the report goes to the loopback site.
    dialog.SetReportEndpoint(site.HttpBase() + kReportPath);
    ASSERT_TRUE(dialog.OnInitDialog());
    int answer = platform::widgets::AnswerNo;
    // Replaces the fixture's answerer. It reads `answer` by reference, so changing that variable
    // later is enough to answer the second Send differently.
    SetMarkupMessageBoxAnswerer([&](const QString& markup, const QString& caption) -> std::optional<int> {
        answered.push_back(caption.toStdString() + ": " + markup.toStdString());
        return answer;
    });
    // Blanks and tabs alone count as no address, so the question must still come.
    dialog.EmailEdit()->setText(QStringLiteral(" \t"));
    dialog.OnSendReport();
    ASSERT_EQ(answered.size(), 1u);
    EXPECT_EQ(answered[0].rfind("Missing Information: <h3><font color=blue>You have not completely", 0), 0u);
    EXPECT_EQ(site.CountRequests(Endpoint::ReportUpload), 0u);
    EXPECT_EQ(dialog.result(), 0) << "still open";

    // The same dialog is used again: after No it must be able to send. The e-mail still holds just
    // blanks, which Yes lets through.
    answer = platform::widgets::AnswerYes;
    dialog.FirstNameEdit()->setText(QStringLiteral("  Ann "));
    dialog.DescriptionEdit()->setPlainText(QStringLiteral("It vanished."));
    dialog.OnSendReport();
    EXPECT_EQ(dialog.result(), IDOK);
    const auto requests = site.Requests(Endpoint::ReportUpload);
    ASSERT_EQ(requests.size(), 1u);
    bool sawType = false;
    for (const auto& part : requests[0].parts) {
        if (part.name == "type") {
            sawType = true;
            // The report type goes out as a word: the 1 given with /t arrives as "log".
            EXPECT_EQ(part.content, "log");
        }
        if (part.name == "message") {
            EXPECT_EQ(part.content, "It vanished.");
        }
        if (part.name == "email") {
            EXPECT_EQ(part.content, "");
        }
        if (part.name == "first_name") {
            EXPECT_EQ(part.content, "Ann") << "trimmed";
        }
    }
    // The checks in the loop run for parts that are there, so a missing type part would go
    // unnoticed without this.
    EXPECT_TRUE(sawType);
}

TEST_F(ReportWindowsTest, ClosingDeletesTheReportSendersFilesButNotTheCallersOwn) {
    const std::string mine = WriteFile("mine.txt", "the user's own file");
    const std::string crashLog = WriteFile("log_0.txt", "registered by the request");
    // The dialog is given the parent of this key with /s and takes the registered files from below
    // it. The values must be in place before OnInitDialog.
    platform::HKEY files = Key("Software\\Kestrelwick\\Tumblenote\\Quillbeam\\Files");
    platform::RegSetString(files, "file_name_0", crashLog);
    platform::RegSetString(files, "file_description_0", "System Info Log");
    platform::RegCloseKey(files);
    std::vector<std::string> owned;
    std::string archive;
    {
        CMainDlg dialog;
        dialog.SetArguments({"/f", mine, "Mine", "/r", "HKCU\\Software\\Kestrelwick", "/s",
                             "Software\\Kestrelwick\\Tumblenote\\Quillbeam", "/t", "0"});
        ASSERT_TRUE(dialog.OnInitDialog());
        // The file named with /f, the export of the /r key and the file registered above.
        ASSERT_EQ(dialog.Items().size(), 3u);
        for (const ReportItem& item : dialog.Items())
            if (item.path != mine) owned.push_back(item.path);
        archive = dialog.ArchivePath();
        EXPECT_EQ(archive, temp + "/temprept_0.zip");
        // The files must exist while the dialog is open; otherwise their absence afterwards would
        // prove nothing.
        for (const std::string& path : owned) EXPECT_TRUE(Exists(path)) << path;
        EXPECT_TRUE(Exists(archive));
        dialog.OnCancel();
        EXPECT_EQ(dialog.result(), IDCANCEL);
    }
    // Checked after the inner scope, so cleaning up on cancel and in the destructor both count.
    for (const std::string& path : owned) EXPECT_FALSE(Exists(path)) << path;
    EXPECT_FALSE(Exists(archive));
    EXPECT_FALSE(Exists(temp + "/sysinfo_0.txt"));
    EXPECT_TRUE(Exists(mine)) << "files named with /f are the caller's";
}

TEST_F(ReportWindowsTest, ClosingAfterFailedSendsDeletesTheirArchives) {
    fakesite::FakeSite site;
    ASSERT_TRUE(site.Start());
    // A connection cut before the answer: a communication error, after which the archive stays.
    site.AddFault({fakesite::FaultKind::Cut, Endpoint::ReportUpload, "", -1, 0ms, 500, 0});
    {
        CMainDlg dialog;
        dialog.SetArguments({"/a", kProgram, "/t", "0", "/f", WriteFile("notes.txt", "n"), "Notes"});
        dialog.SetReportEndpoint(site.HttpBase() + kReportPath);
        ASSERT_TRUE(dialog.OnInitDialog());
        // Yes suits both kinds of box here: it lets the report go without contact details and
        // closes the error box that follows.
        SetMarkupMessageBoxAnswerer([](const QString&, const QString&) -> std::optional<int> {
            return platform::widgets::AnswerYes;  // send without contact details; the error boxes
        });
        dialog.OnSendReport();
        EXPECT_EQ(dialog.SentArchivePath(), temp + "/report_0.zip");
        EXPECT_TRUE(Exists(temp + "/report_0.zip")) << "kept while the window is open";
        dialog.OnSendReport();
        // The second Send packs under the next number and removes the archive of the first, so one
        // archive at most waits in the folder after a Send.
        EXPECT_EQ(dialog.SentArchivePath(), temp + "/report_1.zip");
        EXPECT_FALSE(Exists(temp + "/report_0.zip")) << "the next Send replaces it";
        EXPECT_TRUE(Exists(temp + "/report_1.zip"));
        dialog.OnCancel();
    }
    EXPECT_EQ(site.CountRequests(Endpoint::ReportUpload), 2u);
    // The whole folder is compared, so a leftover under some other name is found as well.
    EXPECT_EQ(qbtest::FolderEntries(temp), std::vector<std::string>{}) << "every file of the request is gone";
}

TEST_F(ReportWindowsTest, ARestartStartsTheProgramWithItsArgumentsAndClosesWithoutAReport) {
    const std::string marker = dir.file("restarted");
    CMainDlg dialog;
    // The quotes inside the argument keep the touch command together as one argument of -c. If
    // they were split off at the blank, the shell would run touch without a file name and no
    // marker would appear.
    dialog.SetArguments({"/a", "/bin/sh", "/ar", "-c \"touch " + marker + "\""});
    ASSERT_TRUE(dialog.OnInitDialog());
    EXPECT_TRUE(dialog.Restarted());
    // After a restart exec() must return without anyone closing the window, and with the result of
    // a cancel, since no report was sent.
    EXPECT_EQ(dialog.exec(), IDCANCEL);
    // The restarted program runs on its own, so the marker may appear after the dialog has closed;
    // the loop polls for it up to a limit.
    const auto end = std::chrono::steady_clock::now() + qbtest::Scaled(std::chrono::milliseconds(10000));
    while (!Exists(marker) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(Exists(marker));
}

TEST_F(ReportWindowsTest, ARestartThatCannotStartShowsTheReport) {
    CMainDlg dialog;
    // Nothing can be started at this path. The dialog must still initialise and stay usable for
    // the report, with Restarted() false.
    dialog.SetArguments({"/a", dir.file("no-such-program"), "/ar", ""});
    ASSERT_TRUE(dialog.OnInitDialog());
    EXPECT_FALSE(dialog.Restarted());
}

// ---------------------------------------------------------------------------------------------
// Screenshots for review

TEST_F(ReportWindowsTest, ScreenshotsOfTheReportAndItsView) {
    const std::string record = WriteFile("crash_0.txt",
                                         "Crash record of /opt/kestrelwick/Quillbeam\nSignal: 11 (SIGSEGV)\n"
                                         "Fault address: 0x0000000000000000\n\nStack (3 frames):\n"
                                         "  #0  0x000055d0c0a1b2c3  CEbayItemThread::OnIdle()+0x1f\n");
    const std::string log = WriteFile("log_0.txt", "Error occurred at 12/17/2026 11:45:02.\n");
    // Gives the registry export something to show: one string and one number.
    platform::HKEY settings = Key("Software\\Kestrelwick\\Quillbeam\\Settings");
    platform::RegSetString(settings, "Location", "US");
    platform::RegSetDword(settings, "AllowBids", 3);
    platform::RegCloseKey(settings);
    CMainDlg dialog;
    // The root key is written in its long form here, while the test of the deleted files uses
    // HKCU; the dialog takes both.
    dialog.SetArguments({"/a", kProgram, "/r", "HKEY_CURRENT_USER\\Software\\Kestrelwick\\Quillbeam\\Settings", "/f",
                         log, "System Info Log", "/f", record, "Crash Dump", "/t", "0"});
    ASSERT_TRUE(dialog.OnInitDialog());
    dialog.show();
    // Lets the pending layout and paint events run, so that the picture shows the finished window.
    QApplication::processEvents();
    SaveScreenshot(dialog, "main");

    CViewReportDlg view(dialog.Items(), dialog.SystemInfo(), true, dialog.ArchivePath());
    view.show();
    // Fills the viewer. Making the row current in the next statement marks it in the list for the
    // picture.
    view.OnItemClick(0);
    view.List()->setCurrentItem(view.List()->topLevelItem(0));
    QApplication::processEvents();
    SaveScreenshot(view, "view-report");
    // Row 0 is the export of the /r key, and its text begins with the header of a registry file.
    EXPECT_TRUE(view.Viewer()->toPlainText().startsWith(QStringLiteral("REGEDIT4")));
}

}  // namespace
