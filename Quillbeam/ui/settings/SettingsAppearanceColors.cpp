/*
 * Builds six rows of colour buttons from two constant tables and moves the colours between the
 * buttons and the settings. An index into kColours is also an index into m_pickers, so it ties a
 * setting, its default and its button together. OnInitDialog loads the stored colours, a choice in
 * the dialog marks the page as modified, and OnOK writes the buttons' colours back.
 */
#include "Quillbeam/ui/settings/SettingsAppearanceColors.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "Quillbeam/engine/settings/Settings.h"
#include "Quillbeam/engine/settings/SettingsCatalogue.h"
#include "Quillbeam/ui/settings/ColourPickerButton.h"

namespace {

// The numbers hold blue in the high byte and red in the low one: 0x99CCFF is blue 0x99, green 0xCC
// and red 0xFF, a light orange and not a light blue.
struct ColourSetting {
    std::string_view name;
    uint32_t defaultColour;
};

// In the order of writing: each row's background, then its text.
constexpr std::array<ColourSetting, CSettingsAppearanceColors::kPickerCount> kColours = {{
    {Setting::ColorWinningBackground, 0xA8FDA8},
    {Setting::ColorWinningFont, 0},
    {Setting::ColorLosingBackground, 0x99CCFF},
    {Setting::ColorLosingFont, 0},
    {Setting::ColorWonBackground, 0xA8FDA8},
    {Setting::ColorWonFont, 0xA0A0A0},
    {Setting::ColorLostBackground, 0x99CCFF},
    {Setting::ColorLostFont, 0xA0A0A0},
    {Setting::ColorNeutralBackground, 0xDDDDDD},
    {Setting::ColorNeutralFont, 0},
    {Setting::ColorNeutralOverBackground, 0xFFFFFF},
    {Setting::ColorNeutralOverFont, 0xA0A0A0},
}};

// The rows as the page shows them: label, index of the background in kColours (the text is next).
struct Row {
    const char* label;
    int background;
};
// A background index must be even and at most 10, since the constructor also takes the entry after
// it: Won Background has 4, so its row shows entries 4 and 5.
constexpr std::array<Row, 6> kRows = {{
    {"Winning Background", 0},
    {"Won Background", 4},
    {"Losing Background", 2},
    {"Lost Background", 6},
    {"Neutral Background", 8},
    {"Neutral Over Bkg", 10},
}};

}  // namespace

CSettingsAppearanceColors::CSettingsAppearanceColors(ISettingsSheetOwner& owner, QWidget* parent)
    : CSettingsPage(QStringLiteral("Interface::Colors / Fonts"), owner, parent) {
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    grid->setColumnStretch(2, 1);
    for (size_t i = 0; i < kPickerCount; ++i) {
        auto* picker = new CColourPickerButton(this);
        picker->setObjectName(
            QString::fromLatin1(kColours[i].name.data(), static_cast<qsizetype>(kColours[i].name.size())));
        connect(picker, &CColourPickerButton::colourChosen, this, [this] { SetModified(); });
        m_pickers[i] = picker;
    }
    int line = 0;
    // The pickers must exist before this loop, which takes them in the page's order rather than
    // that of kColours.
    for (const Row& row : kRows) {
        grid->addWidget(new QLabel(QString::fromLatin1(row.label), this), line, 0);
        grid->addWidget(m_pickers[static_cast<size_t>(row.background)], line, 1);
        grid->addWidget(new QLabel(QStringLiteral("Font Color"), this), line, 3);
        grid->addWidget(m_pickers[static_cast<size_t>(row.background + 1)], line, 4);
        ++line;
    }
    layout->addLayout(grid);
    layout->addStretch(1);
    connect(AddResetButton(layout), &QPushButton::clicked, this, &CSettingsAppearanceColors::OnResetDefaults);
}

CColourPickerButton* CSettingsAppearanceColors::Picker(std::string_view setting) const {
    for (size_t i = 0; i < kPickerCount; ++i)
        if (kColours[i].name == setting) return m_pickers[i];
    return nullptr;
}

void CSettingsAppearanceColors::OnInitDialog() {
    for (size_t i = 0; i < kPickerCount; ++i)
        m_pickers[i]->SetColour(static_cast<uint32_t>(theSettings.GetInt(kColours[i].name)));
}

void CSettingsAppearanceColors::OnResetDefaults() {
    for (size_t i = 0; i < kPickerCount; ++i) m_pickers[i]->SetColour(kColours[i].defaultColour);
    // SetColour sends no colourChosen, so the change has to be reported by hand.
    SetModified();
}

void CSettingsAppearanceColors::OnOK() {
    for (size_t i = 0; i < kPickerCount; ++i)
        theSettings.SetInt(kColours[i].name, static_cast<int32_t>(m_pickers[i]->GetColour()));
}
