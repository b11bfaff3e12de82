/*
 * Lets the user pick a lead time of 1 to 20 bidding periods and three switches, and keeps the
 * list's seconds in step with CNetworkBenchmark. A list index is the number of periods less one,
 * and -1 means that none is chosen. OnInitDialog fills the list, selects the stored value and
 * starts the timer, whose ticks refill the list through the same FillList. Warnings about risky
 * choices leave the choice in place; a missing choice makes CanApply return false.
 */
#include "Quillbeam/ui/settings/SettingsBidding.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <cstdio>

#include "Quillbeam/engine/auction/NetworkBenchmark.h"
#include "Quillbeam/engine/settings/Settings.h"
#include "Quillbeam/engine/settings/SettingsCatalogue.h"

namespace {

// What the list showed at its last rewrite by the timer, in any opening of the sheet.
float s_shownPeriod = 0;
int s_shownCount = 0;

const QString kIncrementalWarning = QStringLiteral(
    "<font color=red>Warning</font><br><hr><br>It is <i>strongly not recommended</i> to use Incremental Bidding. "
    "This feature is deprecated.<br><br><br>If you choose to use it, make sure you allow at least 4 BP for bidding, "
    "otherwise you risk<br>losing your auctions, since in case the incremental bid is outbid there may not be<br>"
    "enough time to place a follow-up Maximum bid.");
const QString kOnePeriodWarning = QStringLiteral(
    "<font color=red>Warning</font><br><hr><br>It is <i>not recommended</i> to use 1 BP setting.<br><br>The Network "
    "Benchmark uses the <i>average</i> response time to approximate 1 Bidding Period.<br>Thus, there is a 50-50 "
    "chance that there will not be enough time to place a bid if 1BP is used.");
const QString kFewPeriodsWarning = QStringLiteral(
    "<font color=red>Warning</font><br><hr><br>It is <i>strongly not recommended</i> to use less than 4 BP bidding "
    "time <i>with</i> Incremental Bidding.<br><br>Please increase the setting to 4BP or disable Incremental Bidding, "
    "otherwise you risk<br>losing your auctions, since in case the incremental bid is outbid there may not be<br>"
    "enough time to place a follow-up Maximum bid.");

// With a measured period of 1.25 s, three periods read "3 BP (~ 3.75s)"; unmeasured, they read "3
// BP (...)".
QString EntryText(int periods, bool measured, float period) {
    char text[64];
    if (measured)
        std::snprintf(text, sizeof text, "%d BP (~ %.2fs)", periods, static_cast<double>(periods * period));
    else
        std::snprintf(text, sizeof text, "%d BP (...)", periods);
    return QString::fromLatin1(text);
}

}  // namespace

CSettingsBidding::CSettingsBidding(ISettingsSheetOwner& owner, QWidget* parent)
    : CSettingsPage(QStringLiteral("Bidding Preferences"), owner, parent) {
    auto* layout = new QVBoxLayout(this);
    auto* line = new QHBoxLayout;
    line->addWidget(new QLabel(QStringLiteral("Start Sniping"), this));
    m_periods = new QComboBox(this);
    m_periods->setObjectName(QStringLiteral("periods"));
    m_periods->setEditable(false);
    m_periods->setMinimumContentsLength(16);
    line->addWidget(m_periods);
    line->addWidget(new QLabel(QStringLiteral("before the auction ends"), this));
    line->addStretch(1);
    layout->addLayout(line);

    m_autoEnable = new QCheckBox(QStringLiteral("Automatically enable new auctions"), this);
    m_autoEnable->setObjectName(QStringLiteral("autoEnable"));
    m_keepBidding = new QCheckBox(QStringLiteral("Keep bidding to max if Reserve is not met, even if winning"), this);
    m_keepBidding->setObjectName(QStringLiteral("keepBidding"));
    m_incremental = new QCheckBox(QStringLiteral("Use \"Incremental Bidding\""), this);
    m_incremental->setObjectName(QStringLiteral("incremental"));
    layout->addWidget(m_autoEnable);
    layout->addWidget(m_keepBidding);
    layout->addWidget(m_incremental);
    layout->addStretch(1);

    connect(m_autoEnable, &QCheckBox::clicked, this, [this] { SetModified(); });
    connect(m_keepBidding, &QCheckBox::clicked, this, [this] { SetModified(); });
    connect(m_incremental, &QCheckBox::clicked, this, &CSettingsBidding::OnIncrementalClicked);
    // activated is sent for the user's own choice and not for setCurrentIndex, so refilling the
    // list neither marks the page modified nor brings up a warning.
    connect(m_periods, &QComboBox::activated, this, &CSettingsBidding::OnPeriodChanged);
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, &CSettingsBidding::OnTimer);
}

void CSettingsBidding::ResetRemembered() {
    s_shownPeriod = 0;
    s_shownCount = 0;
}

void CSettingsBidding::FillList(bool measured, float period) {
    // clear() drops the selection, and the first item added to an empty list becomes the current
    // one. Without the saved index a tick would silently turn the user's choice into 1 BP; an
    // index of -1 is put back too, so that no choice stays no choice.
    const int selected = m_periods->currentIndex();
    m_periods->clear();
    for (int n = 1; n <= kMaxPeriods; ++n) m_periods->addItem(EntryText(n, measured, period));
    m_periods->setCurrentIndex(selected);
}

void CSettingsBidding::OnInitDialog() {
    const float period = CNetworkBenchmark::GetBiddingPeriod();
    FillList(CNetworkBenchmark::GetSampleCount() >= 2, period);
    // A stored 4 selects index 3; a stored 0 or 21 gives -1 or 20, both outside the list, and
    // leaves nothing selected. The list must be filled by now, since an index has no effect on an
    // empty one.
    const int index = theSettings.GetInt(Setting::AllowBids) - 1;
    m_periods->setCurrentIndex(index >= 0 && index < kMaxPeriods ? index : -1);
    m_autoEnable->setChecked(theSettings.GetInt(Setting::AutoEnable) != 0);
    m_keepBidding->setChecked(theSettings.GetInt(Setting::KeepBidding) != 0);
    m_incremental->setChecked(theSettings.GetInt(Setting::IncrementalBidding) != 0);
    m_timer.start();
}

void CSettingsBidding::OnTimer() {
    const float period = CNetworkBenchmark::GetBiddingPeriod();
    const int count = CNetworkBenchmark::GetSampleCount();
    // Exact comparison of the floats is enough, as a difference merely causes a rewrite. After a
    // start the remembered count is 0, so the first tick with two samples gets through.
    if (count >= 2 && (period != s_shownPeriod || count != s_shownCount)) {
        s_shownPeriod = period;
        s_shownCount = count;
        FillList(true, period);
    }
}

void CSettingsBidding::OnPeriodChanged() {
    SetModified();
    const int selected = m_periods->currentIndex();
    // Index 0 is 1 BP and gets its own warning whether or not incremental bidding is on; indexes 1
    // and 2, that is 2 and 3 BP, are warned about with it on.
    if (selected == 0)
        ShowWarning(m_periods, kOnePeriodWarning);
    else if (m_incremental->isChecked() && selected >= 0 && selected < 3)
        ShowWarning(m_periods, kFewPeriodsWarning);
}

void CSettingsBidding::OnIncrementalClicked() {
    if (m_incremental->isChecked()) ShowWarning(m_incremental, kIncrementalWarning);
    SetModified();
}

bool CSettingsBidding::CanApply() {
    if (m_periods->currentIndex() >= 0) return true;
    // The stored value lies outside 1 to 20 and the user has not chosen one: storing nothing
    // chosen would stop every snipe, so the choice is asked for.
    ShowWarning(m_periods, settings_ui::InvalidInputMarkup(QStringLiteral(
                               "Please choose when to start sniping: 1 to 20 BP before the auction ends.")));
    m_periods->setFocus();
    return false;
}

void CSettingsBidding::OnOK() {
    theSettings.SetInt(Setting::AutoEnable, m_autoEnable->isChecked() ? 1 : 0);
    theSettings.SetInt(Setting::KeepBidding, m_keepBidding->isChecked() ? 1 : 0);
    // Turns the index back into periods, index 3 into 4; with nothing selected the stored value is
    // left alone instead of becoming 0.
    if (m_periods->currentIndex() >= 0) theSettings.SetInt(Setting::AllowBids, m_periods->currentIndex() + 1);
    theSettings.SetInt(Setting::IncrementalBidding, m_incremental->isChecked() ? 1 : 0);
}
