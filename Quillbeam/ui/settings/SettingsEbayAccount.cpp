/*
 * Edits the login, the password and the site, and tells the main window when one of them has
 * changed. OnInitDialog decodes the stored password into both fields and records whether that
 * worked; the edit signals record whether the user typed into them, and OnOK uses the two flags to
 * decide if the password is encoded anew. CheckLogin and CheckPassword test the texts in both
 * OnKillActive and CanApply, since OnOK itself converts them without looking for losses.
 */
#include "Quillbeam/ui/settings/SettingsEbayAccount.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "Quillbeam/engine/EngineOwner.h"
#include "Quillbeam/engine/buffer/StringTokenizer.h"
#include "Quillbeam/engine/settings/PasswordCodec.h"
#include "Quillbeam/engine/settings/Settings.h"
#include "Quillbeam/engine/settings/SettingsCatalogue.h"
#include "Quillbeam/engine/site/EbayInfo.h"
#include "Quillbeam/ui/settings/SettingsSheetOwner.h"
#include "Quillbeam/ui/text/EngineText.h"

using qb::text::FromQString;
using qb::text::ToQString;

CSettingsEbayAccount::CSettingsEbayAccount(ISettingsSheetOwner& owner, QWidget* parent)
    : CSettingsPage(QStringLiteral("eBay Account"), owner, parent) {
    auto* layout = new QVBoxLayout(this);

    auto* loginBox = new QGroupBox(QStringLiteral("Login"), this);
    auto* loginForm = new QFormLayout(loginBox);
    m_login = new QLineEdit(loginBox);
    m_login->setObjectName(QStringLiteral("login"));
    m_password = new QLineEdit(loginBox);
    m_password->setObjectName(QStringLiteral("password"));
    m_password->setEchoMode(QLineEdit::Password);
    m_confirmation = new QLineEdit(loginBox);
    m_confirmation->setObjectName(QStringLiteral("confirmation"));
    m_confirmation->setEchoMode(QLineEdit::Password);
    loginForm->addRow(QStringLiteral("Login"), m_login);
    loginForm->addRow(QStringLiteral("Password"), m_password);
    loginForm->addRow(QStringLiteral("Confirm Password"), m_confirmation);
    layout->addWidget(loginBox);

    auto* siteBox = new QGroupBox(QStringLiteral("Site"), this);
    auto* siteForm = new QFormLayout(siteBox);
    m_siteList = new QComboBox(siteBox);
    m_siteList->setObjectName(QStringLiteral("location"));
    m_siteList->setEditable(false);
    siteForm->addRow(QStringLiteral("Location"), m_siteList);
    layout->addWidget(siteBox);
    layout->addStretch(1);

    // textEdited is sent for typing and not for setText, so filling the fields in OnInitDialog
    // neither marks the page modified nor sets m_passwordEdited.
    connect(m_login, &QLineEdit::textEdited, this, [this] { SetModified(); });
    for (QLineEdit* edit : {m_password, m_confirmation}) {
        connect(edit, &QLineEdit::textEdited, this, [this] {
            m_passwordEdited = true;
            SetModified();
        });
    }
    connect(m_siteList, &QComboBox::activated, this, [this] { SetModified(); });
}

void CSettingsEbayAccount::OnInitDialog() {
    const DecodedPassword stored = GetStoredPassword();
    m_storedPasswordUnreadable = !stored.ok;
    // An unreadable password leaves both fields empty and therefore equal, so CheckPassword still
    // lets the user change the login or the site.
    const QString password = stored.ok ? ToQString(stored.password) : QString();
    m_password->setText(password);
    m_confirmation->setText(password);

    m_login->setText(ToQString(theSettings.GetString(Setting::eBayID)));

    m_siteList->clear();
    CStringTokenizer sites(EbayInfoGetServers(), ",");
    std::string site;
    while (sites.NextToken(site)) m_siteList->addItem(ToQString(site));
    const QString location = ToQString(theSettings.GetString(Setting::Location));
    int found = m_siteList->findText(location, Qt::MatchFixedString);  // letter case ignored
    if (found < 0 && !location.isEmpty()) {
        // A Location the provider does not list (an older profile, a site taken away): shown
        // and kept as it is, so that an OK without a choice changes nothing.
        m_siteList->insertItem(0, location);
        found = 0;
    }
    // Adding the first item selected it, so this call is needed even for -1: with an empty
    // Location nothing is selected, currentText() is empty and OnOK stores it as empty again.
    m_siteList->setCurrentIndex(found);
}

bool CSettingsEbayAccount::CheckPassword() {
    if (m_password->text() != m_confirmation->text()) {
        ShowWarning(m_password,
                    settings_ui::InvalidInputMarkup(QStringLiteral("Password and Confirmation Password don't match.")));
        m_password->setFocus();
        return false;
    }
    // The fields are equal by now, so testing one covers both; the converted text is dropped, as
    // just the lossless flag matters.
    bool lossless = true;
    qb::text::FromQString(m_password->text(), &lossless);
    if (!lossless) {
        ShowWarning(m_password, settings_ui::InvalidInputMarkup(
                                    QStringLiteral("The password holds characters that cannot be stored.<br>"
                                                   "Please use letters, digits and the usual signs.")));
        m_password->setFocus();
        return false;
    }
    return true;
}

bool CSettingsEbayAccount::CheckLogin() {
    // The login reaches the site in its code page, as the password does.
    bool lossless = true;
    qb::text::FromQString(m_login->text(), &lossless);
    if (lossless) return true;
    ShowWarning(m_login,
                settings_ui::InvalidInputMarkup(QStringLiteral("The login holds characters that cannot be stored.<br>"
                                                               "Please use letters, digits and the usual signs.")));
    m_login->setFocus();
    return false;
}

// The login is tested first, and a failure there skips the password test, so a single warning
// comes up at a time.
bool CSettingsEbayAccount::OnKillActive() { return CheckLogin() && CheckPassword(); }

bool CSettingsEbayAccount::CanApply() { return CheckLogin() && CheckPassword(); }

void CSettingsEbayAccount::OnOK() {
    const std::string login = FromQString(m_login->text());
    const std::string location = FromQString(m_siteList->currentText());

    // One lock spans the old values, the key and the three writes, so another thread that takes it
    // does not find a new login beside an old password.
    theSettings.Lock();
    const std::string oldLogin = theSettings.GetString(Setting::eBayID);
    const std::string oldPassword = theSettings.GetString(Setting::eBayPass);
    const std::string oldLocation = theSettings.GetString(Setting::Location);

    // An unreadable stored password that the user did not replace stays as it is: the page never
    // showed it, so it does not write it.
    std::string password = oldPassword;
    // The password is encoded unless the stored one was unreadable and the user typed nothing. The
    // key is read from the settings; when encoding fails, password keeps the old encoded text and
    // the write below changes nothing.
    if (m_passwordEdited || !m_storedPasswordUnreadable) {
        std::string encoded;
        if (EncodePassword(FromQString(m_password->text()), theSettings.GetString(Setting::eBayPassKey), encoded))
            password = encoded;
    }
    theSettings.SetString(Setting::eBayID, login);
    theSettings.SetString(Setting::eBayPass, password);
    theSettings.SetString(Setting::Location, location);
    theSettings.Unlock();

    // Local copies are compared, so the lock can be released first. The passwords are compared in
    // encoded form: one that was kept, or could not be encoded, equals the old one and by itself
    // posts no messages.
    if (oldLogin != login || oldPassword != password || oldLocation != location) {
        Owner().PostToMainWindow(UWM_SIGN_OUT, 0, 0);
        Owner().PostToMainWindow(UWM_CHECK_LOGIN, 0, 0);
    }
}
