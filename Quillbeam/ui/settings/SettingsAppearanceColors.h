// CSettingsAppearanceColors: the "Interface::Colors / Fonts" page: the background and text colour
// of the grid's six kinds of row. The grid shows new colours once the sheet closes with OK.
#pragma once

#include <array>
#include <string_view>

#include "Quillbeam/ui/settings/SettingsPage.h"

class CColourPickerButton;

class CSettingsAppearanceColors : public CSettingsPage {
    Q_OBJECT
public:
    static constexpr int kPickerCount = 12;

    explicit CSettingsAppearanceColors(ISettingsSheetOwner& owner, QWidget* parent = nullptr);

    void OnInitDialog() override;
    void OnOK() override;
    // Button "Reset to Defaults": the pickers show the defaults; nothing is stored until OK.
    void OnResetDefaults();

    // The picker of a colour setting (null for another name).
    CColourPickerButton* Picker(std::string_view setting) const;

private:
    std::array<CColourPickerButton*, kPickerCount> m_pickers{};
};
