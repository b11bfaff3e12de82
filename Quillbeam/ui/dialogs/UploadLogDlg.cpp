/*
 * Collects a problem description and contact details, and lets the dialog close only when none of
 * them is blank. Add the path of control: the OK button calls accept, which goes to OnOK; that
 * copies the controls into the members, checks them and either points the balloon at the first
 * blank field or closes the dialog. One balloon, made with the dialog, serves both messages. The
 * members count as the user's answer only after exec has returned Accepted.
 */
#include "Quillbeam/ui/dialogs/UploadLogDlg.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QVBoxLayout>

#include "Quillbeam/ui/text/EngineText.h"
#include "platform/widgets/BalloonWindow.h"

namespace {

std::string Bytes(const QString& text) { return qb::text::FromQString(text); }

bool IsBlank(const QString& text) { return text.trimmed().isEmpty(); }

}  // namespace

CUploadLogDlg::CUploadLogDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Upload Log to Developer"));
    auto* layout = new QVBoxLayout(this);
    auto* prompt =
        new QLabel(QStringLiteral("Please brielfy describe the problem and you actions prior to the problem."), this);
    prompt->setWordWrap(true);
    layout->addWidget(prompt);
    m_descriptionEdit = new QPlainTextEdit(this);
    m_descriptionEdit->setObjectName(QString::number(kDescriptionId));
    m_descriptionEdit->setTabChangesFocus(true);
    // The edit takes no more than the limit (as a limited edit control would).
    connect(m_descriptionEdit, &QPlainTextEdit::textChanged, this, [this] {
        // Pasting 2000 characters leaves the first 1024. setPlainText raises textChanged again,
        // but that nested call finds the text within the limit and returns, so the handler does
        // not go on calling itself.
        const QString text = m_descriptionEdit->toPlainText();
        if (text.size() <= kMaxDescription) return;
        m_descriptionEdit->setPlainText(text.left(kMaxDescription));
        // Replacing the whole text puts the cursor at the start; without this the user would go on
        // typing there.
        m_descriptionEdit->moveCursor(QTextCursor::End);
    });
    layout->addWidget(m_descriptionEdit, 1);
    auto* note = new QLabel(QStringLiteral("In addition to your message above, a log file for the auction will also be "
                                           "uploaded to the developer to assist in finding the cause of problem."),
                            this);
    note->setWordWrap(true);
    layout->addWidget(note);

    auto* contact = new QGroupBox(QStringLiteral("Contant Information"), this);
    auto* form = new QFormLayout(contact);
    auto line = [&](int id, const char* label) {
        auto* edit = new QLineEdit(contact);
        edit->setObjectName(QString::number(id));
        form->addRow(QString::fromLatin1(label), edit);
        return edit;
    };
    m_firstNameEdit = line(kFirstNameId, "First Name");
    m_lastNameEdit = line(kLastNameId, "Last Name");
    m_emailEdit = line(kEmailId, "E-mail");
    auto* how =
        new QLabel(QStringLiteral("Please let us know how to contact you with investigation results."), contact);
    how->setObjectName(QStringLiteral("1107"));
    how->setWordWrap(true);
    form->addRow(how);
    layout->addWidget(contact);

    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &CUploadLogDlg::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &CUploadLogDlg::reject);
    layout->addWidget(m_buttons);

    // A balloon tip with its notices to this dialog (its links act here).
    m_helpTip = new platform::widgets::BalloonWindow(this);
    resize(440, 420);
}

CUploadLogDlg::~CUploadLogDlg() = default;

QWidget* CUploadLogDlg::Control(int id) const {
    switch (id) {
        case kDescriptionId: return m_descriptionEdit;
        case kFirstNameId: return m_firstNameEdit;
        case kLastNameId: return m_lastNameEdit;
        case kEmailId: return m_emailEdit;
        default: return nullptr;
    }
}

void CUploadLogDlg::UpdateData() {
    // The limit counts QString's UTF-16 units, and the cut comes before the conversion to bytes.
    m_description = Bytes(m_descriptionEdit->toPlainText().left(kMaxDescription));
    m_firstName = Bytes(m_firstNameEdit->text());
    m_lastName = Bytes(m_lastNameEdit->text());
    m_email = Bytes(m_emailEdit->text());
}

// Shows the message with its pointer at the middle of the control, in screen coordinates, and puts
// the focus there so that the user can type at once.
void CUploadLogDlg::PointAt(QWidget* control, const char* markup) {
    const QPoint centre = control->mapToGlobal(control->rect().center());
    m_helpTip->ShowTip(QString::fromLatin1(markup), centre, platform::widgets::BalloonWindow::kPointerMiddle);
    control->setFocus();
}

void CUploadLogDlg::OnOK() {
    // The members are filled before the checks, so they change even when a field is then refused.
    UpdateData();
    // Blanks at the ends decide only whether a field counts as empty; the texts go as typed.
    for (QLineEdit* edit : {m_firstNameEdit, m_lastNameEdit, m_emailEdit}) {
        // The loop stops at the first blank field: with first name "Ann", last name "  " and no
        // e-mail, the balloon points at the last name.
        if (IsBlank(edit->text())) {
            PointAt(edit, kMissingInput);
            return;
        }
    }
    if (IsBlank(m_descriptionEdit->toPlainText())) {
        PointAt(m_descriptionEdit, kMissingDescription);
        return;
    }
    m_helpTip->HideTip();
    // The base is called by name because this class's accept would lead back into OnOK.
    QDialog::accept();
}
