/*
 * Shows a main switch with three lesser ones indented under it, and loads and stores the four
 * through the base class from a single list, Switches(). Clicking the main switch or resetting the
 * page also greys or frees the other three. A greyed box keeps its tick, and OnOK stores that tick
 * like the rest.
 */
#include "Quillbeam/ui/settings/SettingsBalloons.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "Quillbeam/engine/settings/SettingsCatalogue.h"

CSettingsBalloons::CSettingsBalloons(ISettingsSheetOwner& owner, QWidget* parent)
    : CSettingsPage(QStringLiteral("Balloon Notifications"), owner, parent) {
    auto* layout = new QVBoxLayout(this);
    m_use = MakeCheckBox("Use Balloon Notifications", "useReminders");
    m_maxBid = MakeCheckBox("Maximum Bid / Quantity Reminders", "useReminderMaxBid");
    m_important = MakeCheckBox("Important Message Reminder", "useReminderImportantMessage");
    m_errors = MakeCheckBox("Error Notifications", "useErrorNotifications");
    layout->addWidget(m_use);
    for (QCheckBox* box : {m_maxBid, m_important, m_errors}) {
        auto* indented = new QHBoxLayout;
        indented->addSpacing(20);
        indented->addWidget(box);
        layout->addLayout(indented);
    }
    layout->addStretch(1);
    QPushButton* reset = AddResetButton(layout);

    connect(m_use, &QCheckBox::clicked, this, &CSettingsBalloons::OnUseBalloonsClicked);
    connect(m_maxBid, &QCheckBox::clicked, this, [this] { SetModified(); });
    connect(reset, &QPushButton::clicked, this, &CSettingsBalloons::OnResetDefaults);
}

void CSettingsBalloons::EnableControls() {
    for (QCheckBox* box : {m_maxBid, m_important, m_errors}) box->setEnabled(m_use->isChecked());
}

// Loading and storing share these pairs, so a box cannot be read from one setting and written to
// another.
std::array<CSettingsPage::Switch, 4> CSettingsBalloons::Switches() const {
    return {{{m_use, Setting::UseReminders},
             {m_maxBid, Setting::UseReminderMaxBid},
             {m_important, Setting::UseReminderImportantMessage},
             {m_errors, Setting::UseErrorNotifications}}};
}

void CSettingsBalloons::OnInitDialog() {
    LoadSwitches(Switches());
    // Has to follow the loading, as it reads the tick of m_use.
    EnableControls();
}

void CSettingsBalloons::OnUseBalloonsClicked() {
    EnableControls();
    SetModified();
}

void CSettingsBalloons::OnResetDefaults() {
    for (QCheckBox* box : {m_use, m_maxBid, m_important, m_errors}) box->setChecked(true);
    // setChecked does not send clicked, so the greying and the modified mark are done here by
    // hand.
    EnableControls();
    SetModified();
}

void CSettingsBalloons::OnOK() { StoreSwitches(Switches()); }
