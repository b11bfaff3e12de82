// CSettingsAppearanceColumns: the "Interface::General" page: the grid's visible columns and three
// window options. OK shows and hides the grid's columns and sets its separator lines at once.
#pragma once

#include <array>

#include "Quillbeam/ui/settings/SettingsPage.h"

class QCheckBox;

class CSettingsAppearanceColumns : public CSettingsPage {
    Q_OBJECT
public:
    static constexpr int kColumnCount = 17;

    explicit CSettingsAppearanceColumns(ISettingsSheetOwner& owner, QWidget* parent = nullptr);

    void OnInitDialog() override;
    void OnOK() override;

    QCheckBox* ColumnBox(int column) const { return m_columns[static_cast<size_t>(column)]; }
    QCheckBox* MinimizeOnCloseBox() const { return m_minimizeOnClose; }
    QCheckBox* SeparatorsBox() const { return m_separators; }
    QCheckBox* RestoreOnNewBox() const { return m_restoreOnNew; }

private:
    std::array<QCheckBox*, kColumnCount> m_columns{};
    QCheckBox* m_minimizeOnClose;
    QCheckBox* m_separators;
    QCheckBox* m_restoreOnNew;
};
