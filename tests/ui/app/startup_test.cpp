// Start-up of the main program: switches, the help path, the locale, the private runtime folder,
// the single-instance lock and the instance socket, a second start's come-forward and its
// hand-over (between real processes), the thumbnail decoder, the visual-style binding and the
// start window.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QSessionManager>
#include <QSoundEffect>
#include <QStyle>
#include <QThread>
#include <QUrl>
#include <QWidget>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Quillbeam/engine/auction/EbayItemThread.h"
#include "Quillbeam/engine/auction/Picture.h"
#include "Quillbeam/engine/handover/ServerThread.h"
#include "Quillbeam/engine/list/AuctionList.h"
#include "Quillbeam/engine/signin/SigninThread.h"
#include "Quillbeam/ui/app/QuillbeamApp.h"
#include "Quillbeam/ui/app/RuntimeFolder.h"
#include "Quillbeam/ui/app/ShutdownSignals.h"
#include "Quillbeam/ui/app/SingleInstance.h"
#include "Quillbeam/ui/app/UxThemeLoader.h"
#include "Quillbeam/ui/notify/QuillbeamBalloon.h"
#include "platform/core/NamedObjects.h"
#include "platform/core/Registry.h"
#include "platform/widgets/ImageRegistry.h"
#include "platform/widgets/MarkupView.h"
#include "tests/support/ListFiles.h"
#include "tests/support/ScopedLocale.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestOwner.h"
#include "tests/support/TimeScale.h"
#include "tests/ui/main/MainWindowFixture.h"

namespace {

mode_t ModeOf(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

// Runs the event loop until `done` holds or `ms` pass.
template <typename Done>
bool ProcessEventsUntil(Done done, int ms = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

TEST(StartupCommandLine, SwitchesAreFoundAnywhereWithTheirLetterCase) {
    struct Case {
        const char* line;
        bool tray;
        bool add;
    };
    const Case cases[] = {
        {"", false, false},
        {"-tray", true, false},
        {"-add_auctions_from_registry", false, true},
        {"-add_auctions_from_registry -tray", true, true},
        {"-TRAY -Add_Auctions_From_Registry", false, false},
        {"/home/me/no-traytable/x", true, false},  // inside a path: still the switch
        {"xx-add_auctions_from_registryyy", false, true},
        {"-tra y", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(app::HasSwitch(c.line, app::kTraySwitch), c.tray);
        EXPECT_EQ(app::HasSwitch(c.line, app::kAddRegistryAuctionsSwitch), c.add);
    }
    char program[] = "Quillbeam", a[] = "-tray", b[] = "x y";
    char* argv[] = {program, a, b};
    EXPECT_EQ(app::JoinCommandLine(3, argv), "-tray x y");
    EXPECT_EQ(app::JoinCommandLine(1, argv), "");
}

TEST(StartupHelpFile, OnlyTheExtensionIsReplacedAndLetterCaseIsKept) {
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/Kestrelwick/Quillbeam", "/opt/Kestrelwick/Quillbeam.qhc"},
        {"/opt/Kestrelwick/Quillbeam.EXE", "/opt/Kestrelwick/Quillbeam.qhc"},
        {"/Home/Me/Build.Dir/Quillbeam", "/Home/Me/Build.Dir/Quillbeam.qhc"},  // dot in a folder
        {"/x/Quillbeam.old.bin", "/x/Quillbeam.old.qhc"},
        {"/x/.Quillbeam", "/x/.Quillbeam.qhc"},  // a leading dot is no extension
        {"Quillbeam.HLP", "Quillbeam.qhc"},
    };
    for (const auto& [program, help] : cases) EXPECT_EQ(app::HelpFilePath(program), help) << program;
}

TEST(StartupLocale, NumbersAndTimesAreCAfterStartEvenUnderAGermanDesktop) {
    // What the application object does at its construction: the desktop's locale in every category.
    QB_USE_LOCALE_OR_SKIP(german, qbtest::kDecimalCommaLocale);
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", 1.5);
    ASSERT_STREQ(text, "1,50") << "the German locale should give a decimal comma before the reset";

    app::RestoreCNumericAndTimeLocale();

    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    EXPECT_STREQ(std::setlocale(LC_TIME, nullptr), "C");
    std::snprintf(text, sizeof text, "%.2f", 1.5);
    EXPECT_STREQ(text, "1.50");
    std::tm day{};
    day.tm_year = 126;
    day.tm_mon = 2;
    day.tm_mday = 1;
    std::strftime(text, sizeof text, "%B", &day);
    EXPECT_STREQ(text, "March");
    // The other categories keep the desktop's choice.
    EXPECT_STRNE(std::setlocale(LC_CTYPE, nullptr), "C");
}

TEST(StartupRuntimeFolder, IsMadePrivateAndRefusedWhenNotPrivate) {
    qbtest::TempDir temp;
    qbtest::ScopedEnv runtime("XDG_RUNTIME_DIR", temp.path());
    const auto folder = app::PrivateRuntimeFolder();
    ASSERT_TRUE(folder.has_value());
    EXPECT_EQ(*folder, temp.file("Kestrelwick"));
    EXPECT_EQ(ModeOf(*folder), 0700u);

    chmod(folder->c_str(), 0755);
    EXPECT_FALSE(app::PrivateRuntimeFolder().has_value()) << "a folder others may read is refused";
    chmod(folder->c_str(), 0700);

    // A link to a private folder is refused as well.
    qbtest::TempDir other;
    std::filesystem::remove(*folder);
    std::filesystem::create_directory_symlink(other.path(), *folder);
    EXPECT_FALSE(app::PrivateRuntimeFolder().has_value());
}

TEST(StartupRuntimeFolder, FallsBackToAFolderOfTheUserUnderTheTempFolder) {
    qbtest::TempDir temp;
    qbtest::ScopedEnv runtime("XDG_RUNTIME_DIR", "");
    qbtest::ScopedEnv tmp("TMPDIR", temp.path());
    const auto folder = app::PrivateRuntimeFolder();
    ASSERT_TRUE(folder.has_value());
    EXPECT_EQ(*folder, temp.file("Kestrelwick-run-" + std::to_string(getuid())));
    EXPECT_EQ(ModeOf(*folder), 0700u);
}

class SingleInstanceTest : public ::testing::Test {
protected:
    qbtest::TempDir folder;
};

TEST_F(SingleInstanceTest, OnlyOneHolderPerFolderAndTheLockGoesWithItsHolder) {
    auto first = std::make_unique<app::SingleInstanceLock>();
    ASSERT_EQ(first->Acquire(folder.path()), app::SingleInstanceLock::Result::Acquired);
    EXPECT_EQ(ModeOf(folder.file(app::kSingleInstanceLockName)), 0600u);

    app::SingleInstanceLock second;
    EXPECT_EQ(second.Acquire(folder.path()), app::SingleInstanceLock::Result::OtherInstanceRuns);

    qbtest::TempDir elsewhere;
    app::SingleInstanceLock separate;
    EXPECT_EQ(separate.Acquire(elsewhere.path()), app::SingleInstanceLock::Result::Acquired);

    first.reset();
    EXPECT_EQ(second.Acquire(folder.path()), app::SingleInstanceLock::Result::Acquired);

    app::SingleInstanceLock missing;
    EXPECT_EQ(missing.Acquire(folder.file("no-such-folder")), app::SingleInstanceLock::Result::Failed);
}

TEST_F(SingleInstanceTest, TheRunningInstanceAnswersAndComesForward) {
    app::InstanceServer server;
    int comeForward = 0;
    QObject::connect(&server, &app::InstanceServer::comeForward, [&] { ++comeForward; });
    ASSERT_TRUE(server.Listen(folder.path()));
    EXPECT_EQ(server.SocketPath().toStdString(), folder.file(app::kInstanceSocketName));
    EXPECT_EQ(ModeOf(folder.file(app::kInstanceSocketName)) & 077, 0u) << "only the user may connect";

    // The second instance's side blocks, so it runs on a thread of its own while this (GUI)
    // thread serves.
    std::atomic<bool> done{false};
    bool answered = false, cameForward = false;
    std::thread second([&] {
        answered = app::AskAreYouQuillbeam(folder.path());
        cameForward = app::AskComeForward(folder.path());
        done = true;
    });
    const bool finished = ProcessEventsUntil([&] { return done.load() && comeForward == 1; });
    second.join();
    ASSERT_TRUE(finished);
    EXPECT_TRUE(answered);
    EXPECT_TRUE(cameForward);
    EXPECT_EQ(comeForward, 1);
}

TEST_F(SingleInstanceTest, NoAnswerWithoutARunningInstanceOrFromAStaleSocketFile) {
    EXPECT_FALSE(app::AskAreYouQuillbeam(folder.path()));
    EXPECT_FALSE(app::AskComeForward(folder.path(), 300));
    {
        app::InstanceServer gone;
        ASSERT_TRUE(gone.Listen(folder.path()));
    }
    std::ofstream(folder.file(app::kInstanceSocketName)) << "left over";
    EXPECT_FALSE(app::AskAreYouQuillbeam(folder.path()));
    // A new instance replaces what a dead one left.
    app::InstanceServer server;
    EXPECT_TRUE(server.Listen(folder.path()));
}

// The registry list "AddAuctions" in the registry store that QUILLBEAM_REGISTRY_DIR names.
void StoreAddAuctions(const char* list) {
    using namespace platform;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, kProgramRegistryKey, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    RegSetString(key, kAddAuctionsValue, list);
    RegCloseKey(key);
}

// Real programs: the first runs, a second started with "-add_auctions_from_registry" hands that
// to it over the hand-over block and ends.
class TwoProcessesTest : public ::testing::Test {
protected:
    void SetUp() override {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.path()));
        environment.insert("QUILLBEAM_REGISTRY_DIR", QString::fromStdString(runtime.file("registry")));
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.remove("QUILLBEAM_DEMO_SITE");
        for (QProcess* process : {&first, &second}) process->setProcessEnvironment(environment);
    }
    void TearDown() override {
        for (QProcess* process : {&first, &second}) {
            if (process->state() != QProcess::NotRunning) {
                process->terminate();
                if (!process->waitForFinished(5000)) process->kill();
                process->waitForFinished(5000);
            }
        }
    }
    std::string Folder() const { return runtime.file("Kestrelwick"); }
    void SetDataHome(const std::string& path) {
        for (QProcess* process : {&first, &second}) {
            QProcessEnvironment environment = process->processEnvironment();
            environment.insert("XDG_DATA_HOME", QString::fromStdString(path));
            process->setProcessEnvironment(environment);
        }
    }
    // SIGTERM to the first program, which must end by itself within a few seconds (scaled), as
    // after its Exit; the rest of its log goes to `output`.
    void TerminateFirst(QByteArray& output) {
        ASSERT_EQ(::kill(static_cast<pid_t>(first.processId()), SIGTERM), 0);
        const bool ended = first.waitForFinished(qbtest::Scaled(std::chrono::milliseconds(10000)).count());
        output += first.readAllStandardError();
        ASSERT_TRUE(ended) << "still running after the signal:\n" << output.toStdString();
        EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(first.exitCode(), 0);
    }
    // Reads the first program's log (standard error) into `output` until it holds `text`, the
    // program ends or `bound` (scaled) passes.
    static bool WaitForOutput(QProcess& process, QByteArray& output, const char* text,
                              std::chrono::milliseconds bound) {
        process.setReadChannel(QProcess::StandardError);  // what waitForReadyRead waits for
        QElapsedTimer waited;
        waited.start();
        const auto limit = qbtest::Scaled(bound).count();
        while (!output.contains(text)) {
            if (waited.elapsed() > limit || process.state() == QProcess::NotRunning) {
                output += process.readAllStandardError();
                return output.contains(text);
            }
            process.waitForReadyRead(50);
            output += process.readAllStandardError();
        }
        return true;
    }
    // The first program runs the driver (tests/support/ProgramDriver.cpp) with `action`, on the
    // platform `platform` (the test's own, offscreen, unless named).
    void DriveFirst(const QString& action, const QString& platform = QString()) {
        QProcessEnvironment environment = first.processEnvironment();
        environment.insert("QT_PLUGIN_PATH", QStringLiteral(QB_DRIVER_PLUGIN_FOLDER));
        environment.insert("QT_QPA_GENERIC_PLUGINS", QStringLiteral("quillbeamdriver:") + action);
        if (!platform.isEmpty()) environment.insert("QT_QPA_PLATFORM", platform);
        first.setProcessEnvironment(environment);
    }
    // The first program, started with the registry's auction "110000000031" and driven with
    // `action` until the driver says `state`; then a termination signal, after which it must end
    // within a few seconds (scaled). Its data file is then read into `saved`.
    void TerminateWhileDriven(const QString& action, const char* state, CAuctionList& saved,
                              const QString& platform = QString()) {
        qbtest::TempDir data;
        qbtest::ScopedEnv registryHere("QUILLBEAM_REGISTRY_DIR", runtime.file("registry"));
        ASSERT_NO_FATAL_FAILURE(StoreAddAuctions("110000000031"));
        SetDataHome(data.path());
        DriveFirst(action, platform);
        ASSERT_NO_FATAL_FAILURE(StartFirst({"-add_auctions_from_registry"}, 600000));
        QByteArray output;
        ASSERT_TRUE(WaitForOutput(first, output, state, std::chrono::seconds(60))) << output.toStdString();

        ASSERT_EQ(::kill(static_cast<pid_t>(first.processId()), SIGTERM), 0);
        const bool ended = first.waitForFinished(static_cast<int>(qbtest::Scaled(std::chrono::seconds(5)).count()));
        output += first.readAllStandardError();
        ASSERT_TRUE(ended) << "still running a while after the signal:\n" << output.toStdString();
        EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(first.exitCode(), 0);
        ASSERT_TRUE(saved.LoadAuctionFile(data.file("Kestrelwick/Quillbeam/auctions.qzb"), false))
            << saved.GetLastError() << "\n"
            << output.toStdString();
    }
    void StartFirst(const QStringList& arguments, int quitAfterMs) {
        QProcessEnvironment environment = first.processEnvironment();
        environment.insert("QUILLBEAM_QUIT_AFTER_START", QString::number(quitAfterMs));
        first.setProcessEnvironment(environment);
        first.start(QB_QUILLBEAM_PROGRAM, arguments);
        ASSERT_TRUE(first.waitForStarted(10000));
    }

    qbtest::TempDir runtime;
    QProcess first, second;
};

TEST_F(TwoProcessesTest, ASecondStartHandsTheRegistryAuctionsToTheFirstAndEnds) {
    ASSERT_NO_FATAL_FAILURE(StartFirst({}, 60000));
    QElapsedTimer waited;
    waited.start();
    while (!app::AskAreYouQuillbeam(Folder())) {
        ASSERT_LT(waited.elapsed(), 20000) << "the first instance never answered";
        QThread::msleep(50);
    }
    EXPECT_EQ(ModeOf(Folder()), 0700u);
    EXPECT_EQ(ModeOf(Folder() + "/" + app::kSingleInstanceLockName), 0600u);

    // The reply comes from the first's hand-over server.
    second.start(QB_QUILLBEAM_PROGRAM, {"-add_auctions_from_registry"});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_TRUE(second.readAllStandardError().contains("handed the registry's auctions to the running instance"));
    EXPECT_EQ(first.state(), QProcess::Running) << "the first goes on";
}

// This process stands for the running instance: it holds the single-instance lock and serves the
// hand-over block, without an instance socket. The second start sends AddRegistryAuctions over the
// block, the server adds the registry's list, and the second counts the reply.
TEST_F(TwoProcessesTest, TheSecondStartUsesTheHandOverBlockNotTheInstanceSocket) {
    qbtest::ScopedEnv runtimeHere("XDG_RUNTIME_DIR", runtime.path());
    qbtest::ScopedEnv registryHere("QUILLBEAM_REGISTRY_DIR", runtime.file("registry"));
    ASSERT_NO_FATAL_FAILURE(StoreAddAuctions("110000000031,110000000032"));
    const auto folder = app::PrivateRuntimeFolder();
    ASSERT_TRUE(folder.has_value());
    app::SingleInstanceLock lock;
    ASSERT_EQ(lock.Acquire(*folder), app::SingleInstanceLock::Result::Acquired);
    qbtest::TestOwner owner;
    owner.SetHandler(UWM_ADD_BROWSER_ITEM, [](const qbtest::TestOwner::Message&) -> intptr_t { return 1; });
    auto server = std::make_shared<CServerThread>(&owner);
    ASSERT_TRUE(server->IsReady()) << server->GetOpenError();
    server->StartThread();

    second.start(QB_QUILLBEAM_PROGRAM, {"-add_auctions_from_registry"});
    const bool finished = second.waitForFinished(30000);
    platform::NamedEvent stop;
    if (stop.Open(kServerStopEventName)) stop.Set();
    EXPECT_TRUE(server->StopThread(50));
    ASSERT_TRUE(finished);
    const QByteArray output = second.readAllStandardError();
    EXPECT_TRUE(output.contains("handed the registry's auctions to the running instance")) << output.toStdString();
    std::vector<std::string> added;
    for (const auto& m : owner.Messages(UWM_ADD_BROWSER_ITEM)) added.push_back(m.text);
    EXPECT_EQ(added, (std::vector<std::string>{"110000000031", "110000000032"}));
}

// A logout, a kill or Ctrl-C right after a change: the program shuts down as its Exit does, and
// the change is in the data file (the autosave would have come only 10 seconds later).
TEST_F(TwoProcessesTest, ATerminationSignalRunsTheShutdownAndKeepsTheLastChange) {
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signalNumber);
        qbtest::TempDir data;
        qbtest::ScopedEnv registryHere("QUILLBEAM_REGISTRY_DIR", runtime.file("registry"));
        ASSERT_NO_FATAL_FAILURE(StoreAddAuctions("110000000031"));
        for (QProcess* process : {&first, &second}) {
            QProcessEnvironment environment = process->processEnvironment();
            environment.insert("XDG_DATA_HOME", QString::fromStdString(data.path()));
            process->setProcessEnvironment(environment);
        }
        ASSERT_NO_FATAL_FAILURE(StartFirst({}, 120000));
        QElapsedTimer waited;
        waited.start();
        while (!app::AskAreYouQuillbeam(Folder())) {
            ASSERT_LT(waited.elapsed(), qbtest::Scaled(std::chrono::milliseconds(20000)).count());
            QThread::msleep(50);
        }
        // The change: a second start hands the registry's auction over; the reply comes once the
        // first has added it.
        second.start(QB_QUILLBEAM_PROGRAM, {"-add_auctions_from_registry"});
        ASSERT_TRUE(second.waitForFinished(qbtest::Scaled(std::chrono::milliseconds(20000)).count()));
        ASSERT_TRUE(second.readAllStandardError().contains("handed the registry's auctions"));

        ASSERT_EQ(::kill(static_cast<pid_t>(first.processId()), signalNumber), 0);
        ASSERT_TRUE(first.waitForFinished(qbtest::Scaled(std::chrono::milliseconds(30000)).count()));
        EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(first.exitCode(), 0);
        const QByteArray output = first.readAllStandardError();
        EXPECT_TRUE(output.contains("shutting down")) << output.toStdString();

        CAuctionList saved;
        ASSERT_TRUE(saved.LoadAuctionFile(data.file("Kestrelwick/Quillbeam/auctions.qzb"), false))
            << saved.GetLastError() << "\n"
            << output.toStdString();
        EXPECT_NE(saved.GetRoot()->FindItem("110000000031", true), nullptr);
    }
}

// A termination signal while a box of the start is shown (the damaged data file's): the box
// closes, the program shuts down as its Exit does and ends within a few seconds, and nothing
// (the hand-over server, the window, the instance socket) starts after the shutdown.
TEST_F(TwoProcessesTest, ATerminationSignalDuringABoxAtStartEndsTheProgramAndNothingStartsAfter) {
    qbtest::TempDir data;
    const std::string dataFile = data.file("Kestrelwick/Quillbeam/auctions.qzb");
    std::filesystem::create_directories(data.file("Kestrelwick/Quillbeam"));
    std::ofstream(dataFile) << "not a data file\n";
    SetDataHome(data.path());
    ASSERT_NO_FATAL_FAILURE(StartFirst({}, 120000));
    QByteArray output;
    ASSERT_TRUE(WaitForOutput(first, output, "box \"Quillbeam\" shown: The file", std::chrono::seconds(20)))
        << output.toStdString();

    ASSERT_NO_FATAL_FAILURE(TerminateFirst(output));
    const std::string log = output.toStdString();
    const size_t shuttingDown = log.find("signal 15: shutting down");
    const size_t shutDown = log.find("Quillbeam: shut down\n");
    ASSERT_NE(shuttingDown, std::string::npos) << log;
    ASSERT_NE(shutDown, std::string::npos) << log;
    EXPECT_LT(shuttingDown, shutDown);
    EXPECT_EQ(log.find("serving hand-overs"), std::string::npos) << log;
    EXPECT_EQ(log.find("started;"), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists(Folder() + "/" + app::kInstanceSocketName)) << "no instance socket opened";
    std::ifstream kept(dataFile);
    std::string line;
    std::getline(kept, line);
    EXPECT_EQ(line, "not a data file") << "the refused file is not saved over";
}

// Exit while the data file's place is taken by a folder: the save fails and the "Save Failed"
// question (no cancel button) is shown. A termination signal closes it, the list goes to a
// rescue copy beside the data file, the log says where, and the program ends.
TEST_F(TwoProcessesTest, ATerminationSignalDuringTheSaveFailedQuestionEndsTheProgramWithARescueCopy) {
    qbtest::TempDir data;
    qbtest::ScopedEnv registryHere("QUILLBEAM_REGISTRY_DIR", runtime.file("registry"));
    ASSERT_NO_FATAL_FAILURE(StoreAddAuctions("110000000031"));
    SetDataHome(data.path());
    // The exit comes a while after the start; the registry's auction is the list's change.
    const int exitAfter = static_cast<int>(qbtest::Scaled(std::chrono::milliseconds(3000)).count());
    ASSERT_NO_FATAL_FAILURE(StartFirst({"-add_auctions_from_registry"}, exitAfter));
    QByteArray output;
    ASSERT_TRUE(WaitForOutput(first, output, "started;", std::chrono::seconds(20))) << output.toStdString();
    const std::string folder = data.file("Kestrelwick/Quillbeam");
    const std::string dataFile = folder + "/auctions.qzb";
    // An autosave of a slow build may have written the file by now (even while this runs).
    std::error_code error;
    for (int attempt = 0; attempt < 3 && !std::filesystem::is_directory(dataFile); ++attempt) {
        if (std::filesystem::exists(dataFile)) std::filesystem::rename(dataFile, dataFile + ".moved", error);
        std::filesystem::create_directory(dataFile, error);
    }
    ASSERT_TRUE(std::filesystem::is_directory(dataFile));
    ASSERT_TRUE(WaitForOutput(first, output, "box \"Save Failed\" shown", std::chrono::seconds(30)))
        << output.toStdString();

    ASSERT_NO_FATAL_FAILURE(TerminateFirst(output));
    std::vector<std::string> rescued;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().rfind("auctions-rescued-", 0) == 0) rescued.push_back(entry.path());
    ASSERT_EQ(rescued.size(), 1u) << output.toStdString();
    EXPECT_TRUE(output.contains(("was saved to the rescue copy '" + rescued[0] + "'").c_str())) << output.toStdString();
    CAuctionList saved;
    ASSERT_TRUE(saved.LoadAuctionFile(rescued[0], false)) << saved.GetLastError();
    EXPECT_NE(saved.GetRoot()->FindItem("110000000031", true), nullptr);
}

// A logout while the user types a Max Bid into the grid, or has the grid's pop-up menu open: the
// program ends within a few seconds, not after waiting out its bound for the menu's loop, and the
// list it saves holds what was typed, as after leaving the cell.
TEST_F(TwoProcessesTest, ATerminationSignalKeepsATypedMaxBidAndIsNotHeldByAMenu) {
    struct Case {
        const char* action;
        const char* state;
        int64_t maxBidCents;
    };
    const Case cases[] = {
        {"edit/17.50", "driver: editing", 1750},
        {"menu", "driver: menu open", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        CAuctionList saved;
        ASSERT_NO_FATAL_FAILURE(TerminateWhileDriven(QString::fromLatin1(c.action), c.state, saved));
        const CEbayItemThread* item = saved.GetRoot()->FindItem("110000000031", true);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->GetMaxBidCents(), c.maxBidCents);
    }
}

// The same while the user drags an auction's row: the drag is cancelled and the program ends
// within a few seconds. A drag needs a platform that runs one (an X server: the CTest entry
// ProgramDrag.UnderAnXServer runs this under xvfb-run with QB_OWN_X_SERVER=1); elsewhere it is
// skipped.
TEST_F(TwoProcessesTest, ATerminationSignalDuringADragEndsTheProgram) {
    if (qgetenv("QB_OWN_X_SERVER") != "1") GTEST_SKIP() << "needs an X server of its own";
    CAuctionList saved;
    ASSERT_NO_FATAL_FAILURE(TerminateWhileDriven(QStringLiteral("drag"), "driver: dragging", saved, "xcb"));
    EXPECT_NE(saved.GetRoot()->FindItem("110000000031", true), nullptr);
}

// A rescue copy that an earlier exit left in the data folder, newer than the data file: the real
// program offers it at start (the answer pressed by the test's driver of the program, or a
// termination signal while the question is shown). Loaded, its auctions are the list the exit
// saves; declined, the next start does not ask again although the copy is still newer than the
// data file (dated ahead: the exit saves the data file); closed by the signal, the exit leaves the
// unchanged data file as it is and the next start asks again; an older copy is not offered.
TEST_F(TwoProcessesTest, ARescueCopyNewerThanTheDataFileIsOfferedAtStart) {
    constexpr char kLoad[] = "Load Rescue Copy";
    constexpr char kKeep[] = "Keep Current List";
    struct Case {
        const char* name;
        int copyAge;         // seconds after the data file was written (the exit's save comes later)
        const char* answer;  // "": a termination signal while the question is shown
        bool offered;
        bool loaded;
        bool offeredAgain;  // at the next start, whose answer is "load"
    };
    const Case cases[] = {
        {"older than the data file", -3600, kLoad, false, false, false},
        {"newer, loaded", 3600, kLoad, true, true, false},
        {"newer, declined", 86400, kKeep, true, false, false},
        {"newer, the question closed by a signal", 3600, "", true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qbtest::TempDir data;
        SetDataHome(data.path());
        const std::string folder = data.file("Kestrelwick/Quillbeam");
        const std::string dataFile = folder + "/auctions.qzb";
        const std::string copy = folder + "/auctions-rescued-20261218-040000.qzb";
        const std::time_t written = std::time(nullptr) - 7200;
        ASSERT_NO_FATAL_FAILURE(qbtest::SaveList(dataFile, {"110000000001"}, written));
        ASSERT_NO_FATAL_FAILURE(qbtest::SaveList(copy, {"110000000002"}, written + c.copyAge));
        auto start = [this](const std::string& answer, int quitAfterMs) {
            QProcessEnvironment environment = first.processEnvironment();
            environment.remove("QT_QPA_GENERIC_PLUGINS");
            first.setProcessEnvironment(environment);
            if (!answer.empty()) DriveFirst(QString::fromStdString("answer/Rescue Copy=" + answer));
            StartFirst({}, quitAfterMs);
        };
        auto endByItself = [this](QByteArray& output) {
            const bool ended = first.waitForFinished(qbtest::Scaled(std::chrono::milliseconds(20000)).count());
            output += first.readAllStandardError();
            ASSERT_TRUE(ended) << output.toStdString();
            EXPECT_EQ(first.exitCode(), 0) << output.toStdString();
        };

        QByteArray output;
        if (*c.answer != '\0') {
            ASSERT_NO_FATAL_FAILURE(start(c.answer, 300));
            ASSERT_NO_FATAL_FAILURE(endByItself(output));
        } else {
            ASSERT_NO_FATAL_FAILURE(start("", 120000));
            ASSERT_TRUE(WaitForOutput(first, output, "box \"Rescue Copy\" shown", std::chrono::seconds(20)))
                << output.toStdString();
            ASSERT_NO_FATAL_FAILURE(TerminateFirst(output));
        }
        const std::string log = output.toStdString();
        EXPECT_EQ(log.find("box \"Rescue Copy\" shown: ") != std::string::npos, c.offered) << log;
        if (c.offered) {
            for (const std::string& piece : {copy, std::string("it holds <b>1 auction</b>")})
                EXPECT_NE(log.find(piece), std::string::npos) << piece << " in " << log;
        }
        CAuctionList saved;
        ASSERT_TRUE(saved.LoadAuctionFile(dataFile, false)) << saved.GetLastError() << "\n" << log;
        EXPECT_EQ(saved.GetRoot()->FindItem("110000000002", true) != nullptr, c.loaded) << log;
        EXPECT_EQ(saved.GetRoot()->FindItem("110000000001", true) != nullptr, !c.loaded) << log;
        EXPECT_TRUE(std::filesystem::exists(copy)) << "the copy stays";

        // The next start.
        output.clear();
        ASSERT_NO_FATAL_FAILURE(start(kLoad, 300));
        ASSERT_NO_FATAL_FAILURE(endByItself(output));
        EXPECT_EQ(output.contains("box \"Rescue Copy\" shown"), c.offeredAgain) << output.toStdString();
    }
}

class SessionEndTest : public qbtest::MainWindowTest {};

// The session manager's save request, which also comes for a session save that is no logout:
// the list and the settings are saved without a question and the program goes on sniping; the
// session's real end (a termination signal) then ends it.
TEST_F(SessionEndTest, TheSessionSaveRequestSavesWithoutAQuestionAndTheProgramGoesOn) {
    CQuillbeamDlg& w = Open();
    app::ShutdownSignals terminations;
    ASSERT_TRUE(terminations.IsInstalled());
    app::ConnectProgramEnd(w, terminations);
    int shutDowns = 0;
    QObject::connect(&w, &CQuillbeamDlg::shutDown, [&] { ++shutDowns; });
    ASSERT_TRUE(w.AddItem("110012345678", false, ""));
    QCheckBox* winning = w.CheckBox(1033);
    ASSERT_NE(winning, nullptr);
    const bool shown = !winning->isChecked();
    winning->setChecked(shown);
    prompts->boxes.clear();
    auto* manager = qApp->findChild<QSessionManager*>();
    ASSERT_NE(manager, nullptr) << "the application has a session manager";

    emit qApp->commitDataRequest(*manager);

    EXPECT_FALSE(w.IsShutDown()) << "the program goes on";
    EXPECT_EQ(shutDowns, 0);
    EXPECT_TRUE(prompts->boxes.empty()) << "nobody is asked";
    EXPECT_TRUE(w.GetSigninThread()->IsThreadRunning());
    EXPECT_FALSE(w.GetAuctionList().IsModified());
    CAuctionList saved;
    ASSERT_TRUE(saved.LoadAuctionFile(DataFile(), false)) << saved.GetLastError();
    EXPECT_NE(saved.GetRoot()->FindItem("110012345678", true), nullptr);
    platform::HKEY key = nullptr;
    ASSERT_EQ(platform::RegOpenKeyEx(platform::HKEY_CURRENT_USER, kSettingsKeyPath, platform::KEY_READ, &key),
              platform::ERROR_SUCCESS);
    EXPECT_EQ(platform::RegGetString(key, "ShowWinning"), std::optional<std::string>(shown ? "1" : "0"));
    platform::RegCloseKey(key);

    // The session ends.
    ASSERT_EQ(::raise(SIGTERM), 0);
    EXPECT_TRUE(qbtest::ProcessEventsUntil([&] { return w.IsShutDown(); }));
    EXPECT_EQ(shutDowns, 1);
}

// A second start asks the running program, over its instance socket, to come forward: from the
// tray the window comes back, and the tray tips, which point at the icon that goes, go with it.
class SecondStartTest : public qbtest::MainWindowTest {
protected:
    qbtest::TempDir folder;  // the running program's runtime folder
};

TEST_F(SecondStartTest, BringsTheWindowBackFromTheTrayAndTheTrayTipsGo) {
    CQuillbeamDlg& w = Open(true);
    w.show();
    app::InstanceServer server;
    app::ConnectSecondStarts(w, server);
    ASSERT_TRUE(server.Listen(folder.path()));
    w.MinimizeToTray();
    ASSERT_TRUE(w.IsInTray());
    const platform::widgets::BalloonWindow* balloon = w.GetBalloon().Window();
    ASSERT_TRUE(qbtest::ProcessEventsUntil([&] { return balloon->isVisible(); }));
    ASSERT_TRUE(balloon->View()->Markup().contains("minimized to tray"));

    // The second instance's side blocks, so it runs on a thread of its own.
    std::atomic<bool> done{false};
    bool answered = false;
    const int bound = static_cast<int>(qbtest::Scaled(std::chrono::milliseconds(5000)).count());
    std::thread second([&] {
        answered = app::AskComeForward(folder.path(), bound);
        done = true;
    });
    const bool finished = qbtest::ProcessEventsUntil([&] { return done.load() && w.isVisible(); });
    second.join();
    ASSERT_TRUE(finished);
    EXPECT_TRUE(answered);
    EXPECT_FALSE(w.IsInTray());
    EXPECT_FALSE(w.HasTrayIcon());
    EXPECT_FALSE(balloon->IsTipShown()) << "no balloon points at the icon that went";
}

// The program's own start registers the pictures that notices name (the balloon's icons, the
// paging arrows and the image list), before any window; here its help file is missing, so the
// start ends right after.
TEST(StartupPictures, TheProgramsStartRegistersThePicturesOfNotices) {
    auto& registry = platform::widgets::ImageRegistry::Instance();
    registry.Clear();
    // An auction's thumbnail in the engine's table, named by its handle in "<bmp handle=0x...>".
    const auto thumbnail = std::make_shared<const CPicture>(CPicture{2, 1, {0xFF3366CCu, 0xFF102030u}});
    const uint32_t handle = RegisterPictureHandle(thumbnail);
    qbtest::TempDir runtime;
    qbtest::ScopedEnv runtimeHere("XDG_RUNTIME_DIR", runtime.path());
    qbtest::ScopedEnv registryHere("QUILLBEAM_REGISTRY_DIR", runtime.file("registry"));
    qbtest::ScopedEnv quitSoon("QUILLBEAM_QUIT_AFTER_START", "1");
    {
        CQuillbeamApp program;
        EXPECT_FALSE(program.InitInstance(""));
        program.ExitInstance();
    }
    for (const char* name : {"qbimage:idres/128", "qbimage:idres/181", "qbimage:idres/188?mask=FFFFFF",
                             "qbimage:idres/187?mask=FFFFFF", "qbimage:ilst/13"}) {
        EXPECT_FALSE(registry.Find(QUrl(QString::fromLatin1(name))).isNull()) << name;
    }
    const QImage shown = registry.Find(QUrl(QStringLiteral("qbimage:handle/%1").arg(handle, 0, 16)));
    ASSERT_EQ(shown.size(), QSize(2, 1));
    EXPECT_EQ(shown.pixel(0, 0), 0xFF3366CCu);
    EXPECT_EQ(shown.pixel(1, 0), 0xFF102030u);
    registry.Clear();
}

// scripts/run.sh, run in a copy of the checkout whose set-up, build and site are stand-ins that
// note that they ran, beside the real program.
class RunScriptCheckout {
public:
    RunScriptCheckout() {
        const auto writeScript = [&](const std::string& relative, const std::string& text) {
            const std::filesystem::path path = checkout.file(relative);
            std::filesystem::create_directories(path.parent_path());
            std::ofstream(path) << text;
            std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        };
        std::filesystem::create_directories(checkout.file("scripts"));
        std::filesystem::copy_file(QB_RUN_SCRIPT, checkout.file("scripts/run.sh"));
        writeScript("scripts/setup.sh", "#!/bin/sh\necho setup >>'" + ran + "'\n");
        writeScript("scripts/build.sh", "#!/bin/sh\necho build >>'" + ran + "'\n");
        writeScript("build/release/tests/fakesite/fakesite",
                    "#!/bin/sh\necho site >>'" + ran +
                        "'\necho 'fakesite: http http://127.0.0.1:9'\n"
                        "echo 'fakesite: running; Ctrl-C stops'\nexec sleep 60\n");
        std::filesystem::create_directories(checkout.file("build/release/bin"));
        std::filesystem::create_symlink(QB_QUILLBEAM_PROGRAM, checkout.file("build/release/bin/Quillbeam"));
    }

    // Runs the script in `process` with `environment` (no site profile, a data folder of its own,
    // the program ending `quitAfterMs` after its start): its output and what of the stand-ins ran.
    std::pair<std::string, std::string> Run(QProcess& process, QProcessEnvironment environment, int quitAfterMs) {
        std::filesystem::remove(ran);
        environment.remove("QUILLBEAM_SITE_PROFILE");
        environment.insert("XDG_DATA_HOME", QString::fromStdString(data.path()));
        environment.insert("QUILLBEAM_QUIT_AFTER_START", QString::number(quitAfterMs));
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start("bash", {QString::fromStdString(checkout.file("scripts/run.sh"))});
        const bool finished = process.waitForFinished(qbtest::Scaled(std::chrono::milliseconds(20000)).count());
        std::string output = process.readAll().toStdString();
        EXPECT_TRUE(finished) << output;
        EXPECT_EQ(process.exitCode(), 0) << output;
        std::ostringstream stepsRun;
        stepsRun << std::ifstream(ran).rdbuf();
        return {output, stepsRun.str()};
    }

private:
    qbtest::TempDir checkout;
    qbtest::TempDir data;
    const std::string ran = checkout.file("ran.txt");
};

// Alone the script sets up, builds, starts the site and the program at it. While the program
// runs, a second run says so and hands over to it as a second start does, without setting up,
// building or starting a site (whose address it would print, and which it would stop again when
// the second start ends).
TEST_F(TwoProcessesTest, TheRunScriptStartsASiteOnlyWhenTheProgramDoesNotRunYet) {
    RunScriptCheckout checkout;
    const auto runScript = [&](int quitAfterMs) {
        return checkout.Run(second, first.processEnvironment(), quitAfterMs);
    };

    {
        SCOPED_TRACE("alone");
        const auto [output, stepsRun] = runScript(300);
        EXPECT_EQ(stepsRun, "setup\nbuild\nsite\n");
        EXPECT_NE(output.find("demonstration site at http://127.0.0.1:9"), std::string::npos) << output;
        EXPECT_NE(output.find("started;"), std::string::npos) << output;
    }

    ASSERT_NO_FATAL_FAILURE(StartFirst({}, 60000));
    QElapsedTimer waited;
    waited.start();
    while (!app::AskAreYouQuillbeam(Folder())) {
        ASSERT_LT(waited.elapsed(), qbtest::Scaled(std::chrono::milliseconds(20000)).count())
            << "the first instance never answered";
        QThread::msleep(50);
    }
    {
        SCOPED_TRACE("while the program runs");
        const auto [output, stepsRun] = runScript(60000);
        EXPECT_EQ(stepsRun, "") << "set-up, build or site ran";
        EXPECT_NE(output.find("Quillbeam already runs"), std::string::npos) << output;
        EXPECT_NE(output.find("another instance runs"), std::string::npos) << "the second start's own steps\n"
                                                                           << output;
        EXPECT_EQ(output.find("demonstration site at"), std::string::npos) << output;
        EXPECT_EQ(first.state(), QProcess::Running) << "the first goes on";
    }
}

// Without XDG_RUNTIME_DIR the runtime folder lies in the shared temporary folder, where another
// local user can make it first and hold a lock in it. The script trusts a lock only in a folder
// that the program would take (a real folder of the user's own, closed to others); in any other it
// says so and starts as the program then runs, without the single-instance lock: set-up, build,
// site and program. This process holds the lock in each case.
TEST_F(TwoProcessesTest, TheRunScriptTrustsNoLockInARuntimeFolderThatIsNotPrivate) {
    enum class Folder { Private, OpenToOthers, LinkToAPrivateFolder, OwnedByAnotherUser };
    struct Case {
        const char* name;
        Folder folder;
        bool trusted;
    };
    std::vector<Case> cases = {
        {"private", Folder::Private, true},
        {"open to group and others", Folder::OpenToOthers, false},
        {"a link to a private folder", Folder::LinkToAPrivateFolder, false},
    };
    // Only root can give a folder to another user.
    if (geteuid() == 0) cases.push_back({"owned by another user", Folder::OwnedByAnotherUser, false});

    RunScriptCheckout checkout;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qbtest::TempDir temp;
        const std::string folder = temp.file("Kestrelwick-run-" + std::to_string(getuid()));
        std::string lockFolder = folder;
        if (c.folder == Folder::LinkToAPrivateFolder) {
            lockFolder = temp.file("elsewhere");
            std::filesystem::create_symlink(lockFolder, folder);
        }
        ASSERT_EQ(::mkdir(lockFolder.c_str(), 0700), 0);
        if (c.folder == Folder::OpenToOthers) {
            ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
        }
        if (c.folder == Folder::OwnedByAnotherUser) {
            ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
        }
        app::SingleInstanceLock lock;
        ASSERT_EQ(lock.Acquire(lockFolder), app::SingleInstanceLock::Result::Acquired);

        QProcessEnvironment environment = first.processEnvironment();
        environment.remove("XDG_RUNTIME_DIR");
        environment.insert("TMPDIR", QString::fromStdString(temp.path()));
        const auto [output, stepsRun] = checkout.Run(second, environment, 300);
        if (c.trusted) {
            EXPECT_EQ(stepsRun, "") << "set-up, build or site ran";
            EXPECT_NE(output.find("Quillbeam already runs"), std::string::npos) << output;
        } else {
            EXPECT_EQ(stepsRun, "setup\nbuild\nsite\n");
            EXPECT_NE(output.find(folder + " is not a private folder"), std::string::npos) << output;
            EXPECT_EQ(output.find("Quillbeam already runs"), std::string::npos) << output;
            EXPECT_NE(output.find("running without the single-instance lock"), std::string::npos) << output;
            EXPECT_NE(output.find("started;"), std::string::npos) << output;
        }
    }
}

TEST_F(TwoProcessesTest, AloneTheProgramStartsItsWindowAndEndsWhenAsked) {
    ASSERT_NO_FATAL_FAILURE(StartFirst({"-add_auctions_from_registry"}, 300));
    ASSERT_TRUE(first.waitForFinished(20000));
    EXPECT_EQ(first.exitCode(), 0);
    const QByteArray output = first.readAllStandardError();
    EXPECT_TRUE(output.contains("started;")) << output.toStdString();
    EXPECT_FALSE(output.contains("handed")) << "a first instance adds the auctions itself";
}

TEST_F(TwoProcessesTest, WithoutItsHelpFileTheProgramSaysWhereItLookedAndEnds) {
    // A copy of the program in a folder without the help collection.
    qbtest::TempDir programFolder;
    const std::string copy = programFolder.file("Quillbeam");
    std::filesystem::copy_file(QB_QUILLBEAM_PROGRAM, copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    QProcessEnvironment environment = first.processEnvironment();
    environment.insert("QUILLBEAM_QUIT_AFTER_START", "300");
    first.setProcessEnvironment(environment);
    first.start(QString::fromStdString(copy), {});
    ASSERT_TRUE(first.waitForFinished(20000));
    const QByteArray output = first.readAllStandardError();
    EXPECT_TRUE(output.contains(QByteArray("Help file not found: ") + copy.c_str() + ".qhc")) << output.toStdString();
    EXPECT_FALSE(output.contains("started;"));
}

TEST(StartupThumbnailDecoder, ReadsPixelsWithTheirAlphaAndRefusesWhatIsNoImage) {
    qbtest::TempDir temp;
    QImage image(3, 2, QImage::Format_ARGB32);
    const uint32_t colours[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0x80FFFFFF, 0x00000000, 0xFF123456};
    for (int i = 0; i < 6; ++i) image.setPixel(i % 3, i / 3, colours[i]);
    const std::string png = temp.file("thumb.png");
    ASSERT_TRUE(image.save(QString::fromStdString(png)));

    CPicture picture;
    ASSERT_TRUE(app::DecodePictureWithQt(png, picture));
    EXPECT_EQ(picture.width, 3);
    EXPECT_EQ(picture.height, 2);
    EXPECT_EQ(picture.pixels, std::vector<uint32_t>(colours, colours + 6));

    std::ofstream(temp.file("not.jpg")) << "not an image";
    CPicture untouched;
    EXPECT_FALSE(app::DecodePictureWithQt(temp.file("not.jpg"), untouched));
    EXPECT_FALSE(app::DecodePictureWithQt(temp.file("missing.png"), untouched));
    EXPECT_TRUE(untouched.pixels.empty());
}

// The defaults of the sound settings name these files in the program's folder.
TEST(ProgramSounds, LieBesideTheProgramAsWaveFilesThePlayerReads) {
    const std::filesystem::path folder = std::filesystem::path(QB_QUILLBEAM_PROGRAM).parent_path();
    for (const char* name : {"beep.wav", "win.wav", "gong.wav", "frog.wav"}) {
        SCOPED_TRACE(name);
        QSoundEffect effect;
        effect.setSource(QUrl::fromLocalFile(QString::fromStdString((folder / name).string())));
        ASSERT_TRUE(ProcessEventsUntil([&] { return effect.status() != QSoundEffect::Loading; }));
        EXPECT_EQ(effect.status(), QSoundEffect::Ready);
    }
}

TEST(StartupVersionText, NamesTheProductAndTheFourVersionParts) {
    EXPECT_EQ(CQuillbeamApp::GetVersionText(), "Quillbeam version 1.0.6 (3)");
}

TEST(VisualStyleBinding, DrawsWithTheStyleAndFallsBackWithoutATheme) {
    CUxThemeLoader loader;
    EXPECT_EQ(CUxThemeLoader::Instance(), &loader);
    EXPECT_TRUE(loader.IsAppThemed());
    QWidget window;
    CUxThemeLoader::HTHEME theme = loader.OpenThemeData(&window, "HEADER");
    ASSERT_NE(theme, nullptr);

    QImage canvas(40, 20, QImage::Format_ARGB32);
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        const QRect clip(0, 0, 20, 20);
        EXPECT_EQ(loader.DrawThemeBackground(theme, &painter, QStyle::PE_PanelButtonCommand, QStyle::State_Enabled,
                                             canvas.rect(), &clip),
                  CUxThemeLoader::kThemeOk);
        EXPECT_EQ(
            loader.DrawThemeBackground(nullptr, &painter, QStyle::PE_PanelButtonCommand, 0, canvas.rect(), nullptr),
            CUxThemeLoader::kThemeFail);
    }
    EXPECT_NE(canvas.pixel(10, 10), 0u) << "the style drew inside the clip";
    EXPECT_EQ(canvas.pixel(30, 10), 0u) << "nothing outside the clip";
    EXPECT_EQ(loader.CloseThemeData(theme), CUxThemeLoader::kThemeOk);
    EXPECT_EQ(loader.CloseThemeData(nullptr), CUxThemeLoader::kThemeFail);
}

TEST(MainWindowConnection, SaysPlainlyWhatTheProgramIsConnectedTo) {
    struct Case {
        const char* demoSite;
        const char* profile;
        const char* expected;
    };
    const Case cases[] = {
        {"http://127.0.0.1:41000", "/tmp/demo/sites.profile",
         "Connected to the loopback demonstration site at http://127.0.0.1:41000"},
        {"", "/etc/quillbeam/sites.profile",
         "Connected to the sites named in the site profile /etc/quillbeam/sites.profile."},
        {"", "", "Not connected: no site profile (sites.profile) is installed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        qbtest::ScopedEnv demo("QUILLBEAM_DEMO_SITE", c.demoSite);
        qbtest::ScopedEnv profile("QUILLBEAM_SITE_PROFILE", c.profile);
        EXPECT_EQ(app::DescribeSiteConnection().rfind(c.expected, 0), 0u) << app::DescribeSiteConnection();
    }
}

}  // namespace
