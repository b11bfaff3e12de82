#include "Quillbeam/ui/settings/SettingsBalloons.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "Quillbeam/engine/settings/Settings.h"
#include "Quillbeam/engine/settings/SettingsCatalogue.h"

CSettingsBalloons::CSettingsBalloons(ISettingsSheetOwner& owner, QWidget* parent)
    : CSettingsPage(QStringLiteral("Balloon Notifications"), owner, parent) {
    auto* layout = new QVBoxLayout(this);
    auto makeBox = [this](const char* text, const char* name) {
        auto* box = new QCheckBox(QString::fromLatin1(text), this);
        box->setObjectName(QString::fromLatin1(name));
        return box;
    };
    m_use = makeBox("Use Balloon Notifications", "useReminders");
    m_maxBid = makeBox("Maximum Bid / Quantity Reminders", "useReminderMaxBid");
    m_important = makeBox("Important Message Reminder", "useReminderImportantMessage");
    m_errors = makeBox("Error Notifications", "useErrorNotifications");
    layout->addWidget(m_use);
    for (QCheckBox* box : {m_maxBid, m_important, m_errors}) {
        auto* indented = new QHBoxLayout;
        indented->addSpacing(20);
        indented->addWidget(box);
        layout->addLayout(indented);
    }
    layout->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* reset = new QPushButton(QStringLiteral("Reset to Defaults"), this);
    reset->setObjectName(QStringLiteral("resetDefaults"));
    reset->setAutoDefault(false);
    buttons->addWidget(reset);
    layout->addLayout(buttons);

    connect(m_use, &QCheckBox::clicked, this, &CSettingsBalloons::OnUseBalloonsClicked);
    connect(m_maxBid, &QCheckBox::clicked, this, [this] { SetModified(); });
    connect(reset, &QPushButton::clicked, this, &CSettingsBalloons::OnResetDefaults);
}

void CSettingsBalloons::EnableControls() {
    for (QCheckBox* box : {m_maxBid, m_important, m_errors}) box->setEnabled(m_use->isChecked());
}

void CSettingsBalloons::OnInitDialog() {
    m_use->setChecked(theSettings.GetInt(Setting::UseReminders) != 0);
    m_maxBid->setChecked(theSettings.GetInt(Setting::UseReminderMaxBid) != 0);
    m_important->setChecked(theSettings.GetInt(Setting::UseReminderImportantMessage) != 0);
    m_errors->setChecked(theSettings.GetInt(Setting::UseErrorNotifications) != 0);
    EnableControls();
}

void CSettingsBalloons::OnUseBalloonsClicked() {
    EnableControls();
    SetModified();
}

void CSettingsBalloons::OnResetDefaults() {
    for (QCheckBox* box : {m_use, m_maxBid, m_important, m_errors}) box->setChecked(true);
    EnableControls();
    SetModified();
}

void CSettingsBalloons::OnOK() {
    theSettings.SetInt(Setting::UseReminders, m_use->isChecked() ? 1 : 0);
    theSettings.SetInt(Setting::UseReminderMaxBid, m_maxBid->isChecked() ? 1 : 0);
    theSettings.SetInt(Setting::UseReminderImportantMessage, m_important->isChecked() ? 1 : 0);
    theSettings.SetInt(Setting::UseErrorNotifications, m_errors->isChecked() ? 1 : 0);
}
