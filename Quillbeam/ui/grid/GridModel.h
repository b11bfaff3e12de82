// The auction grid's table: rows of 17 cells with a tree level per row, in the kit's terms (row 0
// is the header, rows 1..n the body), under a Qt table model that the view draws.
//
// The grid's own logic (CEbayItemGrid) works in rows and cells as the grid kit had them: insert a
// row at a position with a tree level, delete a row with its subtree, read and write a cell's
// text, data, image, colours, state, borders, bitmap, link, filter, buttons and options, sort a
// range of rows. The model turns every change into the Qt notifications that repaint just the
// cells that changed; it draws nothing itself (the cell delegate does, GridCellDelegate.h).
//
// GUI thread only, like every widget. It holds no auction or group: a row's object is a tagged
// pointer that the tree callback keeps true (the row goes before its object does), plus the
// auction's weak handle, through which the grid takes the auction's snapshot.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Quillbeam/ui/text/EngineText.h"

class CEbayItemThread;
class CGroup;
struct CPicture;

namespace qbgrid {

inline constexpr int kColumnCount = 17;

// The cell classes of the grid (which behaviour draws and edits the cell).
enum class CellClass : uint8_t {
    Text,        // the kit's default cell
    GroupTree,   // CGroupTreeCell (column 0)
    Button,      // CGridBtnCell (columns 1 and 6)
    MessageURL,  // CGridMessageURLCell (column 2)
    Filter,      // CGridCellFilter (columns 10, 11)
    Combo,       // CGridCellCombo (column 12)
};

// Frame-control state bits of a button cell's controls.
inline constexpr uint32_t DFCS_BUTTONCHECK = 0x0000;
inline constexpr uint32_t DFCS_BUTTONPUSH = 0x0010;
inline constexpr uint32_t DFCS_INACTIVE = 0x0100;
inline constexpr uint32_t DFCS_PUSHED = 0x0200;
inline constexpr uint32_t DFCS_CHECKED = 0x0400;

// Cell state bits.
inline constexpr uint32_t GVIS_DROPHILITED = 0x0004;
inline constexpr uint32_t GVIS_READONLY = 0x0008;

// Cell format bits (the kit's DrawText flags).
inline constexpr uint32_t DT_LEFT = 0x0;
inline constexpr uint32_t DT_CENTER = 0x1;
inline constexpr uint32_t DT_RIGHT = 0x2;

// Border sides.
inline constexpr int kBorderLeft = 1;
inline constexpr int kBorderRight = 2;
inline constexpr int kBorderTop = 4;
inline constexpr int kBorderBottom = 8;
// "The grid's line colour" as a border colour; also "no colour of its own" for a cell.
inline constexpr uint32_t kGridLineColor = 0xFF000000;
inline constexpr uint32_t kDefaultColor = 0xFF000000;

// One control of a button cell.
struct GridButton {
    uint32_t state = DFCS_BUTTONPUSH;  // type and state bits
    int width = 0;                     // pixels; 0 = the kit's size
    int image = -1;                    // index into the grid's image list
    std::string text;
    std::string tooltip;
};

// Whether a cell's text shows an amount, and what may go of the text after it when the cell is
// too narrow: nothing (a reserve mark), or its end (a shipping option's destination).
enum class AmountText { None, MarkKept, TailCut };

struct GridCell {
    CellClass cls = CellClass::Text;
    std::string text;             // the engine's text (Windows-1252)
    int64_t data = 0;             // the cell's data value (column 5: remaining seconds)
    int image = -1;               // index into the grid's image list, -1 none
    uint32_t bg = kDefaultColor;  // COLORREF, kDefaultColor: the grid's
    uint32_t fg = kDefaultColor;
    bool bold = false;
    uint32_t format = DT_LEFT;
    uint32_t state = 0;
    int borderSides = -1;  // -1: the grid's default sides
    uint32_t borderColor = kGridLineColor;
    std::shared_ptr<const CPicture> bitmap;
    std::string url;                   // CGridURLCell2's link target
    std::string filter;                // CGridCellFilter's pattern
    std::vector<GridButton> buttons;   // CGridBtnCell's controls
    std::vector<std::string> options;  // CGridCellCombo's list
    int comboStyle = 0;
    bool editing = false;
    AmountText amount = AmountText::None;  // how a text too wide for the cell is cut (FitAmountText)
};

// What a row shows: a group, an auction, or nothing (a row without column-1 data).
struct RowObject {
    CGroup* group = nullptr;
    CEbayItemThread* item = nullptr;
    std::weak_ptr<CEbayItemThread> handle;
    uint64_t itemId = 0;
    bool IsNull() const { return group == nullptr && item == nullptr; }
};

struct GridRow {
    int level = 1;
    bool collapsed = false;  // a group row whose children are folded away
    bool filtered = false;   // hidden by the show filters
    bool merged = false;     // columns 0..16 drawn as one cell (group rows)
    RowObject object;
    GridCell cells[kColumnCount];
    // What the timers need of an auction row, kept from its last rewrite (so that a tick takes
    // no auction's lock): the maximum bid, the next bid amount, the quantity available, whether a
    // current bid is known, and the time-left text last shown.
    int64_t maxBidCents = 0;
    int64_t nextBidCents = 0;
    int32_t quantity = 0;
    bool hasCurrentBid = false;
    std::string shownTimeLeft;
};

class GridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit GridModel(QObject* parent = nullptr);
    ~GridModel() override;

    // --- the kit's rows (row 0 is the header) ---------------------------------------------
    int GetRowCount() const { return static_cast<int>(m_rows.size()) + 1; }
    bool IsValidRow(int row) const { return row >= 1 && row < GetRowCount(); }
    // Inserts `levels.size()` rows at `row` (1..count; count appends), each with its level.
    void InsertRows(int row, const std::vector<int>& levels);
    // Deletes the row and every row directly after it with a greater level; returns how many.
    int DeleteRowWithSubtree(int row);
    void DeleteAllRows();

    GridRow& Row(int row) { return *m_rows[static_cast<size_t>(row - 1)]; }
    const GridRow& Row(int row) const { return *m_rows[static_cast<size_t>(row - 1)]; }
    GridCell& Cell(int row, int column) { return row == 0 ? m_header[column] : Row(row).cells[column]; }
    const GridCell& Cell(int row, int column) const { return row == 0 ? m_header[column] : Row(row).cells[column]; }
    const RowObject& Object(int row) const { return Row(row).object; }

    int GetLevel(int row) const { return IsValidRow(row) ? Row(row).level : 0; }
    // The row shows a plus/minus box: the next row lies deeper.
    bool HasChildren(int row) const { return IsValidRow(row + 1) && Row(row + 1).level > Row(row).level; }
    // No group above the row is collapsed.
    bool IsViewable(int row) const;
    // The deepest tree level of any row (0 without rows), kept as rows come and go.
    int GetDeepestLevel() const;

    // The row that shows an auction (by address or by id) or a group; -1 when none does. Every
    // message of a worker finds its row this way, so these do not walk the rows: they answer from
    // an index of the rows' objects, each answer checked against the row it names, and the index
    // is made again (one walk) only when an answer no longer holds or is missing. A row's object
    // may so be written in place; the only cost of a stale index is one walk.
    int FindRowOfItem(const CEbayItemThread* item) const;
    int FindRowOfItemId(uint64_t id) const;
    int FindRowOfGroup(const CGroup* group) const;

    // The default border sides of every cell (-1 in a cell).
    int GetDefaultBorderSides() const { return m_defaultSides; }
    void SetDefaultBorderSides(int sides);

    // Tells the views that cells changed (a row, one cell, or everything).
    void CellChanged(int row, int column);
    void RowChanged(int row);
    void AllChanged();

    // Sorts rows first..last (inclusive) with `less` over whole rows; stable.
    void SortRange(int first, int last, const std::function<bool(const GridRow&, const GridRow&)>& less);

    // --- Qt model -----------------------------------------------------------------------------
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
    Qt::DropActions supportedDragActions() const override { return Qt::MoveAction; }
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;

    // The kit row of a Qt index and back.
    static int KitRow(const QModelIndex& index) { return index.row() + 1; }
    QModelIndex IndexOf(int row, int column) const { return index(row - 1, column); }

private:
    void CountLevel(int level, int change);
    // The row that `index` names for `key` when `holds` finds that row still showing it; else the
    // index is made again and asked once more.
    template <typename Key, typename Holds>
    int FindIndexed(std::unordered_map<Key, int>& index, const Key& key, Holds holds) const;
    void RebuildObjectIndex() const;

    std::vector<std::unique_ptr<GridRow>> m_rows;  // by pointer: inserts near the top move no cells
    GridCell m_header[kColumnCount];
    int m_defaultSides = kBorderBottom;
    // How many rows lie at each tree level (index = level). Levels are given at insertion only.
    std::vector<int> m_levelCounts;
    // Rows by the object they show, as of the last walk (see FindRowOfItem).
    mutable std::unordered_map<const void*, int> m_rowsByObject;
    mutable std::unordered_map<uint64_t, int> m_rowsByItemId;
};

// Engine text (Windows-1252) to a QString and back.
using qb::text::FromQString;
using qb::text::ToQString;

}  // namespace qbgrid
