// CGroupSettings: the "Group Settings" dialog of a group row's pop-up menu. It edits the group's
// name, allowed wins ("All" or 0 to 20) and its row's background and font colours; a name that
// another group has is refused with a red "INVALID INPUT" tip at the name field, and the dialog
// stays open. The main window sets the group and the grid, runs it modally and then has the
// group's row recoloured (CEbayItemGrid::PostGroupChanged).
//
// GUI thread only. The dialog owns neither the group nor the grid; neither the rename nor the
// other changes mark the auction list modified (they reach the data file with its next save).
#pragma once

#include <QDialog>
#include <QPushButton>
#include <QString>
#include <cstdint>

class CEbayItemGrid;
class CGroup;
class QComboBox;
class QLineEdit;

namespace qbgrid {

// A colour picker button: shows its colour, picks another with the colour dialog on a click.
class ColourButton : public QPushButton {
    Q_OBJECT
public:
    explicit ColourButton(QWidget* parent = nullptr);
    // COLORREF values (0x00BBGGRR).
    void SetColour(uint32_t colorRef);
    uint32_t GetColour() const { return m_colour; }

private:
    void Pick();
    uint32_t m_colour = 0;
};

}  // namespace qbgrid

class CGroupSettings : public QDialog {
    Q_OBJECT
public:
    // Control ids of the dialog's resource, kept as the widgets' object names.
    static constexpr int IDC_GROUP_NAME = 1090;
    static constexpr int IDC_ALLOW_WINS = 1092;
    static constexpr int IDC_FONT_COLOR = 1093;
    static constexpr int IDC_BACKGROUND_COLOR = 1094;

    explicit CGroupSettings(QWidget* parent = nullptr);
    ~CGroupSettings() override;

    void SetGroup(CGroup* group) { m_group = group; }
    void SetGrid(CEbayItemGrid* grid) { m_grid = grid; }

    // Fills the controls from the group (run by exec, before the dialog shows).
    void OnInitDialog();
    // Takes the values; closes with OK unless the name belongs to another group.
    void OnOK();

    QLineEdit* NameEdit() const { return m_name; }
    QComboBox* AllowWinsList() const { return m_allowedWins; }
    qbgrid::ColourButton* BackgroundPicker() const { return m_background; }
    qbgrid::ColourButton* FontPicker() const { return m_font; }
    // The markup of the last refusal shown ("" when none).
    const QString& GetLastRefusal() const { return m_lastRefusal; }

    int exec() override;

private:
    qbgrid::ColourButton* m_background = nullptr;
    qbgrid::ColourButton* m_font = nullptr;
    QLineEdit* m_name = nullptr;
    QComboBox* m_allowedWins = nullptr;
    CGroup* m_group = nullptr;
    CEbayItemGrid* m_grid = nullptr;
    QString m_lastRefusal;
    bool m_initialised = false;
};
