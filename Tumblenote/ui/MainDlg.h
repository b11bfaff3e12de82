// CMainDlg, the report sender's window ("Tumblenote"): a white header naming the crashed program,
// the user's contact details and description, and "Send Report", "Cancel" and "View Report".
//
// OnInitDialog reads the command line and the crash-report request into the report items,
// writes the system information file and the view archive, and, when the request asks for a
// restart that the restart rule allows, starts the crashed program and closes without a report.
// Closing deletes the files that the report sender owns: registry exports, the files the request
// registered, the system information file, the view archive and the archive of the last Send that
// did not end in an accepted report (a new Send deletes the one before); files named with /f stay.
// A request to end the program (SIGTERM, SIGINT, SIGHUP: CloseForSignal) cancels every open window
// and closes through the same path.
#pragma once

#include "Tumblenote/core/CommandLine.h"
#include "Tumblenote/core/ReportItem.h"
#include "Tumblenote/core/SystemInfo.h"

#include <QDialog>
#include <QIcon>
#include <cstdint>
#include <string>
#include <vector>

class CStaticEx;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

class CMainDlg : public QDialog {
    Q_OBJECT
public:
    explicit CMainDlg(QWidget* parent = nullptr);
    ~CMainDlg() override;

    // The command line: a text (split by the command line rules) or the program's arguments.
    void SetCommandLine(const std::string& text);
    void SetArguments(std::vector<std::string> arguments);

    void ParseCommandLine();
    bool OnInitDialog();
    void OnSendReport();
    void OnViewReport();
    void OnCancel();
    // Cancels the windows open over this one (an upload is stopped without asking), then this one.
    void CloseForSignal();
    // Deletes the report sender's files (once; the destructor calls it too).
    void OnDestroy();

    // Whether the crashed program was restarted (the dialog then closes by itself).
    bool Restarted() const { return m_restarted; }
    const std::vector<ReportItem>& Items() const { return m_items; }
    const CSystemInfo& SystemInfo() const { return m_systemInfo; }
    bool IncludeSystemInformation() const { return m_includeSystemInformation; }
    const std::string& ArchivePath() const { return m_tempArchivePath; }
    // The archive that the last Send left behind ("" when none).
    const std::string& SentArchivePath() const { return m_sentArchivePath; }
    const std::string& ModulePath() const { return m_modulePath; }
    int32_t ReportType() const { return m_reportType; }
    bool AutoRestart() const { return m_autoRestart; }
    const std::string& RestartCommandLine() const { return m_restartCommandLine; }
    const std::string& RequestKey() const { return m_requestKey; }
    CStaticEx* HeaderText() const { return m_headerText; }
    QLineEdit* FirstNameEdit() const { return m_firstNameEdit; }
    QLineEdit* LastNameEdit() const { return m_lastNameEdit; }
    QLineEdit* EmailEdit() const { return m_emailEdit; }
    QPlainTextEdit* DescriptionEdit() const { return m_descriptionEdit; }

    // The upload's endpoint (tests point it at the loopback site).
    void SetReportEndpoint(std::string url) { m_endpoint = std::move(url); }

    // The dialog's icon (icon resource 128), drawn by the program.
    static QIcon ProgramIcon();

protected:
    // Escape and the close box cancel, as the Cancel button does.
    void reject() override { OnCancel(); }

private:
    void DoDataExchange(bool toControls);

    CStaticEx* m_headerText = nullptr;
    CStaticEx* m_headerIconControl = nullptr;
    std::string m_firstName, m_lastName, m_email;
    std::string m_description;
    tumblenote::CommandLine m_commandLine{std::vector<std::string>{}};
    QIcon m_headerIcon;
    std::string m_modulePath;
    std::vector<ReportItem> m_items;
    CSystemInfo m_systemInfo;
    bool m_includeSystemInformation = true;
    std::string m_tempArchivePath;
    std::string m_sentArchivePath;
    int32_t m_reportType = 0;
    std::string m_restartCommandLine;
    bool m_autoRestart = false;
    std::string m_requestKey;

    QLineEdit* m_firstNameEdit = nullptr;
    QLineEdit* m_lastNameEdit = nullptr;
    QLineEdit* m_emailEdit = nullptr;
    QPlainTextEdit* m_descriptionEdit = nullptr;
    std::string m_endpoint;
    bool m_restarted = false;
    bool m_destroyed = false;
    bool m_closingForSignal = false;
};
