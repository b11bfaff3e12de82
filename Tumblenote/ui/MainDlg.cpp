/*
 * Gathers report items from the command line and a crash-report request, shows the contact form,
 * and passes the items with the system information to the view and upload dialogs. SetCommandLine
 * or SetArguments has to come before OnInitDialog, which parses what they stored. The items and
 * the system information are shared state: OnInitDialog fills them, an accepted view replaces
 * them, and a Send reads them. Closing goes through done(), while the files are deleted by
 * OnDestroy, which the destructor calls.
 */
#include "Tumblenote/ui/MainDlg.h"

#include "Tumblenote/core/ReportRequest.h"
#include "Tumblenote/core/ReportZip.h"
#include "Tumblenote/ui/StaticEx.h"
#include "Tumblenote/ui/UploadProgressDlg.h"
#include "Tumblenote/ui/ViewReportDlg.h"
#include "platform/core/FileVersionInfo.h"
#include "platform/widgets/MarkupMessageBox.h"

#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// String resources 129 + report type: the header's format (%s the program's name).
std::string HeaderFormat(int32_t reportType) {
    if (reportType == 0)
        return "%s has encountered a problem and needs to close.   We are sorry for the inconvenience.";
    // The single space holds no "%s", so for these types OnInitDialog sets a header without the
    // program's name.
    if (reportType >= 2 && reportType <= 6) return " ";
    return {};  // 130 does not exist; other types find no string
}

// Strips spaces and the control characters from tab to carriage return (codes 9 to 13) at both
// ends; inner ones stay. For " \tAnn \n" begin stops at 2 and end at 5, which gives "Ann". In a
// text of blanks only, begin meets end and the result is empty, which is what the check for
// missing contact details relies on.
std::string Trimmed(const std::string& text) {
    const auto space = [](char c) {
        return c == ' ' || (c >= '\t' && c <= '\r');
    };
    size_t begin = 0, end = text.size();
    while (begin < end && space(text[begin])) ++begin;
    while (end > begin && space(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// Turns of CloseForSignal (10 ms apart) before it gives up on the windows.
constexpr int kMaxCloseRounds = 500;

// The value of the "Type" entry that a Send puts into the system information. A type other than 0
// or 1 gives an empty text, and the entry is set all the same.
std::string ReportTypeText(int32_t reportType) {
    if (reportType == 0) return "crash";
    if (reportType == 1) return "log";
    return {};
}

constexpr char kMissingInformation[] =
    "<h3><font color=blue>You have not completely filled out the contact information.</font></h3><br><hr><br><br>"
    "While the contact information is <i>optional</i>, it is recommended that you go back<br>and fill it out, so we "
    "can get back to you with the investigation results. If you decide not to<br>enter an e-mail, <i>we'll have no "
    "way of notifying you</i> of the problem status.<br><br><b>NOTE:</b> <i>Any information you send us is treated "
    "as confidential and will never be shared<br>with any third parties.</i><br><br>Do you wish to proceed without "
    "filling out contact information?";

// Reads the bytes as UTF-8, the encoding that toStdString writes in DoDataExchange, so a text
// survives the way to a control and back. The length is passed along, so a null byte does not end
// the text.
QString FromBytes(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

// Draws each size on its own instead of scaling one picture, with all measures derived from the
// size. At 48 the margin m is 12: the sheet runs from x 12 to 36 and from y 8.4 to 39.6, and its
// top right corner is cut from (28.8, 8.4) to (36, 15.6).
QIcon CMainDlg::ProgramIcon() {
    QIcon icon;
    for (const int size : {16, 32, 48}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(QColor(0x2f, 0x6f, 0xb3));
        painter.setPen(Qt::NoPen);
        painter.drawRoundedRect(QRectF(0.5, 0.5, size - 1, size - 1), size / 6.0, size / 6.0);
        // A sheet with a folded corner: the report.
        const qreal m = size / 4.0;
        QPainterPath sheet;
        sheet.moveTo(m, m * 0.7);
        sheet.lineTo(size - m * 1.6, m * 0.7);
        sheet.lineTo(size - m, m * 1.3);
        sheet.lineTo(size - m, size - m * 0.7);
        sheet.lineTo(m, size - m * 0.7);
        sheet.closeSubpath();
        painter.setBrush(Qt::white);
        painter.drawPath(sheet);
        // Painting has to end before the pixmap is copied into the icon, since a pixmap should not
        // be copied while a painter is active on it.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

// Builds the controls and connects the buttons, but reads no report data; that waits for
// OnInitDialog. The endpoint is fixed here, so a later change of the environment variable has no
// effect on this window. The widgets have this dialog or one of its group boxes as parent, and Qt
// deletes them with it.
CMainDlg::CMainDlg(QWidget* parent) : QDialog(parent), m_endpoint(tumblenote::ReportEndpoint()) {
    setWindowTitle(QStringLiteral("Tumblenote"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);

    auto* header = new QHBoxLayout;
    header->setSpacing(0);
    m_headerText = new CStaticEx(this);
    m_headerText->setObjectName(QStringLiteral("1006"));
    m_headerText->setMinimumHeight(64);
    m_headerIconControl = new CStaticEx(this);
    m_headerIconControl->setObjectName(QStringLiteral("1005"));
    m_headerIconControl->setFixedWidth(72);
    header->addWidget(m_headerText, 1);
    header->addWidget(m_headerIconControl);
    layout->addLayout(header);

    auto* body = new QVBoxLayout;
    body->setContentsMargins(11, 4, 11, 0);
    auto* intro = new QLabel(
        QStringLiteral("We have created an error report that you can send to us.  We will treat this report as "
                       "confidential. Please fill in the contact information and the problem description, then click "
                       "\"Send Report\"."),
        this);
    intro->setWordWrap(true);
    body->addWidget(intro);

    auto* contact = new QGroupBox(QStringLiteral("Contact Information"), this);
    auto* grid = new QGridLayout(contact);
    auto* hint = new QLabel(QStringLiteral("Please let us know how to get back to you regarding this report"), contact);
    hint->setObjectName(QStringLiteral("1009"));
    grid->addWidget(hint, 0, 0, 1, 2);
    m_firstNameEdit = new QLineEdit(contact);
    m_firstNameEdit->setObjectName(QStringLiteral("1000"));
    m_lastNameEdit = new QLineEdit(contact);
    m_lastNameEdit->setObjectName(QStringLiteral("1001"));
    m_emailEdit = new QLineEdit(contact);
    m_emailEdit->setObjectName(QStringLiteral("1002"));
    grid->addWidget(new QLabel(QStringLiteral("First Name"), contact), 1, 0);
    grid->addWidget(m_firstNameEdit, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Last Name"), contact), 2, 0);
    grid->addWidget(m_lastNameEdit, 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("E-mail Address"), contact), 3, 0);
    grid->addWidget(m_emailEdit, 3, 1);
    body->addWidget(contact);

    auto* comment = new QGroupBox(QStringLiteral("Comment"), this);
    auto* commentLayout = new QVBoxLayout(comment);
    auto* describe =
        new QLabel(QStringLiteral("Please brielfy describe the problem and you actions prior to the problem"), comment);
    describe->setWordWrap(true);
    commentLayout->addWidget(describe);
    m_descriptionEdit = new QPlainTextEdit(comment);
    m_descriptionEdit->setObjectName(QStringLiteral("1003"));
    // Tab moves on to the next control instead of being typed into the description.
    m_descriptionEdit->setTabChangesFocus(true);
    commentLayout->addWidget(m_descriptionEdit);
    body->addWidget(comment, 1);

    auto* buttons = new QHBoxLayout;
    auto* view = new QPushButton(QStringLiteral("View Report"), this);
    view->setObjectName(QStringLiteral("1004"));
    // Without auto-default, "View Report" and "Cancel" do not become the default button on gaining
    // focus, so Enter in a contact field keeps meaning "Send Report".
    view->setAutoDefault(false);
    auto* send = new QPushButton(QStringLiteral("Send Report"), this);
    send->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setAutoDefault(false);
    buttons->addWidget(view);
    buttons->addStretch(1);
    buttons->addWidget(send);
    buttons->addWidget(cancel);
    body->addLayout(buttons);
    layout->addLayout(body, 1);
    connect(send, &QPushButton::clicked, this, &CMainDlg::OnSendReport);
    connect(view, &QPushButton::clicked, this, &CMainDlg::OnViewReport);
    connect(cancel, &QPushButton::clicked, this, &CMainDlg::OnCancel);
    resize(520, 500);
}

// The cleanup runs in the destructor's body, while the item list and the archive paths still
// exist.
CMainDlg::~CMainDlg() { OnDestroy(); }

void CMainDlg::SetCommandLine(const std::string& text) { m_commandLine = tumblenote::CommandLine(text); }

void CMainDlg::SetArguments(std::vector<std::string> arguments) {
    m_commandLine = tumblenote::CommandLine(std::move(arguments));
}

// Adds to the item list and does not clear it, so a second call would enter the items twice. The
// request key is only stored here; OnInitDialog reads the request afterwards and lets it override
// the module path and the restart settings.
void CMainDlg::ParseCommandLine() {
    const tumblenote::CommandLineSwitches s = tumblenote::ParseSwitches(m_commandLine);
    m_reportType = s.reportType;
    if (!s.modulePath.empty()) m_modulePath = s.modulePath;
    for (const tumblenote::SwitchItem& wanted : s.items) {
        if (!wanted.registryTree) {
            // A file named on the command line belongs to the user: it is entered as not owned, so
            // OnDestroy leaves it in place.
            m_items.push_back(ReportItem{wanted.path, wanted.description, true, false});
            continue;
        }
        ReportItem item;
        // A registry tree is first exported to a file, which then stands as the item. When the
        // export fails, the tree is left out and the other items go on.
        if (tumblenote::ExportRegistryItem(wanted.path, item)) m_items.push_back(item);
    }
    m_requestKey = s.requestKey;
    if (s.autoRestart) {
        m_autoRestart = true;
        m_restartCommandLine = s.restartCommandLine;
    }
}

// With true, copies the stored texts into the controls; with false, reads the controls back. The
// send and view handlers call it with false first, because the fields do not follow the user's
// typing.
void CMainDlg::DoDataExchange(bool toControls) {
    if (toControls) {
        m_firstNameEdit->setText(FromBytes(m_firstName));
        m_lastNameEdit->setText(FromBytes(m_lastName));
        m_emailEdit->setText(FromBytes(m_email));
        m_descriptionEdit->setPlainText(FromBytes(m_description));
        return;
    }
    m_firstName = m_firstNameEdit->text().toStdString();
    m_lastName = m_lastNameEdit->text().toStdString();
    m_email = m_emailEdit->text().toStdString();
    m_description = m_descriptionEdit->toPlainText().toStdString();
}

// The order matters: the request settles the module path before the version information is read
// from it, and the system information is completed before it is written to its file and packed.
bool CMainDlg::OnInitDialog() {
    ParseCommandLine();
    if (!m_requestKey.empty()) {
        tumblenote::CrashReportRequest request = tumblenote::ReadCrashReportRequest(m_requestKey);
        for (ReportItem& item : request.items) m_items.push_back(std::move(item));
        m_modulePath = request.modulePath;
        // Only a request that mentions a restart changes the settings from the command line; it
        // can turn a restart off as well as on.
        if (request.autoRestartAsked) {
            m_autoRestart = request.autoRestart;
            m_restartCommandLine = request.restartCommandLine;
        }
    }
    const QIcon icon = ProgramIcon();
    setWindowIcon(icon);
    DoDataExchange(true);
    // A program file of this platform carries no icon: the header shows the warning sign.
    m_headerIcon = style()->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, this);
    // When the module has no readable version information, the header text and both application
    // entries stay unset, and the rest of the setup goes on.
    if (const auto version = platform::ReadFileVersionInfo(m_modulePath)) {
        const std::string name = version->fileDescription.empty() ? version->productName : version->fileDescription;
        std::string header = HeaderFormat(m_reportType);
        // The name is spliced in rather than used with a format function, so a percent sign in it
        // stays plain text. With the name "Editor", the crash header begins "Editor has
        // encountered a problem".
        if (const size_t at = header.find("%s"); at != std::string::npos)
            header = header.substr(0, at) + name + header.substr(at + 2);
        m_headerText->SetText(FromBytes(header));
        m_systemInfo.SetValue("Application", name);
        // Four numbers of at most 11 characters, three dots and the terminator need 48 bytes, so
        // 64 hold any version.
        char text[64];
        std::snprintf(text, sizeof text, "%d.%d.%d.%d", version->fileVersion[0], version->fileVersion[1],
                      version->fileVersion[2], version->fileVersion[3]);
        m_systemInfo.SetValue("Application Version", text);
    }
    m_headerText->SetBkColor(Qt::white);
    m_headerText->SetTextMargins(22, 8);
    m_headerIconControl->SetBkColor(Qt::white);
    m_headerIconControl->SetIcon(m_headerIcon);
    m_systemInfo.AddOperatingSystem();
    m_includeSystemInformation = true;
    m_systemInfo.WriteToFile();
    std::vector<std::string> paths;
    for (const ReportItem& item : m_items) paths.push_back(item.path);
    // The path is asked for after WriteToFile; an empty one means that there is no file to pack.
    if (!m_systemInfo.GetFilePath().empty()) paths.push_back(m_systemInfo.GetFilePath());
    m_tempArchivePath = PackReportZip(paths, "temprept");
    if (m_autoRestart) {
        if (tumblenote::StartProgram(m_modulePath, m_restartCommandLine)) {
            m_restarted = true;
            // The close is queued for the next turn of the event loop, so this method finishes
            // first. When the program could not be started, the window stays open and the user can
            // still send the report.
            QTimer::singleShot(0, this, [this] { done(IDCANCEL); });
        }
    }
    return true;
}

void CMainDlg::OnSendReport() {
    DoDataExchange(false);
    const std::string first = Trimmed(m_firstName), last = Trimmed(m_lastName), email = Trimmed(m_email);
    // One blank field is enough to ask. Any answer but Yes returns to the form with nothing sent
    // and the system information unchanged.
    if (first.empty() || last.empty() || email.empty()) {
        const int answer = platform::widgets::ShowMarkupMessageBox(
            this, QString::fromLatin1(kMissingInformation), QStringLiteral("Missing Information"),
            platform::widgets::MessageButtons::YesNo, platform::widgets::MessageIcon::Exclamation);
        if (answer != platform::widgets::AnswerYes) return;
    }
    // The values are set even when empty, so details that the user has cleared since an earlier
    // view or Send do not remain. The description goes in untrimmed.
    m_systemInfo.SetValue("First_Name", first);
    m_systemInfo.SetValue("Last_Name", last);
    m_systemInfo.SetValue("Email", email);
    m_systemInfo.SetValue("Type", ReportTypeText(m_reportType));
    m_systemInfo.SetValue("Message", m_description);
    CUploadProgressDlg progress(m_items, m_systemInfo, m_includeSystemInformation, m_endpoint, this);
    const int result = progress.exec();
    // The archive of a Send that got no answer stays for the next attempt's numbering; the one
    // before it goes now, and the last one when the window closes.
    const std::string left = progress.Thread()->GetArchivePath();
    // If one Send leaves report_1.zip and the next leaves report_2.zip, the first is deleted here
    // and the second remembered. The comparison protects an archive that is still the current one.
    // After an accepted report the path is empty, so only the older archive goes.
    if (!m_sentArchivePath.empty() && m_sentArchivePath != left) std::remove(m_sentArchivePath.c_str());
    m_sentArchivePath = left;
    // With any other result the window stays open, and the user can try again.
    if (result == UPLOAD_RESULT_ACCEPTED) done(IDOK);
}

void CMainDlg::OnViewReport() {
    DoDataExchange(false);
    const std::string first = Trimmed(m_firstName), last = Trimmed(m_lastName), email = Trimmed(m_email);
    // Unlike a Send, a view only fills in details that are present and asks for nothing; blank
    // fields leave the earlier entries as they were.
    if (!first.empty()) m_systemInfo.SetValue("First_Name", first);
    if (!last.empty()) m_systemInfo.SetValue("Last_Name", last);
    if (!email.empty()) m_systemInfo.SetValue("Email", email);
    CViewReportDlg view(m_items, m_systemInfo, m_includeSystemInformation, m_tempArchivePath, this);
    if (view.exec() == QDialog::Accepted) {
        // Changes made in the view count only when it is accepted. The new list is also the one
        // that OnDestroy walks, so it has to keep the owned items, or their files would stay
        // behind.
        m_items = view.Items();
        m_systemInfo = view.SystemInfo();
        m_includeSystemInformation = view.IncludeSystemInformation();
    }
}

// Calls done() and not reject(), which this class overrides to call OnCancel and would recurse
// without end.
void CMainDlg::OnCancel() { done(IDCANCEL); }

void CMainDlg::CloseForSignal() {
    if (m_closingForSignal) return;
    m_closingForSignal = true;
    // One window a turn, the topmost first: each closes when its own loop runs again.
    auto* timer = new QTimer(this);
    auto rounds = std::make_shared<int>(0);
    // Modal windows run nested event loops, and the timer fires in those too. The turn that finds
    // this dialog on top, or no modal window at all, ends the work.
    connect(timer, &QTimer::timeout, this, [this, timer, rounds] {
        QWidget* top = QApplication::activeModalWidget();
        if (top == nullptr || top == this) {
            timer->stop();
            OnCancel();
            return;
        }
        // Only turns that find another window on top are counted: after 500 of them, about 5
        // seconds, the next one gives up. _Exit runs no destructors, so OnDestroy has to be called
        // before it.
        if (++*rounds > kMaxCloseRounds) {
            // A window that does not close: the files go all the same.
            timer->stop();
            OnDestroy();
            std::_Exit(IDCANCEL);
        }
        if (auto* progress = qobject_cast<CUploadProgressDlg*>(top)) {
            progress->StopAndClose();
        } else if (auto* dialog = qobject_cast<QDialog*>(top)) {
            dialog->reject();
        } else {
            top->close();
        }
    });
    timer->start(10);
}

// The flag makes a second call harmless, as when CloseForSignal or a caller has cleaned up before
// the destructor runs. A file that is already gone only makes remove fail, and the result is not
// used.
void CMainDlg::OnDestroy() {
    if (m_destroyed) return;
    m_destroyed = true;
    for (const ReportItem& item : m_items)
        if (item.owned) std::remove(item.path.c_str());
    // The view archive goes too when the crashed program was restarted: nobody will look at it.
    if (!m_tempArchivePath.empty()) std::remove(m_tempArchivePath.c_str());
    if (!m_sentArchivePath.empty()) std::remove(m_sentArchivePath.c_str());
}
