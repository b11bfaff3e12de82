/*
 * Runs one report upload behind a modal window and turns the upload thread's notices into a single
 * dialog result. Showing the dialog starts the thread, whose calls come in through m_sink on the
 * IUploadNotifier methods and are queued to the GUI thread. Closing, Escape and Cancel meet in
 * OnAbort, and success, failure and abort end in Finish. The flags m_started, m_asking, m_accepted
 * and m_ended settle which of them wins when they overlap.
 */
#include "Tumblenote/ui/UploadProgressDlg.h"

#include "platform/widgets/MarkupMessageBox.h"

#include <QCloseEvent>
#include <QMessageBox>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

using platform::widgets::MessageButtons;
using platform::widgets::MessageIcon;

// m_sink has to be declared before m_thread in the class, because members are initialised in
// declaration order and the thread is built from the sink.
CUploadProgressDlg::CUploadProgressDlg(std::vector<ReportItem> items, CSystemInfo systemInfo,
                                       bool includeSystemInformation, std::string url, QWidget* parent)
    : QDialog(parent),
      m_items(std::move(items)),
      m_systemInfo(std::move(systemInfo)),
      m_includeSystemInformation(includeSystemInformation),
      m_sink(std::make_shared<UploadSink>(static_cast<IUploadNotifier*>(this))),
      m_thread(std::make_shared<tumblenote::CUploadThread>(m_sink, std::move(url))) {
    setWindowTitle(QStringLiteral("Sending Report To Developer..."));
    auto* layout = new QVBoxLayout(this);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("1010"));
    layout->addWidget(m_progress);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("1011"));
    // Without this, Enter would press Cancel, since a dialog's push buttons are auto-default.
    m_cancel->setAutoDefault(false);
    layout->addWidget(m_cancel, 0, Qt::AlignRight);
    connect(m_cancel, &QPushButton::clicked, this, &CUploadProgressDlg::OnAbort);
    resize(360, 90);
}

CUploadProgressDlg::~CUploadProgressDlg() {
    // Detached before the thread is dealt with, as the sink holds a plain pointer to this dialog.
    m_sink->Detach();
    if (m_thread->GetActivityStatus() != THREAD_STATUS_ENDED && m_thread->IsThreadRunning()) m_thread->KillThread(50);
}

void CUploadProgressDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!m_started) OnInitDialog();
}

void CUploadProgressDlg::OnInitDialog() {
    // Both showEvent and a direct caller can get here; the thread is started once.
    if (m_started) return;
    m_started = true;
    // QProgressBar ignores values outside its range, so a percent of 0 leaves the bar as it is.
    m_progress->setRange(1, 100);
    m_thread->SetReport(m_items, m_systemInfo, m_includeSystemInformation);
    m_thread->StartThread();
}

void CUploadProgressDlg::closeEvent(QCloseEvent* event) {
    // The window stays open until Finish calls done, so the user can still answer No.
    event->ignore();
    OnAbort();
}

void CUploadProgressDlg::OnAbort() {
    // exec below runs its own event loop, so a second close request can arrive while the question
    // is open; m_asking drops it.
    if (m_ended || m_asking) return;
    m_asking = true;
    QMessageBox question(QMessageBox::Warning, QStringLiteral("Warning"),
                         QStringLiteral("Are you sure you want to abort uploading the report?"),
                         QMessageBox::Yes | QMessageBox::No, this);
    m_question = &question;
    const int answer = question.exec();
    m_question = nullptr;
    m_asking = false;
    // An upload that succeeded meanwhile stays a success, whatever the answer.
    if (m_accepted) {
        Finish(UPLOAD_RESULT_ACCEPTED);
        return;
    }
    if (m_ended || answer != QMessageBox::Yes) return;
    StopAndClose();
}

void CUploadProgressDlg::StopAndClose() {
    if (m_ended) return;
    if (m_started) {
        // The thread is asked to end first and killed only if it has still not ended after that.
        m_thread->StopThread(1000);
        if (m_thread->GetActivityStatus() != THREAD_STATUS_ENDED && !m_thread->HasThreadEnded()) m_thread->KillThread();
    }
    Finish(UPLOAD_RESULT_FAILED);
}

void CUploadProgressDlg::Finish(int result) {
    // The first result stands: an acceptance that arrives after an abort does not change it.
    if (m_ended) return;
    m_ended = true;
    done(result);
}

// The notices come from the upload thread: each is carried over to the GUI thread.
void CUploadProgressDlg::OnUploadProgress(int percent) {
    QMetaObject::invokeMethod(
        this, [this, percent] { OnSetProgress(percent); }, Qt::QueuedConnection);
}

void CUploadProgressDlg::OnUploadFailed(const std::string& markup) {
    // Copied here because the lambda runs later, when the caller's string may be gone.
    const QString text = QString::fromUtf8(markup.data(), static_cast<qsizetype>(markup.size()));
    QMetaObject::invokeMethod(
        this, [this, text] { ShowFailure(text); }, Qt::QueuedConnection);
}

void CUploadProgressDlg::OnUploadSucceeded() {
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Set before the question is rejected: OnAbort, still waiting in exec, reads it on
            // return and calls Finish itself.
            m_accepted = true;
            if (m_question) {
                // The abort question gives way: the report is sent.
                m_question->reject();
                return;
            }
            Finish(UPLOAD_RESULT_ACCEPTED);
        },
        Qt::QueuedConnection);
}

void CUploadProgressDlg::OnItemsLeftOut(const std::string& markup) {
    const QString text = QString::fromUtf8(markup.data(), static_cast<qsizetype>(markup.size()));
    QMetaObject::invokeMethod(
        this,
        [this, text] {
            // Tested when the notice is handled, not when it was queued, as the dialog may have
            // ended between the two.
            if (!m_ended)
                platform::widgets::ShowMarkupMessageBox(this, text, QStringLiteral("Warning"), MessageButtons::Ok,
                                                        MessageIcon::Exclamation, true);
        },
        Qt::QueuedConnection);
}

void CUploadProgressDlg::OnSetProgress(int percent) {
    if (!m_ended) m_progress->setValue(percent);
}

void CUploadProgressDlg::ShowFailure(const QString& markup) {
    if (m_ended) return;
    // OnAbort resumes only after this function returns, finds m_ended set and ignores the answer.
    if (m_question) m_question->reject();
    if (!markup.isEmpty())
        platform::widgets::ShowMarkupMessageBox(this, markup, QStringLiteral("Error"), MessageButtons::Ok,
                                                MessageIcon::Hand, true);
    Finish(UPLOAD_RESULT_FAILED);
}
