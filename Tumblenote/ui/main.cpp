// Tumblenote, the report sender: started by the crash collector with "/s <request key> /t 0", or
// by hand with its other switches (see core/CommandLine.h). The exit code is the dialog's result
// (IDOK 1 after a report was sent, IDCANCEL 2 otherwise).
//
// Smoke runs: TUMBLENOTE_SNAPSHOT=<file> writes what the window shows (header, items) into <file>
// and a picture of it into <file>.png once it is on screen; QUILLBEAM_QUIT_AFTER_START=<ms> then
// cancels it after that time.
#include "Tumblenote/ui/MainDlg.h"
#include "Tumblenote/ui/StaticEx.h"
#include "platform/core/FileVersionInfo.h"
#include "platform/core/HttpClient.h"

#include <QApplication>
#include <QTimer>
#include <clocale>
#include <cstdlib>
#include <fstream>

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
