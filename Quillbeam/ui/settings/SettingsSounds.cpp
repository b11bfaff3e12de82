/*
 * Lets the user switch event sounds on or off, choose their files and set when the countdown
 * starts. The constructor only builds the controls; OnInitDialog fills them from theSettings, and
 * OnOK writes them back after CanApply has accepted the countdown text. CountdownValue is the one
 * test of that text, used for loading, checking and storing alike. EnableControls derives the
 * enabled state from the boxes and has to run after any change made to them in code.
 */
#include "Quillbeam/ui/settings/SettingsSounds.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "Quillbeam/engine/settings/Settings.h"
#include "Quillbeam/engine/settings/SettingsCatalogue.h"
#include "Quillbeam/ui/settings/SettingsSheetOwner.h"
#include "Quillbeam/ui/settings/SoundFileEdit.h"
#include "Quillbeam/ui/text/EngineText.h"
#include "platform/core/KnownFolders.h"

using qb::text::FromQString;
using qb::text::ToQString;

namespace {

// The countdown's text as a number in its range; 0 when it is not one.
int CountdownValue(const QString& text) {
    // " 12 " gives 12, while "", "abc", "0" and "1000" give 0. Zero can mark failure only because
    // kMinCountdown is above it; a minimum of 0 would make a valid entry look invalid.
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok && value >= CSettingsSounds::kMinCountdown && value <= CSettingsSounds::kMaxCountdown ? value : 0;
}

// Builds the path from the ModuleDir setting and does not check that the file exists.
QString DefaultSoundFile(const char* name) {
    return qb::text::PathToQString(platform::PathJoin(theSettings.GetString(Setting::ModuleDir), name));
}

}  // namespace

CSettingsSounds::CSettingsSounds(ISettingsSheetOwner& owner, QWidget* parent)
    : CSettingsPage(QStringLiteral("Sound Notifications"), owner, parent) {
    auto* layout = new QVBoxLayout(this);
    m_useSounds = MakeCheckBox("Use Sounds", "useSounds");
    layout->addWidget(m_useSounds);

    auto makeFile = [this](const char* name) {
        auto* edit = new CSoundFileEdit(this);
        edit->setObjectName(QString::fromLatin1(name));
        return edit;
    };
    m_won = MakeCheckBox("Item Won", "won");
    m_lost = MakeCheckBox("Item Lost", "lost");
    m_countdown = MakeCheckBox("Countdown", "countdown");
    m_error = MakeCheckBox("Error", "error");
    m_wonFile = makeFile("wonFile");
    m_lostFile = makeFile("lostFile");
    m_countdownFile = makeFile("countdownFile");
    m_errorFile = makeFile("errorFile");

    m_countdownList = new QComboBox(this);
    m_countdownList->setObjectName(QStringLiteral("countdownSeconds"));
    m_countdownList->setEditable(true);
    // A typed number stays in the edit field and is not added to the list.
    m_countdownList->setInsertPolicy(QComboBox::NoInsert);
    // The validator limits typing, but unfinished text such as an empty field can still stand
    // there, so CanApply tests the value again.
    m_countdownList->setValidator(new QIntValidator(kMinCountdown, kMaxCountdown, m_countdownList));
    for (int seconds = 5; seconds <= 50; seconds += 5) m_countdownList->addItem(QString::number(seconds));

    auto* rows = new QGridLayout;
    // Column 0 holds no control; its 20 pixels indent the rows under "Use Sounds".
    rows->setColumnMinimumWidth(0, 20);
    rows->setColumnStretch(2, 1);
    rows->addWidget(m_won, 0, 1);
    rows->addWidget(m_wonFile, 0, 2);
    rows->addWidget(m_lost, 1, 1);
    rows->addWidget(m_lostFile, 1, 2);
    rows->addWidget(m_countdown, 2, 1);
    rows->addWidget(m_countdownFile, 2, 2);
    auto* when = new QHBoxLayout;
    when->addWidget(new QLabel(QStringLiteral("Start countdown when"), this));
    when->addWidget(m_countdownList);
    when->addWidget(new QLabel(QStringLiteral("seconds remain"), this));
    when->addStretch(1);
    rows->addLayout(when, 3, 2);
    rows->addWidget(m_error, 4, 1);
    rows->addWidget(m_errorFile, 4, 2);
    layout->addLayout(rows);
    layout->addStretch(1);
    QPushButton* reset = AddResetButton(layout);

    connect(reset, &QPushButton::clicked, this, &CSettingsSounds::OnResetDefaults);
    // clicked comes only from the user's action, not from setChecked, so code that sets the boxes
    // must call EnableControls itself.
    for (QCheckBox* box : {m_useSounds, m_won, m_lost, m_countdown, m_error})
        connect(box, &QCheckBox::clicked, this, &CSettingsSounds::EnableControls);
}

// With "Use Sounds" on and "Countdown" off, the countdown file and list are disabled but the
// "Countdown" box stays usable. Disabling does not clear anything: OnOK stores the paths of
// disabled edits too.
void CSettingsSounds::EnableControls() {
    const bool on = m_useSounds->isChecked();
    for (QWidget* control : std::initializer_list<QWidget*>{m_won, m_lost, m_countdown, m_error})
        control->setEnabled(on);
    m_wonFile->setEnabled(on && m_won->isChecked());
    m_lostFile->setEnabled(on && m_lost->isChecked());
    m_countdownFile->setEnabled(on && m_countdown->isChecked());
    m_countdownList->setEnabled(on && m_countdown->isChecked());
    m_errorFile->setEnabled(on && m_error->isChecked());
}

// Loading and storing both use this table, so a box cannot be read from one setting and written to
// another. A new box needs an entry here as well as a place in the connect loop and in
// EnableControls.
std::array<CSettingsPage::Switch, 5> CSettingsSounds::Switches() const {
    return {{{m_useSounds, Setting::UseSounds},
             {m_won, Setting::UseSoundWon},
             {m_lost, Setting::UseSoundLost},
             {m_countdown, Setting::UseSoundCountdown},
             {m_error, Setting::UseSoundError}}};
}

void CSettingsSounds::OnInitDialog() {
    m_wonFile->SetPath(qb::text::PathToQString(theSettings.GetString(Setting::SoundFileWin)));
    m_lostFile->SetPath(qb::text::PathToQString(theSettings.GetString(Setting::SoundFileLoss)));
    m_countdownFile->SetPath(qb::text::PathToQString(theSettings.GetString(Setting::SoundFileCountdown)));
    m_errorFile->SetPath(qb::text::PathToQString(theSettings.GetString(Setting::SoundFileError)));

    // A value typed earlier (7, 12) is shown as it stands; one outside the range shows the
    // first entry.
    const QString stored = ToQString(theSettings.GetString(Setting::CountdownSeconds));
    // Returns -1 when no entry has this text. "10" is found at index 1; "7" is not found and goes
    // to the CountdownValue branch; "0" or "1000" ends at the first entry, 5.
    const int entry = m_countdownList->findText(stored, Qt::MatchExactly);
    if (entry >= 0) {
        m_countdownList->setCurrentIndex(entry);
    } else if (const int value = CountdownValue(stored); value != 0) {
        // Deselecting also clears the edit field, so it must come before setEditText. Without it,
        // a list entry would remain current while the field showed another number.
        m_countdownList->setCurrentIndex(-1);
        m_countdownList->setEditText(QString::number(value));
    } else {
        m_countdownList->setCurrentIndex(0);
    }

    LoadSwitches(Switches());
    // Reads the boxes, so it must follow LoadSwitches.
    EnableControls();
}

void CSettingsSounds::OnResetDefaults() {
    m_wonFile->SetPath(DefaultSoundFile("win.wav"));
    m_lostFile->SetPath(DefaultSoundFile("gong.wav"));
    m_countdownFile->SetPath(DefaultSoundFile("beep.wav"));
    m_errorFile->SetPath(DefaultSoundFile("frog.wav"));
    // Relies on "10" being one of the entries added in the constructor; if it were missing,
    // findText would give -1 and the field would be left empty.
    m_countdownList->setCurrentIndex(m_countdownList->findText(QStringLiteral("10")));
    for (QCheckBox* box : {m_useSounds, m_won, m_lost, m_countdown, m_error}) box->setChecked(true);
    EnableControls();
}

// Tests only the countdown; the sound paths are not checked. An empty field or "0" is refused, and
// the user is told the range 1 to 999.
bool CSettingsSounds::CanApply() {
    if (CountdownValue(m_countdownList->currentText()) != 0) return true;
    ShowWarning(m_countdownList,
                settings_ui::InvalidInputMarkup(
                    QStringLiteral("Please enter the seconds before the end when the countdown starts: %1 to %2.")
                        .arg(kMinCountdown)
                        .arg(kMaxCountdown)));
    m_countdownList->setFocus();
    return false;
}

void CSettingsSounds::OnOK() {
    StoreSwitches(Switches());
    // Repeats the test so that an invalid text leaves the stored number as it was, even if OnOK is
    // called without CanApply.
    if (const int seconds = CountdownValue(m_countdownList->currentText()); seconds != 0)
        theSettings.SetInt(Setting::CountdownSeconds, seconds);
    theSettings.SetString(Setting::SoundFileWin, qb::text::PathFromQString(m_wonFile->Path()));
    theSettings.SetString(Setting::SoundFileLoss, qb::text::PathFromQString(m_lostFile->Path()));
    theSettings.SetString(Setting::SoundFileCountdown, qb::text::PathFromQString(m_countdownFile->Path()));
    theSettings.SetString(Setting::SoundFileError, qb::text::PathFromQString(m_errorFile->Path()));
}
