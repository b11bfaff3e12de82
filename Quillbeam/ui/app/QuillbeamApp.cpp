#include "Quillbeam/ui/app/QuillbeamApp.h"

#include <QApplication>
#include <QImage>
#include <QImageReader>
#include <QMessageBox>
#include <QPainter>
#include <QSessionManager>
#include <QTimer>

#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "Quillbeam/engine/auction/Picture.h"
#include "Quillbeam/engine/handover/HandoverSender.h"
#include "Quillbeam/engine/settings/ProgramVersion.h"
#include "Quillbeam/ui/app/RuntimeFolder.h"
#include "Quillbeam/ui/app/ShutdownSignals.h"
#include "Quillbeam/ui/grid/GridImages.h"
#include "Quillbeam/ui/main/QuillbeamDlg.h"
#include "Quillbeam/ui/notify/QuillbeamBalloon.h"
#include "platform/core/HttpClient.h"
#include "platform/core/KnownFolders.h"
#include "platform/core/WallClockWatch.h"
#include "platform/crash/CrashHandler.h"
#include "platform/widgets/ImageRegistry.h"
#include "platform/widgets/SystemSoundPlayer.h"

namespace app {

namespace {

// Ends the event loop this many milliseconds after start (smoke runs and tests).
constexpr char kQuitAfterVariable[] = "QUILLBEAM_QUIT_AFTER_START";
// The address of the loopback demonstration site that scripts/run.sh started.
constexpr char kDemoSiteVariable[] = "QUILLBEAM_DEMO_SITE";
// A PEM file that the HTTP clients trust in place of the system's (the demonstration site's CA).
constexpr char kCaFileVariable[] = "QUILLBEAM_CA_FILE";
// A folder for pictures of the main window (tests): at start and after a won auction.
constexpr char kScreenshotVariable[] = "QUILLBEAM_SCREENSHOT_DIR";

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The data folder while the settings are not loaded yet: the application-data folder's own.
std::string InstalledDataFolder() {
    const auto appData = platform::ApplicationDataFolder();
    return appData ? platform::PathJoin(*appData, "Kestrelwick", "Quillbeam") : std::string();
}

void Report(const QString& text) { std::fprintf(stderr, "Quillbeam: %s\n", text.toLocal8Bit().constData()); }

}  // namespace

std::string JoinCommandLine(int argc, char** argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) line += ' ';
        line += argv[i];
    }
    return line;
}

bool HasSwitch(std::string_view commandLine, std::string_view name) {
    return commandLine.find(name) != std::string_view::npos;
}

void RestoreCNumericAndTimeLocale() {
    std::setlocale(LC_NUMERIC, "C");
    std::setlocale(LC_TIME, "C");
}

std::string HelpFilePath(const std::string& programPath) {
    const std::size_t slash = programPath.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = programPath.rfind('.');
    // A dot that starts the name (a hidden file) is not an extension.
    if (dot == std::string::npos || dot <= nameStart) return programPath + ".qhc";
    return programPath.substr(0, dot) + ".qhc";
}

bool DecodePictureWithQt(const std::string& path, CPicture& out) {
    QImageReader reader(QString::fromStdString(path));
    const QSize size = reader.size();
    if (size.isValid() && int64_t(size.width()) * size.height() > CPicture::kMaxPixels) return false;
    QImage image = reader.read();
    if (image.isNull()) return false;
    image = image.convertToFormat(QImage::Format_ARGB32);
    CPicture picture;
    picture.width = image.width();
    picture.height = image.height();
    picture.pixels.resize(size_t(picture.width) * size_t(picture.height));
    for (int y = 0; y < picture.height; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
        std::copy(row, row + picture.width, picture.pixels.begin() + ptrdiff_t(y) * picture.width);
    }
    out = std::move(picture);
    return true;
}

void RegisterProgramPictures() {
    RegisterNotificationPictures();
    // The balloon's image list is the grid's strip of status pictures.
    QImage strip(qbgrid::kGridImageCount * qbgrid::kGridImageSize, qbgrid::kGridImageSize,
                 QImage::Format_ARGB32_Premultiplied);
    strip.fill(Qt::transparent);
    {
        QPainter painter(&strip);
        for (int i = 0; i < qbgrid::kGridImageCount; ++i)
            painter.drawPixmap(i * qbgrid::kGridImageSize, 0, qbgrid::GridImage(i));
    }
    platform::widgets::ImageRegistry::Instance().SetImageList(strip, qbgrid::kGridImageSize);
}

std::string DescribeSiteConnection() {
    const std::string demo = Environment(kDemoSiteVariable);
    if (!demo.empty())
        return "Connected to the loopback demonstration site at " + demo +
               " (no site profile is installed; its auctions are made up and end within minutes).";
    const std::string profile = Environment("QUILLBEAM_SITE_PROFILE");
    if (!profile.empty()) return "Connected to the sites named in the site profile " + profile + ".";
    for (const std::string& folder : {platform::ModuleFolder(), InstalledDataFolder()}) {
        if (folder.empty()) continue;
        const std::string path = platform::PathJoin(folder, "sites.profile");
        if (platform::PathExists(path)) return "Connected to the sites named in the site profile " + path + ".";
    }
    return "Not connected: no site profile (sites.profile) is installed.";
}

}  // namespace app

CQuillbeamApp::CQuillbeamApp() = default;

CQuillbeamApp::~CQuillbeamApp() = default;

std::string CQuillbeamApp::GetVersionText() {
    return "Quillbeam version " + std::to_string(QB_VERSION_MAJOR) + "." + std::to_string(QB_VERSION_MINOR) + "." +
           std::to_string(QB_VERSION_PATCH) + " (" + std::to_string(QB_VERSION_TWEAK) + ")";
}

void CQuillbeamApp::StartCrashCapture() {
    if (!m_crashHandler) m_crashHandler = platform::SetUpCrashCapture();
}

bool CQuillbeamApp::InitInstance(const std::string& commandLine) {
    // 1. Crash capture, in every instance, before anything else (main has started it already).
    StartCrashCapture();

    // 2. The pictures that notices and message logs name, then what the engine leaves to the
    // application: the image reader and the version text.
    app::RegisterProgramPictures();
    SetPictureDecoder(app::DecodePictureWithQt);
    SetVersionTextProvider(&CQuillbeamApp::GetVersionText);
    if (const std::string caFile = app::Environment(app::kCaFileVariable); !caFile.empty()) {
        HttpClientOptions options = CHttpClientT::GetDefaultOptions();
        options.caFile = caFile;
        CHttpClientT::SetDefaultOptions(options);
    }

    // 3. One instance per user. A lock that cannot be taken for another reason than a running
    // instance counts as no other instance.
    if (auto folder = app::PrivateRuntimeFolder()) {
        m_runtimeFolder = *folder;
        if (m_instanceLock.Acquire(m_runtimeFolder) == app::SingleInstanceLock::Result::OtherInstanceRuns)
            return RunSecondInstance(commandLine);
    } else {
        app::Report(QStringLiteral("no private runtime folder; running without the single-instance lock"));
    }

    // 4. Help file.
    const std::string helpPath = app::HelpFilePath(platform::ModulePath());
    if (!platform::PathExists(helpPath)) {
        const QString text = QStringLiteral("Help file not found:\r\n") + QString::fromStdString(helpPath);
        app::Report(text.simplified());
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Quillbeam"), text, QMessageBox::Ok);
        if (const std::string quitAfter = app::Environment(app::kQuitAfterVariable); !quitAfter.empty())
            QTimer::singleShot(std::atoi(quitAfter.c_str()), &box, &QMessageBox::reject);
        box.exec();
        return false;
    }

    // 5. The sounds (where the system has no audio output they play nothing, and that is logged),
    // then the main window, until it shuts down. Hidden in the tray it is still running.
    m_soundPlayer = std::make_unique<platform::widgets::SystemSoundPlayer>();
    platform::widgets::SetInstalledSoundPlayer(m_soundPlayer.get());
    QApplication::setQuitOnLastWindowClosed(false);
    CQuillbeamDlg::Options options;
    options.startInTray = app::HasSwitch(commandLine, app::kTraySwitch);
    options.addRegistryAuctions = app::HasSwitch(commandLine, app::kAddRegistryAuctionsSwitch);
    options.helpFile = helpPath;
    options.runtimeFolder = m_runtimeFolder;
    // The termination signals are caught before the window is built: one that comes while it is
    // built or initialised waits for the window's shutdown instead of ending the process there.
    app::ShutdownSignals terminations;
    if (!terminations.IsInstalled()) app::Report(QStringLiteral("the termination signals cannot be handled"));
    CQuillbeamDlg window(options);
    window.SetScreenshotFolder(app::Environment(app::kScreenshotVariable));
    app::ConnectProgramEnd(window, terminations);
    window.OnInitDialog();
    if (window.IsShutDown()) {
        // Ended while it was initialised (a termination during a box of the load): nothing more
        // starts, and there is no event loop to run.
        return false;
    }
    window.SetConnectionText(QString::fromStdString(app::DescribeSiteConnection()));

    app::InstanceServer server;
    app::ConnectSecondStarts(window, server);
    window.ShowAtStart();
    if (!m_runtimeFolder.empty() && m_instanceLock.Held() && !server.Listen(m_runtimeFolder))
        app::Report(QStringLiteral("the instance socket could not be opened"));
    app::Report(QStringLiteral("started; ") + QString::fromStdString(app::DescribeSiteConnection()));
    // Smoke runs and tests: the shutdown of the window's exit, without its question.
    if (const std::string quitAfter = app::Environment(app::kQuitAfterVariable); !quitAfter.empty())
        QTimer::singleShot(std::atoi(quitAfter.c_str()), &window, [&window] { window.SaveStateAndShutdown(); });
    QApplication::exec();
    return false;
}

void app::ConnectProgramEnd(CQuillbeamDlg& window, ShutdownSignals& terminations) {
    QObject::connect(&window, &CQuillbeamDlg::shutDown, qApp, &QCoreApplication::quit);
    // A termination signal or a quit from elsewhere run the window's own shutdown (threads
    // stopped, list and settings saved), without its questions.
    QObject::connect(&terminations, &ShutdownSignals::terminationRequested, &window, [&window](int number) {
        Report(QStringLiteral("signal %1: shutting down").arg(number));
        window.ShutDownUnattended();
    });
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &window, [&window] {
        if (!window.IsShutDown()) window.ShutDownUnattended();
    });
    // The session manager asks for a save also when the session goes on (a saved session): the
    // program saves and keeps running; it ends when the session does (a termination signal).
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, &window,
                     [&window](QSessionManager&) { window.SaveForSession(); });
}

void app::ConnectSecondStarts(CQuillbeamDlg& window, InstanceServer& server) {
    QObject::connect(&server, &InstanceServer::comeForward, &window, [&window] { window.ComeForward(); });
}

bool CQuillbeamApp::RunSecondInstance(const std::string& commandLine) {
    if (app::AskAreYouQuillbeam(m_runtimeFolder)) {
        app::AskComeForward(m_runtimeFolder);
    }
    if (app::HasSwitch(commandLine, app::kAddRegistryAuctionsSwitch)) {
        const bool answered = SendAddRegistryAuctions();
        app::Report(answered ? QStringLiteral("handed the registry's auctions to the running instance")
                             : QStringLiteral("the running instance did not answer the hand-over"));
    } else {
        app::Report(QStringLiteral("another instance runs"));
    }
    return false;
}

bool CQuillbeamApp::SendAddRegistryAuctions() {
    // Over the hand-over block, as the plug-in hands over its items: the running instance's
    // hand-over server reads the registry list and replies. The sender waits up to
    // HandoverTimeout for the sender mutex and as long again for the reply.
    std::string error;
    const HandoverSendResult result = SendHandoverOnce(HandoverCommand::AddRegistryAuctions, "", error);
    if (result == HandoverSendResult::NotOpen)
        app::Report(QStringLiteral("the hand-over objects cannot be opened: ") + QString::fromStdString(error));
    return result == HandoverSendResult::Replied;
}

int CQuillbeamApp::ExitInstance() {
    // The window's shutdown has stopped the auction workers: the wall-clock watch, which reaches
    // them, ends here, before the process's statics go.
    platform::StopWallClockWatch();
    m_soundPlayer.reset();  // uninstalls itself
    m_crashHandler.reset();
    return 0;
}
