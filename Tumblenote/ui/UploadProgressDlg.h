// CUploadProgressDlg, "Sending Report To Developer...": a progress bar and "Cancel" while the
// upload thread sends the report. Its result: UPLOAD_RESULT_ACCEPTED when the server accepted the
// report (also when the acceptance arrives while the abort question is open), UPLOAD_RESULT_FAILED
// (1011) when the upload failed or was aborted.
#pragma once

#include "Tumblenote/core/ReportItem.h"
#include "Tumblenote/core/SystemInfo.h"
#include "Tumblenote/core/UploadThread.h"

#include <QDialog>
#include <QPointer>
#include <memory>
#include <string>
#include <vector>

class QProgressBar;
class QPushButton;

inline constexpr int UPLOAD_RESULT_FAILED = 1011;
// A value of its own, distinct from every way the user can close a dialog.
inline constexpr int UPLOAD_RESULT_ACCEPTED = 0x200;

class CUploadProgressDlg : public QDialog, private IUploadNotifier {
    Q_OBJECT
public:
    CUploadProgressDlg(std::vector<ReportItem> items, CSystemInfo systemInfo, bool includeSystemInformation,
                       std::string url = tumblenote::ReportEndpoint(), QWidget* parent = nullptr);
    ~CUploadProgressDlg() override;

    // Starts the upload (called when the dialog is shown by exec; tests may call it themselves).
    void OnInitDialog();
    // Button "Cancel", Escape and the close box: asks, and on Yes stops the thread and ends with 1011.
    void OnAbort();
    // Stops the thread without asking and ends with 1011 (the program is asked to end).
    void StopAndClose();

    QProgressBar* ProgressBar() const { return m_progress; }
    std::shared_ptr<tumblenote::CUploadThread> Thread() const { return m_thread; }

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override { OnAbort(); }
    void closeEvent(QCloseEvent* event) override;

private:
    void OnUploadProgress(int percent) override;
    void OnUploadFailed(const std::string& markup) override;
    void OnUploadSucceeded() override;
    void OnItemsLeftOut(const std::string& markup) override;
    void OnSetProgress(int percent);
    void ShowFailure(const QString& markup);
    void Finish(int result);

    QProgressBar* m_progress = nullptr;
    QPushButton* m_cancel = nullptr;
    std::vector<ReportItem> m_items;
    CSystemInfo m_systemInfo;
    bool m_includeSystemInformation = true;
    std::shared_ptr<UploadSink> m_sink;
    std::shared_ptr<tumblenote::CUploadThread> m_thread;
    bool m_started = false;
    bool m_accepted = false;
    bool m_asking = false;
    bool m_ended = false;
    QPointer<QDialog> m_question;
};
