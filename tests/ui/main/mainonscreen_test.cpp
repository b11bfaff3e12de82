// The main window on an X server of its own with a window manager (openbox) that frames it, as a
// user sees it: the real program keeps its window's place over restarts, and a window sent to the
// tray leaves the screen whole. The CTest entry MainWindowOnScreen.UnderAWindowManager runs these
// under xvfb-run with QB_OWN_X_SERVER=1; anywhere else they are skipped (they start a window
// manager on the display).
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "Quillbeam/engine/settings/PasswordCodec.h"
#include "tests/ui/main/MainWindowFixture.h"

namespace qbtest {
namespace {

using namespace std::chrono_literals;

constexpr char kTitle[] = "Quillbeam - auctions.qzb";

// An X tool's output (empty when it failed or did not end within its bound).
std::string RunTool(const QString& tool, const QStringList& arguments) {
    QProcess process;
    process.start(tool, arguments);
    if (!process.waitForFinished(static_cast<int>(Scaled(5000ms).count()))) {
        process.kill();
        process.waitForFinished(1000);
        return {};
    }
    return process.readAllStandardOutput().toStdString();
}

int Number(const std::string& text, const char* pattern) {
    const QRegularExpressionMatch m = QRegularExpression(QLatin1String(pattern)).match(QString::fromStdString(text));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// The rectangle of the frame around the window of that name (the window's own rectangle grown by
// the frame extents that the window manager gives it); none while it is not shown and framed.
std::optional<QRect> FrameOf(const std::string& name) {
    const std::string info =
        RunTool(QStringLiteral("xwininfo"), {QStringLiteral("-name"), QString::fromStdString(name)});
    if (info.find("Map State: IsViewable") == std::string::npos) return std::nullopt;
    const QRegularExpressionMatch id =
        QRegularExpression(QStringLiteral("Window id: (0x[0-9a-f]+)")).match(QString::fromStdString(info));
    if (!id.hasMatch()) return std::nullopt;
    const std::string extents =
        RunTool(QStringLiteral("xprop"), {QStringLiteral("-id"), id.captured(1), QStringLiteral("_NET_FRAME_EXTENTS")});
    const QRegularExpressionMatch e =
        QRegularExpression(QStringLiteral("= (\\d+), (\\d+), (\\d+), (\\d+)")).match(QString::fromStdString(extents));
    if (!e.hasMatch()) return std::nullopt;
    const int left = e.captured(1).toInt(), right = e.captured(2).toInt();
    const int top = e.captured(3).toInt(), bottom = e.captured(4).toInt();
    const int x = Number(info, "Absolute upper-left X:\\s+(-?\\d+)");
    const int y = Number(info, "Absolute upper-left Y:\\s+(-?\\d+)");
    const int width = Number(info, "Width:\\s+(\\d+)");
    const int height = Number(info, "Height:\\s+(\\d+)");
    return QRect(x - left, y - top, width + left + right, height + top + bottom);
}

// Whether the window manager manages (frames) the X window.
bool IsManaged(WId window) {
    const std::string list =
        RunTool(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST")});
    const QRegularExpression hex(QStringLiteral("0x[0-9a-f]+"));
    for (auto it = hex.globalMatch(QString::fromStdString(list)); it.hasNext();)
        if (it.next().captured(0).toULongLong(nullptr, 16) == window) return true;
    return false;
}

// The whole screen for review, into <build>/screenshots/.
void SaveScreen(const char* name) {
    QDir().mkpath(QStringLiteral(QB_SCREENSHOT_DIR));
    if (QScreen* screen = QGuiApplication::primaryScreen())
        screen->grabWindow(0).save(QStringLiteral(QB_SCREENSHOT_DIR "/%1").arg(QLatin1String(name)));
}

std::string Describe(const std::optional<QRect>& r) {
    if (!r) return "not shown";
    return std::to_string(r->x()) + "," + std::to_string(r->y()) + " " + std::to_string(r->width()) + "x" +
           std::to_string(r->height());
}

class MainWindowOnScreen : public MainWindowTest {
protected:
    static void SetUpTestSuite() {
        if (!OwnXServer()) return;
        windowManager = new QProcess;
        windowManager->start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        windowManager->waitForStarted(static_cast<int>(Scaled(5000ms).count()));
        ProcessEventsUntil([] {
            return RunTool(QStringLiteral("xprop"),
                           {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                       .find("window id") != std::string::npos;
        });
    }
    static void TearDownTestSuite() {
        if (!windowManager) return;
        windowManager->terminate();
        if (!windowManager->waitForFinished(static_cast<int>(Scaled(5000ms).count()))) windowManager->kill();
        windowManager->waitForFinished(1000);
        delete windowManager;
        windowManager = nullptr;
    }
    static bool OwnXServer() {
        return qEnvironmentVariable("QB_OWN_X_SERVER") == QLatin1String("1") &&
               QGuiApplication::platformName() == QLatin1String("xcb");
    }
    void SetUp() override {
        MainWindowTest::SetUp();
        if (!OwnXServer()) GTEST_SKIP() << "needs an X server of its own (the CTest entry runs one with xvfb-run)";
        for (const char* tool : {"openbox", "xwininfo", "xprop"})
            ASSERT_FALSE(QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty()) << tool << " is not installed";
        ASSERT_NE(windowManager, nullptr);
        ASSERT_EQ(windowManager->state(), QProcess::Running) << "openbox did not start";
    }

    static QProcess* windowManager;
};

QProcess* MainWindowOnScreen::windowManager = nullptr;

// The real program, started and ended twice (a termination signal once its window stands framed):
// the placement it stores is the one it was started with.
TEST_F(MainWindowOnScreen, TheRealProgramKeepsItsPlaceOverRestarts) {
    const QRect placed(120, 90, 900, 600);
    StoreSettings([&] {
        theSettings.SetInt(Setting::SizeX, placed.x());
        theSettings.SetInt(Setting::SizeY, placed.y());
        theSettings.SetInt(Setting::SizeWidth, placed.width());
        theSettings.SetInt(Setting::SizeHeight, placed.height());
        // An account, so that no settings sheet opens; no site profile, so it signs in nowhere.
        theSettings.SetString(Setting::Location, "US");
        theSettings.SetString(Setting::eBayID, "tester");
        theSettings.SetString(Setting::eBayPassKey, std::string(kDefaultPasswordKey));
        ASSERT_TRUE(SetStoredPassword("secret"));
    });
    std::filesystem::create_directories(home.path() + "/run");
    std::filesystem::permissions(home.path() + "/run", std::filesystem::perms::owner_all);

    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        auto set = [&environment](const char* name, const std::string& value) {
            environment.insert(QLatin1String(name), QString::fromStdString(value));
        };
        set("HOME", home.path());
        set("XDG_DATA_HOME", home.path() + "/data");
        set("XDG_CONFIG_HOME", home.path() + "/config");
        set("XDG_RUNTIME_DIR", home.path() + "/run");
        set("QUILLBEAM_REGISTRY_DIR", home.path() + "/registry");
        set("QUILLBEAM_SITE_PROFILE", home.path() + "/no-site.profile");
        set("QUILLBEAM_MAKER_SERVER", "http://127.0.0.1:9");
        set("QT_QPA_PLATFORM", "xcb");
        environment.remove(QStringLiteral("QUILLBEAM_DEMO_SITE"));
        environment.remove(QStringLiteral("QUILLBEAM_QUIT_AFTER_START"));
        QProcess program;
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(QStringLiteral(QB_QUILLBEAM_PROGRAM), {});
        ASSERT_TRUE(program.waitForStarted(static_cast<int>(Scaled(10000ms).count())));

        std::optional<QRect> frame;
        const bool inPlace = ProcessEventsUntil(
            [&] {
                frame = FrameOf(kTitle);
                return frame == placed;
            },
            15000ms);
        EXPECT_TRUE(inPlace) << "the window's frame stands at " << Describe(frame) << ", not at " << Describe(placed);
        if (start == 2) SaveScreen("main-placed-x-server.png");

        program.terminate();
        const bool ended = program.waitForFinished(static_cast<int>(Scaled(30000ms).count()));
        if (!ended) program.kill();
        const std::string output = program.readAll().toStdString();
        ASSERT_TRUE(ended) << output;
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << output;

        EXPECT_EQ(StoredSetting("SizeX"), std::optional<std::string>(std::to_string(placed.x()))) << output;
        EXPECT_EQ(StoredSetting("SizeY"), std::optional<std::string>(std::to_string(placed.y())));
        EXPECT_EQ(StoredSetting("SizeWidth"), std::optional<std::string>(std::to_string(placed.width())));
        EXPECT_EQ(StoredSetting("SizeHeight"), std::optional<std::string>(std::to_string(placed.height())));
    }
}

// The title bar's minimise sends the window to the tray: the window manager no longer frames it
// (no empty frame is left on the screen), and it comes back whole.
TEST_F(MainWindowOnScreen, AWindowSentToTheTrayLeavesTheScreenWhole) {
    CQuillbeamDlg& w = Open(true);
    w.show();
    ASSERT_TRUE(ProcessEventsUntil([&] { return FrameOf(kTitle).has_value(); }, 15000ms)) << "never framed";
    const WId window = w.winId();
    ASSERT_TRUE(IsManaged(window));

    w.showMinimized();  // as the window manager's minimise does
    ASSERT_TRUE(ProcessEventsUntil([&] { return w.IsInTray(); }));
    EXPECT_TRUE(ProcessEventsUntil([&] { return !IsManaged(window) && !FrameOf(kTitle); }))
        << "the window manager still frames the window: an empty frame stays on the screen";
    SaveScreen("main-in-tray-x-server.png");

    w.OnTrayMaximize();
    EXPECT_TRUE(ProcessEventsUntil([&] { return IsManaged(window) && FrameOf(kTitle).has_value(); }));
    EXPECT_FALSE(w.isMinimized());
    // Drawn again: the middle of its frame is no longer the empty screen's black.
    EXPECT_TRUE(ProcessEventsUntil([&] {
        const std::optional<QRect> frame = FrameOf(kTitle);
        if (!frame) return false;
        const QPoint middle = frame->center();
        const QImage pixel = QGuiApplication::primaryScreen()->grabWindow(0, middle.x(), middle.y(), 1, 1).toImage();
        return !pixel.isNull() && (pixel.pixel(0, 0) & 0xFFFFFFu) != 0;
    }));
    SaveScreen("main-back-from-tray-x-server.png");
    dlg.reset();
}

}  // namespace
}  // namespace qbtest
