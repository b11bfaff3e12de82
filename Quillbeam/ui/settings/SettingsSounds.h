// CSettingsSounds: the "Sound Notifications" page: which events play a sound, the wave file of
// each (chosen with Qt's file dialog, with a button that plays it), and from how many seconds
// before an auction's end the countdown sound runs (chosen from 5 to 50, or typed: 1 to 999).
// Its controls do not enable Apply.
#pragma once

#include <array>

#include "Quillbeam/ui/settings/SettingsPage.h"

class QCheckBox;
class QComboBox;
class CSoundFileEdit;

class CSettingsSounds : public CSettingsPage {
    Q_OBJECT
public:
    static constexpr int kMinCountdown = 1;
    static constexpr int kMaxCountdown = 999;

    explicit CSettingsSounds(ISettingsSheetOwner& owner, QWidget* parent = nullptr);

    void OnInitDialog() override;
    bool CanApply() override;
    void OnOK() override;
    // Button "Reset to Defaults": the program folder's four sounds, 10 seconds, every box on;
    // nothing is stored until OK.
    void OnResetDefaults();
    // The enable rule: with "Use Sounds" off everything else is off; with it on, each file (and
    // the countdown list) follows its own box.
    void EnableControls();

    QCheckBox* UseSoundsBox() const { return m_useSounds; }
    QCheckBox* WonBox() const { return m_won; }
    QCheckBox* LostBox() const { return m_lost; }
    QCheckBox* CountdownBox() const { return m_countdown; }
    QCheckBox* ErrorBox() const { return m_error; }
    CSoundFileEdit* WonFile() const { return m_wonFile; }
    CSoundFileEdit* LostFile() const { return m_lostFile; }
    CSoundFileEdit* CountdownFile() const { return m_countdownFile; }
    CSoundFileEdit* ErrorFile() const { return m_errorFile; }
    QComboBox* CountdownList() const { return m_countdownList; }

private:
    // The five boxes with their settings, in the order they are stored.
    std::array<Switch, 5> Switches() const;

    QCheckBox* m_useSounds;
    QCheckBox* m_won;
    QCheckBox* m_lost;
    QCheckBox* m_countdown;
    QCheckBox* m_error;
    CSoundFileEdit* m_wonFile;
    CSoundFileEdit* m_lostFile;
    CSoundFileEdit* m_countdownFile;
    CSoundFileEdit* m_errorFile;
    QComboBox* m_countdownList;
};
