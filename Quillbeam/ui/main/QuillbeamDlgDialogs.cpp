// CQuillbeamDlg: the help commands (the help viewer over the program's help collection) and the
// sign-in thread's anti-bot dialog.
#include <QDialog>
#include <QStringList>
#include <QTimer>

#include "Quillbeam/engine/text/Markup.h"
#include "Quillbeam/ui/dialogs/AntiBotDlg.h"
#include "Quillbeam/ui/main/QuillbeamDlg.h"
#include "Quillbeam/ui/text/EngineText.h"

using platform::widgets::HelpViewer;

// --- Help -----------------------------------------------------------------------------------

void CQuillbeamDlg::OnHelpContents() { ShowHelp(HelpViewer::Tab::Contents); }

void CQuillbeamDlg::OnHelpIndex() { ShowHelp(HelpViewer::Tab::Index); }

void CQuillbeamDlg::OnHelpSearch() { ShowHelp(HelpViewer::Tab::Search); }

void CQuillbeamDlg::WinHelp(uintptr_t helpData, unsigned command) {
    (void)helpData;  // no context topics in the collection
    switch (command) {
        case HH_DISPLAY_INDEX: ShowHelp(HelpViewer::Tab::Index); break;
        case HH_DISPLAY_SEARCH: ShowHelp(HelpViewer::Tab::Search); break;
        default: ShowHelp(HelpViewer::Tab::Contents); break;
    }
}

void CQuillbeamDlg::ShowHelp(HelpViewer::Tab tab) {
    if (m_shutDown) return;
    if (!m_helpViewer) {
        m_helpViewer = std::make_unique<HelpViewer>(QString::fromStdString(m_options.helpFile));
        m_helpViewer->setWindowTitle(QStringLiteral("Quillbeam Help"));
        m_helpViewer->setWindowIcon(windowIcon());
    }
    if (m_helpViewer->ShowAt(tab)) return;
    // Told each time it is asked for; the next request tries the file again.
    const QStringList lines = m_helpViewer->ErrorText().split(u'\n');
    m_helpViewer.reset();
    std::string text;
    for (const QString& line : lines) {
        if (!text.empty()) text += "<br>";
        text += EscapeMarkup(qb::text::FromQString(line));
    }
    m_prompts->MessageBox(this, text, "Quillbeam", mainwnd::kBoxIconError);
}

// --- A worker's confirmation box ------------------------------------------------------------------

int32_t CQuillbeamDlg::OnWorkerMessageBox(const std::string& text, const std::string& caption, uint32_t style) {
    if (m_shutDown) return 0;
    ++m_workerBoxes;
    const int32_t answer = m_prompts->MessageBox(this, text, caption, style);
    --m_workerBoxes;
    if (!m_shutdownAfterWorkerBox) return answer;
    if (m_workerBoxes == 0) {
        // Asked for while the box was open: now that the worker is answered, from the event loop.
        m_shutdownAfterWorkerBox = false;
        QTimer::singleShot(0, this, [this] { SaveStateAndShutdown(); });
    }
    return 0;
}

// --- The anti-bot dialog ----------------------------------------------------------------------

int32_t CQuillbeamDlg::OnAntiBotDialog(std::string_view image, const std::string& errorText, std::string& typed) {
    if (m_shutDown) return IDCANCEL;
    CAntiBotDlg dialog(this);
    dialog.SetImageBuffer(image);
    dialog.SetErrorText(qb::text::ToQString(errorText));
    m_antiBotDialog = &dialog;
    const int result = m_prompts->RunModal(dialog);
    m_antiBotDialog = nullptr;
    if (m_shutdownAfterAntiBot) {
        // Asked for while the dialog ran: now that the sign-in thread is answered, from the
        // event loop.
        m_shutdownAfterAntiBot = false;
        QTimer::singleShot(0, this, [this] { SaveStateAndShutdown(); });
        return IDCANCEL;
    }
    if (result != QDialog::Accepted) return IDCANCEL;
    typed = qb::text::FromQString(dialog.GetText());
    return IDOK;
}
