// CUploadLogDlg ("Upload Log to Developer"): the user describes a problem with an auction and
// gives contact details before its log is uploaded (CUploadDlg).
//
// OK passes only when the first name, last name and e-mail address and the description are not
// blank (blanks at the ends do not count); otherwise a balloon (m_helpTip) points at the first
// field missing, contact fields first, and the dialog stays. The texts handed on are those typed,
// blanks included, as Windows-1252 bytes. The description holds at most 1024 characters.
#pragma once

#include <QDialog>
#include <string>

class QLineEdit;
class QPlainTextEdit;
class QDialogButtonBox;

namespace platform::widgets {
class BalloonWindow;
}

class CUploadLogDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kDescriptionId = 1097;
    static constexpr int kFirstNameId = 1103;
    static constexpr int kLastNameId = 1104;
    static constexpr int kEmailId = 1106;
    static constexpr int kMaxDescription = 1024;

    static constexpr const char* kMissingInput =
        "<font color=red>MISSING INPUT</font><br><hr><br>Please enter the contact information to allow support<br>to "
        "contact you with investigation results.";
    static constexpr const char* kMissingDescription =
        "<font color=red>MISSING DESCRIPTION</font><br><hr><br>Please enter a brief description of the problem and "
        "your actions<br>prior to it to help the developers in investigating the problem.";

    explicit CUploadLogDlg(QWidget* parent = nullptr);
    ~CUploadLogDlg() override;

    // As typed (Windows-1252), once OK has passed.
    std::string m_description;
    std::string m_firstName;
    std::string m_lastName;
    std::string m_email;

    QWidget* Control(int id) const;
    platform::widgets::BalloonWindow* HelpTip() const { return m_helpTip; }
    QDialogButtonBox* Buttons() const { return m_buttons; }

protected:
    void OnOK();
    void accept() override { OnOK(); }

private:
    void UpdateData();
    void PointAt(QWidget* control, const char* markup);

    QPlainTextEdit* m_descriptionEdit;
    QLineEdit* m_firstNameEdit;
    QLineEdit* m_lastNameEdit;
    QLineEdit* m_emailEdit;
    QDialogButtonBox* m_buttons;
    platform::widgets::BalloonWindow* m_helpTip;
};
