// Tumblenote, the report sender: started by the crash collector with "/s <request key> /t 0", or
// by hand with its other switches (see core/CommandLine.h). The exit code is the dialog's result
// (IDOK 1 after a report was sent, IDCANCEL 2 otherwise). SIGTERM, SIGINT and SIGHUP (a logout, a
// shutdown) cancel the report as the Cancel button does, so its files are deleted.
//
// Smoke runs: TUMBLENOTE_SNAPSHOT=<file> writes what the window shows (header, items) into <file>
// and a picture of it into <file>.png once it is on screen; QUILLBEAM_QUIT_AFTER_START=<ms> then
// cancels it after that time.
#include "Tumblenote/ui/MainDlg.h"
#include "Tumblenote/ui/StaticEx.h"
#include "platform/core/FileVersionInfo.h"
#include "platform/core/HttpClient.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <fstream>

#include <fcntl.h>
#include <unistd.h>

QB_DEFINE_FILE_VERSION_INFO("Kestrelwick", "Tumblenote", "Tumblenote report sender", QB_VERSION_MAJOR, QB_VERSION_MINOR,
                            QB_VERSION_PATCH, QB_VERSION_TWEAK);

namespace {

void WriteSnapshot(CMainDlg& dialog, const std::string& path) {
    std::ofstream out(path + ".tmp", std::ios::binary | std::ios::trunc);
    out << "header: " << dialog.HeaderText()->Text().toStdString() << "\n";
    for (const ReportItem& item : dialog.Items()) out << "item: " << item.path << "\t" << item.description << "\n";
    out << "archive: " << dialog.ArchivePath() << "\n";
    out.close();
    dialog.grab().save(QString::fromStdString(path + ".png"));
    std::rename((path + ".tmp").c_str(), path.c_str());
}

// The write end of the pipe that carries an end request from the signal handler to the window.
int g_endRequestPipe = -1;

void OnEndSignal(int) {
    const int saved = errno;
    const char byte = 1;
    if (write(g_endRequestPipe, &byte, 1) < 0) {
        // Full: a request is pending already.
    }
    errno = saved;
}

// Routes SIGTERM, SIGINT and SIGHUP to `dialog`'s close path; the notifier lives as long as it.
void RouteEndSignals(CMainDlg& dialog) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    g_endRequestPipe = fds[1];
    auto* notifier = new QSocketNotifier(fds[0], QSocketNotifier::Read, &dialog);
    QObject::connect(notifier, &QSocketNotifier::activated, &dialog, [&dialog, fd = fds[0]] {
        char bytes[16];
        while (read(fd, bytes, sizeof bytes) > 0) {
        }
        dialog.CloseForSignal();
    });
    struct sigaction action {};
    action.sa_handler = OnEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    std::setlocale(LC_TIME, "C");
    if (const char* caFile = std::getenv("QUILLBEAM_CA_FILE"); caFile && *caFile) {
        HttpClientOptions options = CHttpClientT::GetDefaultOptions();
        options.caFile = caFile;
        CHttpClientT::SetDefaultOptions(options);
    }
    CMainDlg dialog;
    RouteEndSignals(dialog);
    dialog.SetArguments(std::vector<std::string>(argv + 1, argv + argc));
    dialog.OnInitDialog();
    if (dialog.Restarted()) return IDCANCEL;
    if (const char* snapshot = std::getenv("TUMBLENOTE_SNAPSHOT"); snapshot && *snapshot) {
        const std::string path = snapshot;
        QTimer::singleShot(200, &dialog, [&dialog, path] { WriteSnapshot(dialog, path); });
    }
    if (const char* quit = std::getenv("QUILLBEAM_QUIT_AFTER_START"); quit && std::atoi(quit) > 0)
        QTimer::singleShot(std::atoi(quit), &dialog, &CMainDlg::OnCancel);
    return dialog.exec();
}
