/*
 * Keeps the grid's tree as a flat list of rows, each with a level, and serves it to Qt as a table.
 * Callers count rows from 1, so row r sits at m_rows[r - 1] and at Qt row r - 1. Inserting and
 * deleting keep a count of rows per level beside the list, from which the deepest level is read.
 * The maps from objects to rows are not updated by those changes: a lookup checks what it finds
 * against the row itself and rebuilds the maps when that fails.
 */
#include "Quillbeam/ui/grid/GridModel.h"

#include <QMimeData>
#include <algorithm>

#include "Quillbeam/ui/grid/GridImages.h"

namespace qbgrid {

GridModel::GridModel(QObject* parent) : QAbstractTableModel(parent) {}
GridModel::~GridModel() = default;

// The row is clamped to 1..GetRowCount() and levels below 1 become 1. Qt wants the first and last
// new row, both inclusive and from 0: two levels at row 3 announce Qt rows 2 to 3.
void GridModel::InsertRows(int row, const std::vector<int>& levels) {
    if (levels.empty()) return;
    row = std::clamp(row, 1, GetRowCount());
    const int n = static_cast<int>(levels.size());
    beginInsertRows(QModelIndex(), row - 1, row - 1 + n - 1);
    std::vector<std::unique_ptr<GridRow>> fresh;
    fresh.reserve(levels.size());
    for (int level : levels) {
        auto r = std::make_unique<GridRow>();
        r->level = std::max(1, level);
        fresh.push_back(std::move(r));
    }
    m_rows.insert(m_rows.begin() + (row - 1), std::make_move_iterator(fresh.begin()),
                  std::make_move_iterator(fresh.end()));
    for (int level : levels) CountLevel(std::max(1, level), 1);
    endInsertRows();
}

// A subtree is the run of deeper rows right after its root: with levels 1, 2, 3, 2, 1, deleting
// row 2 also takes row 3 and returns 2.
int GridModel::DeleteRowWithSubtree(int row) {
    if (!IsValidRow(row)) return 0;
    const int level = Row(row).level;
    int last = row;
    while (IsValidRow(last + 1) && Row(last + 1).level > level) ++last;
    beginRemoveRows(QModelIndex(), row - 1, last - 1);
    // Counted off before the erase, while the rows can still be read for their levels.
    for (int r = row; r <= last; ++r) CountLevel(Row(r).level, -1);
    m_rows.erase(m_rows.begin() + (row - 1), m_rows.begin() + last);
    endRemoveRows();
    return last - row + 1;
}

void GridModel::DeleteAllRows() {
    if (m_rows.empty()) return;
    beginResetModel();
    m_rows.clear();
    m_levelCounts.clear();
    endResetModel();
}

// Climbs from parent to parent by finding the next smaller level above: with levels 1, 2, 2, 3,
// row 4 tests row 3 and then row 1, passing over row 2. The row's own collapsed flag plays no
// part.
bool GridModel::IsViewable(int row) const {
    if (!IsValidRow(row)) return false;
    int level = Row(row).level;
    for (int r = row - 1; r >= 1 && level > 1; --r) {
        const GridRow& above = Row(r);
        if (above.level < level) {
            if (above.collapsed) return false;
            level = above.level;
        }
    }
    return true;
}

// Entry n counts the rows at level n. Trimming empty entries from the end keeps the last index
// equal to the deepest level: counts 0, 2, 1 become 0, 2 when the level 2 row goes, so the deepest
// level drops to 1.
void GridModel::CountLevel(int level, int change) {
    if (level < 0) return;
    if (static_cast<size_t>(level) >= m_levelCounts.size()) m_levelCounts.resize(static_cast<size_t>(level) + 1, 0);
    m_levelCounts[static_cast<size_t>(level)] += change;
    while (!m_levelCounts.empty() && m_levelCounts.back() <= 0) m_levelCounts.pop_back();
}

int GridModel::GetDeepestLevel() const {
    return m_levelCounts.empty() ? 0 : static_cast<int>(m_levelCounts.size()) - 1;
}

void GridModel::RebuildObjectIndex() const {
    m_rowsByObject.clear();
    m_rowsByItemId.clear();
    for (int r = 1; r < GetRowCount(); ++r) {
        const RowObject& o = Object(r);
        // The first row wins, as a walk from the top would find it.
        if (o.item != nullptr) {
            m_rowsByObject.emplace(o.item, r);
            m_rowsByItemId.emplace(o.itemId, r);
        } else if (o.group != nullptr) {
            m_rowsByObject.emplace(o.group, r);
        }
    }
}

// Tries the map as it stands, then once more after a rebuild if the entry is missing or its row no
// longer holds the key. `index` must be one of the maps RebuildObjectIndex refills. Searching for
// an absent key costs a full rebuild each time.
template <typename Key, typename Holds>
int GridModel::FindIndexed(std::unordered_map<Key, int>& index, const Key& key, Holds holds) const {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt == 1) RebuildObjectIndex();
        const auto it = index.find(key);
        if (it != index.end() && IsValidRow(it->second) && holds(Object(it->second))) return it->second;
    }
    return -1;
}

int GridModel::FindRowOfItem(const CEbayItemThread* item) const {
    // Null is never filed in the map, so going on would only force a useless rebuild.
    if (item == nullptr) return -1;
    return FindIndexed<const void*>(m_rowsByObject, item, [item](const RowObject& o) { return o.item == item; });
}

int GridModel::FindRowOfItemId(uint64_t id) const {
    return FindIndexed<uint64_t>(m_rowsByItemId, id,
                                 [id](const RowObject& o) { return o.item != nullptr && o.itemId == id; });
}

int GridModel::FindRowOfGroup(const CGroup* group) const {
    if (group == nullptr) return -1;
    return FindIndexed<const void*>(m_rowsByObject, group, [group](const RowObject& o) { return o.group == group; });
}

void GridModel::SetDefaultBorderSides(int sides) {
    m_defaultSides = sides;
    AllChanged();
}

void GridModel::CellChanged(int row, int column) {
    if (!IsValidRow(row)) return;
    if (Row(row).merged) {
        RowChanged(row);  // one cell across the row
        return;
    }
    const QModelIndex i = IndexOf(row, column);
    emit dataChanged(i, i);
}

void GridModel::RowChanged(int row) {
    if (!IsValidRow(row)) return;
    emit dataChanged(IndexOf(row, 0), IndexOf(row, kColumnCount - 1));
}

void GridModel::AllChanged() {
    // Without rows the last index would be row -1, which is no valid index to report.
    if (m_rows.empty()) return;
    emit dataChanged(index(0, 0), index(rowCount() - 1, kColumnCount - 1));
}

// Sorts rows first to last, both included; equal rows keep their order. Only the row pointers
// move, and Qt is told of changed data rather than a new layout, so selections and persistent
// indexes stay at their positions instead of following the rows.
void GridModel::SortRange(int first, int last, const std::function<bool(const GridRow&, const GridRow&)>& less) {
    if (!IsValidRow(first) || !IsValidRow(last) || last <= first) return;
    std::stable_sort(
        m_rows.begin() + (first - 1), m_rows.begin() + last,
        [&](const std::unique_ptr<GridRow>& a, const std::unique_ptr<GridRow>& b) { return less(*a, *b); });
    emit dataChanged(IndexOf(first, 0), IndexOf(last, kColumnCount - 1));
}

// A valid parent has no children: to Qt this is a plain table, and the tree exists only in the row
// levels.
int GridModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int GridModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QVariant GridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const GridCell& cell = Cell(KitRow(index), index.column());
    switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole: return ToQString(cell.text);
        case Qt::UserRole: return QVariant::fromValue<qlonglong>(cell.data);
        default: return {};
    }
}

QVariant GridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount) return {};
    if (role == Qt::DisplayRole) return ToQString(m_header[section].text);
    if (role == Qt::DecorationRole && m_header[section].image >= 0) return GridImage(m_header[section].image);
    return {};
}

Qt::ItemFlags GridModel::flags(const QModelIndex& index) const {
    // The invalid index stands for the area outside the cells, so drops are accepted there too.
    if (!index.isValid()) return Qt::ItemIsDropEnabled;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
    const GridCell& cell = Cell(KitRow(index), index.column());
    if ((cell.state & GVIS_READONLY) == 0) f |= Qt::ItemIsEditable;
    return f;
}

QStringList GridModel::mimeTypes() const { return {QStringLiteral("text/plain")}; }

QMimeData* GridModel::mimeData(const QModelIndexList& indexes) const {
    // The text of the selected cells, tab-separated by row, as the kit's data source held it.
    QString text;
    int lastRow = -1;
    // Follows the order of `indexes` without sorting: a tab joins neighbours of the same row and a
    // line break marks each change of row, so A and B in one row and C in the next give "A\tB\nC".
    for (const QModelIndex& i : indexes) {
        if (lastRow != -1) text += i.row() == lastRow ? QStringLiteral("\t") : QStringLiteral("\n");
        text += data(i, Qt::DisplayRole).toString();
        lastRow = i.row();
    }
    auto* mime = new QMimeData;
    mime->setText(text);
    return mime;
}

}  // namespace qbgrid
