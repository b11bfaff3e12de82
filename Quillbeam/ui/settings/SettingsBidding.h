// CSettingsBidding: the "Bidding Preferences" page: how many bidding periods (BP) before an
// auction's end the snipe goes out (`AllowBids`, 1 to 20), with the seconds that this means at the
// network speed measured now, and the switches AutoEnable, KeepBidding and IncrementalBidding.
// Choices that risk losing auctions are warned against in balloons.
//
// The list shows "n BP (...)" until two response times have been measured, then
// "n BP (~ s.ssss)"; a one-second timer rewrites it when the measurement changes. The period and
// count it last showed are remembered for the process, across openings of the sheet.
#pragma once

#include <QTimer>

#include "Quillbeam/ui/settings/SettingsPage.h"

class QCheckBox;
class QComboBox;

class CSettingsBidding : public CSettingsPage {
    Q_OBJECT
public:
    static constexpr int kMaxPeriods = 20;

    explicit CSettingsBidding(ISettingsSheetOwner& owner, QWidget* parent = nullptr);

    void OnInitDialog() override;
    bool CanApply() override;
    void OnOK() override;

    // Timer 1: rewrites the list when the measured period or sample count changed.
    void OnTimer();
    void OnPeriodChanged();
    void OnIncrementalClicked();

    QComboBox* PeriodList() const { return m_periods; }
    QCheckBox* AutoEnableBox() const { return m_autoEnable; }
    QCheckBox* KeepBiddingBox() const { return m_keepBidding; }
    QCheckBox* IncrementalBox() const { return m_incremental; }

    // Forgets the period and count last shown (tests; the program never calls it).
    static void ResetRemembered();

private:
    void FillList(bool measured, float period);

    QComboBox* m_periods;
    QCheckBox* m_autoEnable;
    QCheckBox* m_keepBidding;
    QCheckBox* m_incremental;
    QTimer m_timer;
};
