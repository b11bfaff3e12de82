// CUploadDlg ("Sending Log..."): the progress of one log upload. It owns the upload thread
// (CUploadThread), starts it when it is first shown, moves its bar (1 to 100) as the thread posts
// its progress, and ends when the thread has ended (the thread's WM_CLOSE) or on Cancel.
//
// Cancel (and the close box) stops the thread and waits for it without a time limit; the wait is
// the thread kit's StopThread, whose wait pump serves the messages that workers send to the main
// dialog meanwhile (the thread's last act may be UWM_LOG_UPLOADED), so it never deadlocks. The
// thread shows no window: when the upload failed, this dialog says why (ReportFailure) before it
// ends. GUI thread only.
#pragma once

#include <QDialog>
#include <memory>
#include <string>

#include "Quillbeam/engine/upload/UploadThread.h"

class QProgressBar;
class QPushButton;
class IEngineOwner;
class CEbayItemThread;

class CUploadDlg : public QDialog, private IUploadOwner {
    Q_OBJECT
public:
    static constexpr int kProgressId = 1099;

    // `mainDialog` receives UWM_LOG_UPLOADED (may be null); `parent` is the window's parent.
    explicit CUploadDlg(IEngineOwner* mainDialog, QWidget* parent = nullptr);
    ~CUploadDlg() override;

    // Hands the texts, in this order, to the upload thread. TRUE.
    bool SetParameters(const std::string& message, const std::string& firstName, const std::string& lastName,
                       const std::string& email, const std::string& logFilePath, const std::string& itemNumber);

    CUploadThread& UploadThread() { return *m_pUploadThread; }
    QProgressBar* Progress() const { return m_progress; }
    QPushButton* CancelButton() const { return m_cancel; }

protected:
    // The bar's range 1 to 100, and the thread's start (the first time the dialog is shown).
    void OnInitDialog();
    void OnUploadProgress(uintptr_t percent);
    // Stops the thread (no time limit; sent messages are served meanwhile), then ends the dialog.
    void OnCancelUpload();
    // The thread has ended: a failure is told, then the dialog ends as on Cancel.
    void OnUploadClosed();
    // Tells the user why the upload failed (a message box).
    virtual void ReportFailure(const std::string& error);

    void showEvent(QShowEvent* event) override;
    void reject() override { OnCancelUpload(); }

private:
    // IUploadOwner (the upload thread's calls).
    void PostDialogMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
    intptr_t SendParentMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

    IEngineOwner* const m_mainDialog;
    std::shared_ptr<CUploadThread> m_pUploadThread;
    QProgressBar* m_progress;
    QPushButton* m_cancel;
    bool m_started = false;
    bool m_ending = false;
};

// The main dialog's "Upload Log to Developer" for one auction: runs CUploadLogDlg and, after its
// OK, a CUploadDlg for the auction's log (CLogFile::GetPath) and item number, both read before
// the dialogs run. `mainDialog` receives UWM_LOG_UPLOADED.
void UploadAuctionLog(QWidget* parent, IEngineOwner* mainDialog, CEbayItemThread& item);
