/*
 * Collects the details of a problem report, then runs one log upload behind a progress bar.
 * SetParameters must come before the dialog is shown, because the first showing starts the thread.
 * What the thread posts is queued to the GUI thread and becomes a bar step or the closing notice.
 * Cancel, the close box and the thread's own end all meet in OnCancelUpload, where m_ending lets
 * the stop and the reject run once and makes later notices do nothing.
 */
#include "Quillbeam/ui/dialogs/UploadDlg.h"

#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "Quillbeam/engine/EngineOwner.h"
#include "Quillbeam/engine/auction/EbayItemThread.h"
#include "Quillbeam/ui/dialogs/UploadLogDlg.h"
#include "Quillbeam/ui/text/EngineText.h"

CUploadDlg::CUploadDlg(IEngineOwner* mainDialog, QWidget* parent)
    : QDialog(parent),
      m_mainDialog(mainDialog),
      m_pUploadThread(std::make_shared<CUploadThread>(static_cast<IUploadOwner*>(this), 0)) {
    setWindowTitle(QStringLiteral("Sending Log..."));
    auto* layout = new QVBoxLayout(this);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QString::number(kProgressId));
    layout->addWidget(m_progress);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("2"));
    connect(m_cancel, &QPushButton::clicked, this, &CUploadDlg::OnCancelUpload);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(m_cancel);
    layout->addLayout(row);
    resize(320, 90);
}

CUploadDlg::~CUploadDlg() {
    // The thread calls this object until it ends.
    m_pUploadThread->StopThread(-1);
}

bool CUploadDlg::SetParameters(const std::string& message, const std::string& firstName, const std::string& lastName,
                               const std::string& email, const std::string& logFilePath,
                               const std::string& itemNumber) {
    m_pUploadThread->SetParameters(message, firstName, lastName, email, logFilePath, itemNumber);
    return true;
}

void CUploadDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A dialog can be shown more than once; m_started keeps the thread from being started again.
    if (!m_started) OnInitDialog();
}

void CUploadDlg::OnInitDialog() {
    m_started = true;
    m_progress->setRange(1, 100);
    m_progress->setValue(1);
    m_pUploadThread->StartThread();
}

void CUploadDlg::OnUploadProgress(uintptr_t percent) {
    if (m_ending) return;
    // QProgressBar ignores values outside its range, so 130 is cut to 100 rather than lost. A 0
    // has no effect, as the range begins at 1.
    m_progress->setValue(static_cast<int>(std::min<uintptr_t>(percent, 100)));
}

void CUploadDlg::OnCancelUpload() {
    if (m_ending) return;
    // Set before the wait, so that a progress or close notice handled during or after it returns
    // at once.
    m_ending = true;
    m_pUploadThread->StopThread(-1);
    // Calls the base directly, since this class's own reject leads back here. A successful upload
    // also ends as Rejected; GetOutcome tells the difference, not the result of exec.
    QDialog::reject();
}

void CUploadDlg::OnUploadClosed() {
    if (m_ending) return;
    if (m_pUploadThread->GetOutcome() == CUploadThread::Outcome::Failed) ReportFailure(m_pUploadThread->GetErrorText());
    OnCancelUpload();
}

void CUploadDlg::ReportFailure(const std::string& error) {
    QMessageBox::warning(this, QStringLiteral("Quillbeam"),
                         QStringLiteral("The log was not uploaded.\n\n") + qb::text::ToQString(error));
}

void CUploadDlg::PostDialogMessage(uint32_t message, uintptr_t wParam, intptr_t) {
    // From the upload thread: handled on the GUI thread; dropped should this dialog be gone.
    QMetaObject::invokeMethod(
        this,
        [this, message, wParam] {
            if (message == UWM_UPLOAD_PROGRESS) OnUploadProgress(wParam);
            if (message == WM_CLOSE) OnUploadClosed();
        },
        Qt::QueuedConnection);
}

intptr_t CUploadDlg::SendParentMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    return m_mainDialog ? m_mainDialog->SendMessage(message, wParam, lParam) : 0;
}

void UploadAuctionLog(QWidget* parent, IEngineOwner* mainDialog, CEbayItemThread& item) {
    // Taken now: the auction may leave the list while the dialogs run.
    const std::string logPath = item.GetLogFile().GetPath();
    const std::string itemNumber = item.GetItemNumber();
    CUploadLogDlg details(parent);
    if (details.exec() != QDialog::Accepted) return;
    CUploadDlg upload(mainDialog);
    upload.SetParameters(details.m_description, details.m_firstName, details.m_lastName, details.m_email, logPath,
                         itemNumber);
    upload.exec();
}
