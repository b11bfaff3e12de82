/*
 * Offers a check box for each of the grid's columns and for three window options, and carries the
 * choices to the live grid as well as to the settings. The column boxes start from what the
 * sheet's owner says is shown, not from the stored list, while the three options start from
 * theSettings. OnOK sends the columns and border lines to the owner and stores the same state.
 * IsFixedColumn keeps the first two columns on, both when loading and when storing.
 */
#include "Quillbeam/ui/settings/SettingsAppearanceColumns.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QVBoxLayout>

#include "Quillbeam/engine/buffer/Buffer.h"
#include "Quillbeam/engine/settings/Settings.h"
#include "Quillbeam/engine/settings/SettingsCatalogue.h"
#include "Quillbeam/ui/settings/SettingsSheetOwner.h"

namespace {

constexpr uint32_t kRegBinary = 3;
constexpr uint32_t kBorderRight = 2;
constexpr uint32_t kBorderBottom = 8;

// The box of each grid column, in column order.
constexpr std::array<const char*, CSettingsAppearanceColumns::kColumnCount> kColumnTexts = {
    "Tree",        "Snipe",       "Item Number",        "Thumbnail", "Name",         "Time Left", "Action",
    "Bids",        "Current Bid", "Available Quantity", "Max Bid",   "Max Quantity", "Shipping",  "Total Amount",
    "High Bidder", "Seller",      "Comments Field"};

// The columns the main window always shows (the group tree and the snipe box).
bool IsFixedColumn(int column) { return column < 2; }

}  // namespace

CSettingsAppearanceColumns::CSettingsAppearanceColumns(ISettingsSheetOwner& owner, QWidget* parent)
    : CSettingsPage(QStringLiteral("Interface::General"), owner, parent) {
    auto* layout = new QVBoxLayout(this);

    auto* columnsBox = new QGroupBox(QStringLiteral("Visible Columns"), this);
    auto* grid = new QGridLayout(columnsBox);
    constexpr int kRows = 9;
    for (int column = 0; column < kColumnCount; ++column) {
        auto* box = new QCheckBox(QString::fromLatin1(kColumnTexts[static_cast<size_t>(column)]), columnsBox);
        box->setObjectName(QStringLiteral("column%1").arg(column));
        // A fixed column's box is greyed, so its tick cannot be clicked away.
        box->setEnabled(!IsFixedColumn(column));
        // Fills the box downwards, nine to a column: column 10 lands in row 1 of the second
        // column, and the 17 boxes make columns of nine and eight.
        grid->addWidget(box, column % kRows, column / kRows);
        m_columns[static_cast<size_t>(column)] = box;
        // The quantity columns do not enable Apply by themselves.
        if (!IsFixedColumn(column) && column != 9 && column != 11)
            connect(box, &QCheckBox::clicked, this, [this] { SetModified(); });
    }
    layout->addWidget(columnsBox);

    auto* otherBox = new QGroupBox(QStringLiteral("Other"), this);
    auto* other = new QVBoxLayout(otherBox);
    m_separators = new QCheckBox(QStringLiteral("Show column separators"), otherBox);
    m_separators->setObjectName(QStringLiteral("separators"));
    m_minimizeOnClose = new QCheckBox(QStringLiteral("Minimize on Close"), otherBox);
    m_minimizeOnClose->setObjectName(QStringLiteral("minimizeOnClose"));
    m_restoreOnNew = new QCheckBox(QStringLiteral("Restore window on new item"), otherBox);
    m_restoreOnNew->setObjectName(QStringLiteral("restoreOnNew"));
    other->addWidget(m_separators);
    other->addWidget(m_minimizeOnClose);
    other->addWidget(m_restoreOnNew);
    connect(m_minimizeOnClose, &QCheckBox::clicked, this, [this] { SetModified(); });
    connect(m_restoreOnNew, &QCheckBox::clicked, this, [this] { SetModified(); });
    layout->addWidget(otherBox);
    layout->addStretch(1);
}

void CSettingsAppearanceColumns::OnInitDialog() {
    // The fixed columns are ticked without asking the owner about them.
    for (int column = 0; column < kColumnCount; ++column)
        ColumnBox(column)->setChecked(IsFixedColumn(column) || Owner().IsGridColumnShown(column));
    m_minimizeOnClose->setChecked(theSettings.GetInt(Setting::MinimizeOnClose) != 0);
    m_separators->setChecked(theSettings.GetInt(Setting::ShowSeparators) != 0);
    m_restoreOnNew->setChecked(theSettings.GetInt(Setting::RestoreOnNew) != 0);
}

void CSettingsAppearanceColumns::OnOK() {
    CBuffer shown;
    for (int column = 0; column < kColumnCount; ++column) {
        const bool on = IsFixedColumn(column) || ColumnBox(column)->isChecked();
        // The owner is not told about the fixed columns, yet they still get an entry below, so
        // that an entry's place in the list is its column number.
        if (!IsFixedColumn(column)) Owner().ShowGridColumn(column, on);
        const uint32_t value = on ? 1 : 0;
        // Four bytes per column, low byte first: a shown column gives 01 00 00 00, a hidden one
        // four zeros, and the 17 columns make 68 bytes.
        const char bytes[4] = {static_cast<char>(value & 0xFF), 0, 0, 0};
        // The length is given since the zeros would otherwise end the text early.
        shown.Append(std::string_view(bytes, sizeof bytes));
    }
    theSettings.SetValue(Setting::ColumnsShown, std::move(shown), kRegBinary);

    const bool separators = m_separators->isChecked();
    theSettings.SetInt(Setting::MinimizeOnClose, m_minimizeOnClose->isChecked() ? 1 : 0);
    theSettings.SetInt(Setting::ShowSeparators, separators ? 1 : 0);
    theSettings.SetInt(Setting::RestoreOnNew, m_restoreOnNew->isChecked() ? 1 : 0);

    // The bottom line stays either way: 2 | 8 = 10 with separators, 8 without.
    Owner().SetGridBorderSides(separators ? kBorderRight | kBorderBottom : kBorderBottom);
}
