// CSettingsBalloons: the "Balloon Notifications" page: balloon notifications, the two kinds of
// reminder and the error notifications, on or off.
#pragma once

#include <array>

#include "Quillbeam/ui/settings/SettingsPage.h"

class QCheckBox;

class CSettingsBalloons : public CSettingsPage {
    Q_OBJECT
public:
    explicit CSettingsBalloons(ISettingsSheetOwner& owner, QWidget* parent = nullptr);

    void OnInitDialog() override;
    void OnOK() override;  // the page's OnApply
    void OnUseBalloonsClicked();
    // Button "Reset to Defaults": every box on (their defaults); nothing is stored until OK.
    void OnResetDefaults();

    QCheckBox* UseBalloonsBox() const { return m_use; }
    QCheckBox* MaxBidBox() const { return m_maxBid; }
    QCheckBox* ImportantBox() const { return m_important; }
    QCheckBox* ErrorsBox() const { return m_errors; }

private:
    void EnableControls();
    // The four boxes with their settings, in the order they are stored.
    std::array<Switch, 4> Switches() const;

    QCheckBox* m_use;
    QCheckBox* m_maxBid;
    QCheckBox* m_important;
    QCheckBox* m_errors;
};
