// CSettingsEbayAccount: the "eBay Account" page: login, password (with its confirmation) and the
// site (Location).
//
// The password is shown masked and leaves the page only through the password codec
// (PasswordCodec.h); it is never logged. A stored password that cannot be deciphered shows empty
// fields and stays stored as it is until the user types a new one. The site list comes from the
// site-profile provider; a stored Location that the list lacks is shown as it is and kept unless
// the user picks another. When OK changes the login, the password or the Location, the main
// window is asked to sign out and to check the login afresh (UWM_SIGN_OUT, then UWM_CHECK_LOGIN).
#pragma once

#include "Quillbeam/ui/settings/SettingsPage.h"

class QComboBox;
class QLineEdit;

class CSettingsEbayAccount : public CSettingsPage {
    Q_OBJECT
public:
    explicit CSettingsEbayAccount(ISettingsSheetOwner& owner, QWidget* parent = nullptr);

    void OnInitDialog() override;
    bool OnKillActive() override;
    bool CanApply() override;
    void OnOK() override;

    QComboBox* SiteList() const { return m_siteList; }
    QLineEdit* LoginEdit() const { return m_login; }
    QLineEdit* PasswordEdit() const { return m_password; }
    QLineEdit* ConfirmationEdit() const { return m_confirmation; }

private:
    // False, with the warning at the password edit, when the two fields differ or the password
    // holds characters that cannot be stored.
    bool CheckPassword();
    // The login must fit the site's code page; otherwise a warning at its box, and false.
    bool CheckLogin();

    QComboBox* m_siteList;
    QLineEdit* m_login;
    QLineEdit* m_password;
    QLineEdit* m_confirmation;
    bool m_passwordEdited = false;  // the user typed into either password field
    bool m_storedPasswordUnreadable = false;
};
