// CEbayItemGrid: set-up, rows from the tree, row rewrites and the columns. Input, timers, sorting
// and drag and drop are in EbayItemGridInput.cpp.
#include "Quillbeam/ui/grid/EbayItemGrid.h"

#include <QFrame>
#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <cstring>

#include "Quillbeam/engine/auction/EbayItemThread.h"
#include "Quillbeam/engine/auction/Prices.h"
#include "Quillbeam/engine/list/AuctionList.h"
#include "Quillbeam/engine/settings/Settings.h"
#include "Quillbeam/engine/settings/SettingsCatalogue.h"
#include "Quillbeam/engine/site/EbayInfo.h"
#include "Quillbeam/engine/text/Markup.h"
#include "Quillbeam/engine/text/PriceText.h"
#include "Quillbeam/ui/bridge/EngineOwnerBridge.h"
#include "Quillbeam/ui/grid/GridCells.h"
#include "Quillbeam/ui/grid/GridImages.h"
#include "platform/core/Registry.h"
#include "platform/widgets/MarkupView.h"

using namespace qbgrid;

namespace {

// The text at index c heads column c, so the order must match the COL_ constants.
constexpr const char* kHeaderTexts[kColumnCount] = {"",
                                                    "",
                                                    "Item #",
                                                    "",
                                                    "Name",
                                                    "Time Left",
                                                    "Action",
                                                    "Bids",
                                                    "Current Bid",
                                                    "QTY",
                                                    "Max Bid",
                                                    "Max QTY",
                                                    "Shipping Options",
                                                    "Total Amt",
                                                    "High Bidder",
                                                    "Seller",
                                                    "Comments"};
// Initial widths; 0 in columns sized to their header text (and column 0, widened by the tree).
constexpr int kInitialWidths[kColumnCount] = {0, 23, 95, 19, 160, -1, 72, -1, -1, -1, -1, -1, -1, -1, -1, -1, 100};

constexpr const char* kBidTooltip = "Place Incremental Bid (SHIFT to place Max. Bid)";
constexpr const char* kBidMaxTooltip = "Place Maximum Bid!";
constexpr const char* kRefreshTooltip = "Refresh Item";
constexpr const char* kBuyNowOffTooltip = "Buy Now option is not available";
// WriteItemRow compares the bid button's tooltip with this text to know when the normal one must
// be put back.
constexpr const char* kBuyNowOnlyTooltip = "This is a Buy Now item only- bidding is not allowed";
constexpr const char* kSnipeTooltip = "Enable Automatic Auction Sniping at the end of the auction";

// The item page's address for an item number, from the site values (one lookup each per pass).
std::string ItemUrlTemplate() {
    // The text is a template: WriteItemRow replaces each "%[ITEM]" in it with the item number.
    return "http://" + EbayInfoGetValue("URL", "") + EbayInfoGetValue("item_view", "HTTPObject") + "?" +
           EbayInfoGetValue("item_view", "HTTPData");
}

// The search goes on behind the inserted text, so a replacement that contains `what` is not
// replaced again. `what` must not be empty: an empty text is found at every position and the loop
// would not end.
std::string ReplaceAll(std::string text, std::string_view what, std::string_view with) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// atoi of a bid count text.
int ReadCount(const std::string& text) {
    // Skips blanks, takes one optional sign and reads digits up to the first other character: "12
    // bids" gives 12. A text without leading digits, such as "" or "N/A", gives 0, which
    // WriteItemRow treats as no bids.
    long value = 0;
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && value < INT_MAX; ++i)
        value = value * 10 + (text[i] - '0');
    return static_cast<int>(negative ? -value : value);
}

}  // namespace

// The lowest byte is red, the next green, the third blue: 0x00FF8000 becomes red 0, green 128,
// blue 255. The top byte is ignored.
QColor CEbayItemGrid::ColorRefToQColor(uint32_t colorRef) {
    return QColor(static_cast<int>(colorRef & 0xFF), static_cast<int>((colorRef >> 8) & 0xFF),
                  static_cast<int>((colorRef >> 16) & 0xFF));
}

CEbayItemGrid::CEbayItemGrid(QWidget* parent) : QTableView(parent), m_model(std::make_unique<GridModel>()) {
    setModel(m_model.get());
    m_delegate = new GridCellDelegate(this);
    setItemDelegate(m_delegate);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setShowGrid(false);  // the cells draw their own border lines (horizontal by default)
    setWordWrap(false);
    setMouseTracking(true);
    viewport()->setMouseTracking(true);  // the hand cursor and the thumbnail tip follow the pointer
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                    QAbstractItemView::AnyKeyPressed | QAbstractItemView::EditKeyPressed);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    setDropIndicatorShown(false);
    verticalHeader()->hide();
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setDefaultSectionSize(21);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    QHeaderView* header = horizontalHeader();
    // Column 0 starts at width 0 and WidenTreeColumn opens it when rows arrive, so the header must
    // allow a section of no width.
    header->setMinimumSectionSize(0);
    header->setSectionsClickable(true);
    header->setHighlightSections(false);
    header->setFixedHeight(kHeaderHeight);
    header->setSortIndicatorShown(false);
    header->setSectionResizeMode(QHeaderView::Interactive);
    connect(header, &QHeaderView::sectionClicked, this, [this](int section) { OnFixedRowClick(section); });
    // Connected before the owner's menu can be: the tip is gone when the menu opens.
    connect(this, &QWidget::customContextMenuRequested, this, [this] { HideThumbnailTip(); });
    // Runs after setModel because the header has no sections to size until a model is attached.
    SetupColumns();
}

CEbayItemGrid::~CEbayItemGrid() {
    StopTimers();
    // The tree callback must not reach a grid that is gone.
    if (m_auctionList && m_auctionList->GetRoot() && m_auctionList->GetRoot()->GetCallbackContext() == this)
        m_auctionList->SetTreeCallback(nullptr, nullptr);
    // The view lets go of the model while it still exists: m_model is destroyed after this body,
    // but before the QTableView base.
    setModel(nullptr);
}

// --- Set-up ----------------------------------------------------------------------------------

void CEbayItemGrid::CreateThumbnailTip() {
    // Made at most once. The tip is a window of its own but has the grid as parent, so it is
    // destroyed with the grid.
    if (m_thumbnailTip) return;
    auto* tip = new QFrame(this, Qt::ToolTip | Qt::FramelessWindowHint);
    tip->setStyleSheet(QStringLiteral("QFrame { background: white; border: 1px solid #808080; }"));
    auto* layout = new QVBoxLayout(tip);
    layout->setContentsMargins(1, 1, 1, 1);
    m_thumbnailView = new platform::widgets::MarkupView(tip);
    layout->addWidget(m_thumbnailView);
    tip->hide();
    m_thumbnailTip = tip;
}

QWidget* CEbayItemGrid::GetThumbnailTip() const { return m_thumbnailTip; }

// Brings the grid back to an empty state with fresh headers and starting widths. Row 0 of the
// model is the header, which is why the loops over groups and auctions start at row 1.
void CEbayItemGrid::SetupColumns() {
    m_model->DeleteAllRows();
    for (int c = 0; c < kColumnCount; ++c) {
        GridCell& h = m_model->Cell(0, c);
        h = GridCell{};
        h.text = kHeaderTexts[c];
        h.image = c == COL_SNIPE ? kImageCheckHeader : -1;
    }
    const QFontMetrics fm(horizontalHeader()->font());
    for (int c = 0; c < kColumnCount; ++c) {
        int w = kInitialWidths[c];
        // A negative starting width means "as wide as the header text plus 16 pixels": a text 30
        // pixels wide gives a section of 46.
        if (w < 0) w = fm.horizontalAdvance(QString::fromLatin1(kHeaderTexts[c])) + 16;
        horizontalHeader()->resizeSection(c, w);
    }
    // The header cells were written straight into the model, so the header view has to be told to
    // read them again.
    emit m_model->headerDataChanged(Qt::Horizontal, 0, kColumnCount - 1);
}

void CEbayItemGrid::ApplyColumnsWidthsSetting() {
    CBuffer value;
    // Without a stored value the present widths stay.
    if (!theSettings.GetValue(Setting::ColumnsWidths, value)) return;
    // Exactly 17 whole integers: a remainder of up to three bytes is ignored.
    if (value.GetLength() / 4 != kColumnCount) return;
    for (int c = 0; c < kColumnCount; ++c) {
        int32_t w = 0;
        // Copied byte by byte, since a position in the buffer need not be aligned for a 32-bit
        // read. A negative stored width becomes 0.
        std::memcpy(&w, value.GetData() + c * 4, 4);
        horizontalHeader()->resizeSection(c, std::max(0, w));
    }
}

void CEbayItemGrid::SetupTree() {
    // Column 0 holds the tree: every column-0 cell is a group tree cell.
    for (int r = 1; r < GetRowCount(); ++r) m_model->Cell(r, COL_TREE).cls = CellClass::GroupTree;
}

void CEbayItemGrid::SetDefaultBorderSides(int sides) { m_model->SetDefaultBorderSides(sides); }

void CEbayItemGrid::ApplyShowSeparatorsSetting() {
    SetDefaultBorderSides(theSettings.GetInt(Setting::ShowSeparators) != 0 ? kBorderRight | kBorderBottom
                                                                           : kBorderBottom);
}

void CEbayItemGrid::ApplyColumnsShownSetting() {
    // These two columns are shown whatever is stored; the loop below starts at 2 and never reads
    // their flags.
    SetColumnShown(COL_TREE, true);
    SetColumnShown(COL_SNIPE, true);
    CBuffer value;
    if (!theSettings.GetValue(Setting::ColumnsShown, value)) return;
    // One 32-bit flag per column from index 2; entries past the last column are cut.
    const int stored = value.GetLength() / 4;
    // The flag of column c lies at byte c * 4, so the first two entries are skipped. A value of 40
    // bytes holds 10 flags: columns 2 to 9 are set and columns 10 to 16 stay as they are.
    for (int c = 2; c < std::min(stored, kColumnCount); ++c) {
        int32_t flag = 0;
        std::memcpy(&flag, value.GetData() + c * 4, 4);
        SetColumnShown(c, flag != 0);
    }
}

void CEbayItemGrid::StartTimers() {
    // A running timer is left alone, so a second call does not put off its next tick.
    if (!m_iconTimer.isActive()) m_iconTimer.start(kTimerPeriodMs, Qt::CoarseTimer, this);
    if (!m_tickTimer.isActive()) m_tickTimer.start(kTimerPeriodMs, Qt::CoarseTimer, this);
}

void CEbayItemGrid::StopTimers() {
    m_iconTimer.stop();
    m_tickTimer.stop();
}

// The handlers hold a bare `this`, so the bridge must not deliver these two messages once the grid
// is gone.
void CEbayItemGrid::InstallBridgeHandlers(CEngineOwnerBridge& bridge) {
    bridge.SetGridHandler(UWM_GRID_ITEM_CHANGED, [this](uintptr_t w, intptr_t l) { return OnGridItemChanged(w, l); });
    bridge.SetGridHandler(UWM_GRID_SHIPPING_CHANGED,
                          [this](uintptr_t w, intptr_t l) { return OnGridShippingChanged(w, l); });
}

// --- Columns -----------------------------------------------------------------------------------

int CEbayItemGrid::GetColumnWidth(int column) const {
    if (column < 0 || column >= kColumnCount) return 0;
    return horizontalHeader()->sectionSize(column);
}

void CEbayItemGrid::SetColumnWidth(int column, int width) {
    if (column < 0 || column >= kColumnCount) return;
    horizontalHeader()->resizeSection(column, std::max(0, width));
}

void CEbayItemGrid::SetColumnShown(int column, bool shown) {
    if (column < 0 || column >= kColumnCount) return;
    // A hidden section keeps its size and gets it back when shown.
    if (shown)
        showColumn(column);
    else
        hideColumn(column);
}

bool CEbayItemGrid::IsColumnShown(int column) const {
    return column >= 0 && column < kColumnCount && !isColumnHidden(column);
}

// Gives one width per column in column order. sectionSize reports 0 for a hidden section, and
// saving that 0 would lose the width the column should have when it is shown again.
std::vector<int32_t> CEbayItemGrid::GetColumnWidths() const {
    std::vector<int32_t> widths(kColumnCount);
    QHeaderView* header = horizontalHeader();
    for (int c = 0; c < kColumnCount; ++c) {
        if (header->isSectionHidden(c)) {
            // The size the hidden section comes back with.
            header->blockSignals(true);
            // Shown just long enough to be measured, then hidden again. The header's signals are
            // blocked meanwhile, so nothing connected to them reacts to the change.
            const_cast<QHeaderView*>(header)->showSection(c);
            widths[static_cast<size_t>(c)] = header->sectionSize(c);
            const_cast<QHeaderView*>(header)->hideSection(c);
            header->blockSignals(false);
        } else {
            widths[static_cast<size_t>(c)] = header->sectionSize(c);
        }
    }
    return widths;
}

void CEbayItemGrid::SaveColumnsWidthsSetting() const {
    const std::vector<int32_t> widths = GetColumnWidths();
    CBuffer value;
    // 17 widths of 4 bytes make 68 bytes, the length ApplyColumnsWidthsSetting accepts when it
    // reads them back.
    value.Append(widths.data(), static_cast<int32_t>(widths.size() * 4));
    theSettings.SetValue(Setting::ColumnsWidths, std::move(value), platform::REG_BINARY);
}

// Gives the free space at the right to the last visible column that has a width: with sections
// adding up to 900 in a viewport of 1000, that column grows by 100. Columns that already fill the
// viewport are left alone; nothing is ever narrowed.
void CEbayItemGrid::ExpandLastColumn() {
    int last = -1;
    int total = 0;
    for (int c = 0; c < kColumnCount; ++c) {
        if (isColumnHidden(c)) continue;
        const int w = horizontalHeader()->sectionSize(c);
        total += w;
        if (w > 0) last = c;
    }
    const int client = viewport()->width();
    if (last >= 0 && total < client) SetColumnWidth(last, GetColumnWidth(last) + client - total);
}

// --- Rows and cells ------------------------------------------------------------------------------

CEbayItemThread* CEbayItemGrid::GetRowItem(int row) const {
    // The header row 0 is not a valid row in this sense, so it gives null, as a group's row does.
    return m_model->IsValidRow(row) ? m_model->Object(row).item : nullptr;
}

CGroup* CEbayItemGrid::GetRowGroup(int row) const {
    return m_model->IsValidRow(row) ? m_model->Object(row).group : nullptr;
}

int CEbayItemGrid::FindGroupRow(std::string_view name) const {
    // Searches from the top and returns the first match, so of two groups with the same name the
    // upper one is found. InsertTreeRow relies on this search to place new rows.
    for (int r = 1; r < GetRowCount(); ++r)
        if (m_model->Cell(r, COL_TREE).text == name) return r;
    return -1;
}

int CEbayItemGrid::FindItemRow(std::string_view itemNumber) const {
    for (int r = 1; r < GetRowCount(); ++r)
        if (m_model->Cell(r, COL_ITEM).text == itemNumber) return r;
    return -1;
}

int CEbayItemGrid::FindRowOf(const CEbayItemThread* item) const { return m_model->FindRowOfItem(item); }

int CEbayItemGrid::FindRowOf(const CGroup* group) const { return m_model->FindRowOfGroup(group); }

std::string CEbayItemGrid::GetItemText(int row, int column) const {
    // Row 0 is let through on purpose: it returns the header's text.
    if (column < 0 || column >= kColumnCount || (row != 0 && !m_model->IsValidRow(row))) return {};
    return m_model->Cell(row, column).text;
}

void CEbayItemGrid::SetItemText(int row, int column, std::string_view text) {
    if (column < 0 || column >= kColumnCount || !m_model->IsValidRow(row)) return;
    GridCell& cell = m_model->Cell(row, column);
    // An unchanged text returns early and causes no repaint.
    if (cell.text == text) return;
    cell.text = std::string(text);
    m_model->CellChanged(row, column);
}

bool CEbayItemGrid::IsRowHidden(int row) const { return m_model->IsValidRow(row) && isRowHidden(row - 1); }

// Folds or unfolds one group. Its subtree is the run of rows below it with a higher level: with
// levels 1, 2, 3, 2, 1 from row 1 on, folding row 1 updates rows 2 to 4 and stops at row 5. Each
// row's visibility is worked out afresh, not simply switched, so filtered rows stay hidden when
// the group opens.
void CEbayItemGrid::SetGroupCollapsed(int row, bool collapsed) {
    if (!m_model->IsValidRow(row) || !m_model->HasChildren(row)) return;
    GridRow& r = m_model->Row(row);
    if (r.collapsed == collapsed) return;
    r.collapsed = collapsed;
    const int level = r.level;
    for (int c = row + 1; m_model->IsValidRow(c) && m_model->GetLevel(c) > level; ++c) UpdateRowVisibility(c);
    m_model->CellChanged(row, COL_TREE);
}

bool CEbayItemGrid::IsGroupCollapsed(int row) const { return m_model->IsValidRow(row) && m_model->Row(row).collapsed; }

void CEbayItemGrid::UpdateRowVisibility(int row) {
    if (!m_model->IsValidRow(row)) return;
    // Two separate reasons can hide a row, the filter or a place that is folded away; it shows
    // only when neither applies. The view has no header row, so model row r is view row r - 1.
    const bool hidden = m_model->Row(row).filtered || !m_model->IsViewable(row);
    if (isRowHidden(row - 1) != hidden) setRowHidden(row - 1, hidden);
}

QRect CEbayItemGrid::GetRowRect(int row) const {
    if (!m_model->IsValidRow(row) || isRowHidden(row - 1)) return {};
    const int left = columnViewportPosition(0);
    // The sum of the shown sections less the horizontal scroll offset: the right end of the last
    // column, which may lie outside the viewport.
    const int right = horizontalHeader()->length() - horizontalOffset();
    return QRect(left, rowViewportPosition(row - 1), right - left, rowHeight(row - 1));
}

QRect CEbayItemGrid::GetCellRect(int row, int column) const {
    if (!m_model->IsValidRow(row) || column < 0 || column >= kColumnCount) return {};
    return visualRect(m_model->IndexOf(row, column));
}

std::pair<int, int> CEbayItemGrid::GetCellFromPt(QPoint viewportPoint) const {
    // A point above the viewport belongs to the header and is reported as row 0; {-1, -1} means no
    // cell at all.
    if (viewportPoint.y() < 0) {
        const int column = horizontalHeader()->logicalIndexAt(viewportPoint.x());
        return column < 0 ? std::pair{-1, -1} : std::pair{0, column};
    }
    const QModelIndex index = indexAt(viewportPoint);
    if (!index.isValid()) return {-1, -1};
    return {GridModel::KitRow(index), index.column()};
}

QPoint CEbayItemGrid::GetCellScreenCenter(int row, int column) {
    const bool visible = m_mainVisible ? m_mainVisible() : window()->isVisible();
    if (!visible || !m_model->IsValidRow(row)) return {0, 0};
    // Scrolled into view first, since the rectangle read next depends on the scroll position. The
    // {0, 0} above stands for "no place on the screen".
    scrollTo(m_model->IndexOf(row, column));
    return viewport()->mapToGlobal(GetCellRect(row, column).center());
}

// --- Selection --------------------------------------------------------------------------------

int CEbayItemGrid::GetFocusRow() const {
    const QModelIndex i = currentIndex();
    return i.isValid() ? GridModel::KitRow(i) : -1;
}

void CEbayItemGrid::SetFocusCell(int row, int column) {
    // An invalid row takes the focus away. NoUpdate in both cases moves the focus without touching
    // the selection.
    if (!m_model->IsValidRow(row)) {
        selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
        return;
    }
    selectionModel()->setCurrentIndex(m_model->IndexOf(row, column), QItemSelectionModel::NoUpdate);
}

std::vector<int> CEbayItemGrid::GetSelectedRows() const {
    std::vector<int> rows;
    // The selection lists cells, not rows. Counting one fixed column gives each selected row once,
    // and the sort puts the rows in grid order whatever order they were selected in.
    for (const QModelIndex& i : selectionModel()->selectedIndexes())
        if (i.column() == COL_SNIPE) rows.push_back(GridModel::KitRow(i));
    std::sort(rows.begin(), rows.end());
    return rows;
}

bool CEbayItemGrid::IsRowSelected(int row) const {
    return m_model->IsValidRow(row) && selectionModel()->isSelected(m_model->IndexOf(row, COL_SNIPE));
}

// Counts selected cells, not rows.
int CEbayItemGrid::GetSelectedCount() const { return static_cast<int>(selectionModel()->selectedIndexes().size()); }

void CEbayItemGrid::SelectRow(int row) { SelectRows({row}); }

// Replaces the selection in one step; invalid rows are skipped, and an empty list clears the
// selection. The focus stays where it is.
void CEbayItemGrid::SelectRows(const std::vector<int>& rows) {
    QItemSelection selection;
    for (int row : rows)
        if (m_model->IsValidRow(row))
            selection.select(m_model->IndexOf(row, 0), m_model->IndexOf(row, kColumnCount - 1));
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

void CEbayItemGrid::ClearGridSelection() { selectionModel()->clearSelection(); }

// --- Rows from the tree ----------------------------------------------------------------------

int CEbayItemGrid::InsertTreeRow(std::string_view groupName) {
    // The new row goes directly under its group's row, above the children already there, and one
    // level deeper: a group in row 3 on level 2 gives row 4 on level 3. An unknown name gives -1 +
    // 1 = 0, which becomes row 1 on level 1.
    int r = FindGroupRow(groupName) + 1;
    if (r <= 0) r = 1;
    const int level = r == 1 ? 1 : m_model->GetLevel(r - 1) + 1;
    m_model->InsertRows(std::min(r, GetRowCount()), {level});
    m_model->Cell(r, COL_TREE).cls = CellClass::GroupTree;
    // A new row inside a collapsed group stays folded away.
    UpdateRowVisibility(r);
    bool changed = false;
    WidenTreeColumn(&changed);
    return r;
}

void CEbayItemGrid::WidenTreeColumn(bool* widthsChanged) {
    // Every level needs one indent, so the deepest row decides. The column only grows here; it
    // does not shrink when deep rows go.
    const int needed = m_model->GetDeepestLevel() * kTreeIndent;
    if (GetColumnWidth(COL_TREE) < needed) {
        SetColumnWidth(COL_TREE, needed);
        *widthsChanged = true;
    }
}

int CEbayItemGrid::InsertGroupRow(std::string_view parentName, CGroup* group) {
    const int r = InsertTreeRow(parentName);
    GridRow& row = m_model->Row(r);
    row.cells[COL_TREE].text = group->GetName();
    row.merged = true;
    // The row keeps a bare pointer. It is dropped when the tree reports the group's removal
    // (GridTreeCallback), which must happen before the group is destroyed.
    row.object.group = group;
    WriteGroupRow(r, *group);
    return r;
}

// Gives a new auction row its cell classes, buttons and edit rights. The maximum bid, the maximum
// quantity and the comments can be edited from the start; the shipping cell becomes editable when
// RefillShippingRow clears its state.
void CEbayItemGrid::InitItemCells(int r, CEbayItemThread& item) {
    GridRow& row = m_model->Row(r);
    for (int c = 0; c < kColumnCount; ++c)
        if (c != COL_MAX_BID && c != COL_MAX_QTY && c != COL_COMMENTS) row.cells[c].state |= GVIS_READONLY;
    row.cells[COL_SNIPE].cls = CellClass::Button;
    row.cells[COL_ACTION].cls = CellClass::Button;
    row.cells[COL_ITEM].cls = CellClass::MessageURL;
    row.cells[COL_MAX_BID].cls = CellClass::Filter;
    row.cells[COL_MAX_QTY].cls = CellClass::Filter;
    row.cells[COL_SHIPPING].cls = CellClass::Combo;

    auto& actions = row.cells[COL_ACTION].buttons;
    // The order bid, refresh, buy now is fixed: WriteItemRow addresses the buttons by index and
    // expects exactly three.
    actions = {GridButton{DFCS_BUTTONPUSH, 19, kImageBid, "", kBidTooltip},
               GridButton{DFCS_BUTTONPUSH, 21, kImageRefresh, "", kRefreshTooltip},
               GridButton{DFCS_BUTTONPUSH, 21, kImageBuyNow, "", kBuyNowOffTooltip}};
    // A row added while Shift is held must look like the others, whose first button then offers
    // the maximum bid.
    if (m_shiftDown) actions[0].image = kImageBidMax, actions[0].tooltip = kBidMaxTooltip;
    // An armed snipe shows a tick even if the auction has ended; the box is made inactive only for
    // an ended auction without one. WriteItemRow then applies its own rule at the next rewrite.
    uint32_t check = DFCS_BUTTONCHECK;
    if (item.IsSnipeEnabled())
        check |= DFCS_CHECKED;
    else if (item.IsEnded())
        check |= DFCS_INACTIVE;
    row.cells[COL_SNIPE].buttons = {GridButton{check, 0, -1, "", kSnipeTooltip}};
}

int CEbayItemGrid::InsertItemRow(std::string_view groupName, CEbayItemThread* item) {
    const int r = InsertTreeRow(groupName);
    GridRow& row = m_model->Row(r);
    InitItemCells(r, *item);
    SetColumnWidth(COL_SNIPE, 23);
    if (GetColumnWidth(COL_ITEM) < 95) SetColumnWidth(COL_ITEM, 95);

    // One copy of the auction's data supplies the texts below. Only part of the row is filled
    // here; prices, title, time-dependent colours and thumbnail are not.
    const EbayItemSnapshot s = item->GetSnapshot();
    row.cells[COL_ITEM].text = s.itemNumber;
    row.cells[COL_MAX_BID].text = s.maxBidCents == 0 ? std::string() : StringPrintfCents(s.maxBidCents);
    // Both patterns also match an empty text, which is how a maximum of 0 is shown. Dot and comma
    // are allowed for the bid, digits alone for the quantity.
    row.cells[COL_MAX_BID].filter = "^[0-9\\.,]*$";
    row.cells[COL_MAX_QTY].filter = "^[0-9]*$";
    row.cells[COL_BIDS].format = DT_CENTER;
    row.cells[COL_QTY].format = DT_CENTER;
    row.cells[COL_MAX_QTY].format = DT_CENTER;
    row.cells[COL_CURRENT_BID].format = DT_RIGHT;
    row.cells[COL_MAX_BID].format = DT_RIGHT;
    row.cells[COL_TOTAL].format = DT_RIGHT;
    row.cells[COL_SHIPPING].comboStyle = 2;
    // Amounts too wide for their cells lose their currency, never a digit or the reserve mark.
    row.cells[COL_CURRENT_BID].amount = AmountText::MarkKept;
    row.cells[COL_MAX_BID].amount = AmountText::MarkKept;
    row.cells[COL_TOTAL].amount = AmountText::MarkKept;
    row.cells[COL_SHIPPING].amount = AmountText::TailCut;
    row.cells[COL_SELLER].text = UndoPercentDoubling(s.seller);
    row.cells[COL_COMMENTS].text = s.comments;
    row.object.item = item;
    // The id is what the change messages carry, so OnGridItemChanged finds the row by it and not
    // by the pointer.
    row.object.itemId = item->GetAuctionId();

    row.maxBidCents = s.maxBidCents;
    row.quantity = s.quantity;
    m_model->RowChanged(r);
    return r;
}

std::string CEbayItemGrid::StringPrintfCents(int64_t cents) {
    // "%.2f" of the amount, whatever the locale.
    const bool negative = cents < 0;
    // The sign is removed in unsigned arithmetic, because negating the smallest int64_t directly
    // would overflow. 1205 gives "12.05" and -5 gives "-0.05"; the extra "0" keeps two decimals
    // when the rest is below 10.
    const uint64_t a = negative ? uint64_t(0) - static_cast<uint64_t>(cents) : static_cast<uint64_t>(cents);
    std::string text = std::to_string(a / 100) + "." + (a % 100 < 10 ? "0" : "") + std::to_string(a % 100);
    return negative ? "-" + text : text;
}

// Removes the rows of a group or auction that leaves the tree. The pointer is only compared with
// those in the rows, never followed.
void CEbayItemGrid::DeleteRowsOf(const void* object) {
    // The row number advances only when nothing was deleted: after a deletion the next row has
    // moved up to r and must be looked at too.
    for (int r = 1; r < GetRowCount();) {
        const RowObject& o = m_model->Object(r);
        if (o.group == object || o.item == object) {
            // A drag in progress must not keep a pointer to something that has left the grid; the
            // loop below does the same for the rows inside a removed group.
            if (m_draggedItem == object) m_draggedItem = nullptr;
            if (m_draggedGroup == object) m_draggedGroup = nullptr;
            // The rows of a group's subtree go with it (their objects go with the group).
            const int level = m_model->GetLevel(r);
            for (int c = r + 1; m_model->IsValidRow(c) && m_model->GetLevel(c) > level; ++c) {
                const RowObject& inner = m_model->Object(c);
                if (inner.item == m_draggedItem) m_draggedItem = nullptr;
                if (inner.group == m_draggedGroup) m_draggedGroup = nullptr;
            }
            m_model->DeleteRowWithSubtree(r);
        } else {
            ++r;
        }
    }
}

// Turns the tree's events into row changes, which keeps the grid in step with the tree without the
// tree knowing the grid. `context` is the grid given when the callback was set; the destructor
// withdraws it. Events without a case here change no rows.
void GridTreeCallback(CTreeNode* node, const TreeNodeObject& object, void* context, TreeNodeEvent event) {
    auto* grid = static_cast<CEbayItemGrid*>(context);
    if (grid == nullptr || node == nullptr) return;
    switch (event) {
        case TreeNodeEvent::ChildAdded:
            if (object.child && object.child->AsGroup()) grid->InsertGroupRow(node->GetName(), object.child->AsGroup());
            break;
        case TreeNodeEvent::LeafAdded:
            if (object.leaf) {
                const int r = grid->InsertItemRow(node->GetName(), object.leaf);
                // The weak handle, from the node that holds the auction now.
                const int index = node->FindLeafIndex(object.leafId);
                // Stored after the insert because the row does not exist before it. RewriteAllRows
                // locks this handle to keep the auction alive while it writes the row; without a
                // matching leaf it stays empty.
                if (index >= 0) grid->m_model->Row(r).object.handle = node->GetLeafHandle(index);
            }
            break;
        case TreeNodeEvent::ChildRemoved: grid->DeleteRowsOf(object.child ? object.child->AsGroup() : nullptr); break;
        case TreeNodeEvent::LeafRemoved: grid->DeleteRowsOf(object.leaf); break;
        default: break;
    }
}

// --- Row rewrites ----------------------------------------------------------------------------------

intptr_t CEbayItemGrid::OnGridItemChanged(uintptr_t wParam, intptr_t lParam) {
    (void)wParam;
    // 0 stands for all rows; any other value is an auction's id.
    if (lParam == 0) {
        RewriteAllRows();
        return 0;
    }
    // A message may arrive after its auction has left the grid; the id then matches no row and
    // nothing is written.
    const int r = m_model->FindRowOfItemId(static_cast<uint64_t>(lParam));
    if (r >= 0) {
        CEbayItemThread* item = m_model->Object(r).item;
        WriteItemRow(r, *item, item->GetSnapshot());
    }
    return 0;
}

intptr_t CEbayItemGrid::OnGridShippingChanged(uintptr_t wParam, intptr_t lParam) {
    (void)wParam;
    // As in OnGridItemChanged, 0 means every auction. Group rows have no shipping options and are
    // passed over.
    if (lParam == 0) {
        for (int r = 1; r < GetRowCount(); ++r)
            if (m_model->Object(r).item != nullptr) RefillShippingRow(r);
        return 0;
    }
    const int r = m_model->FindRowOfItemId(static_cast<uint64_t>(lParam));
    if (r >= 0) RefillShippingRow(r);
    return 0;
}

void CEbayItemGrid::RewriteAllRows() {
    m_itemUrlTemplateValid = false;  // read afresh: the Location or the site values may have changed
    for (int r = 1; r < GetRowCount(); ++r) {
        const RowObject& o = m_model->Object(r);
        if (o.item != nullptr) {
            // Holds a share of the auction until its row is written, so that another owner letting
            // go meanwhile does not destroy it.
            const std::shared_ptr<CEbayItemThread> keep = o.handle.lock();
            WriteItemRow(r, *o.item, o.item->GetSnapshot());
        } else if (o.group != nullptr) {
            WriteGroupRow(r, *o.group);
        }
    }
}

// Builds the address template at most once per turn of the event loop, so that a burst of row
// rewrites does not repeat the site lookups. The zero timer marks it stale once control is back in
// the loop, and the next rewrite reads the values again.
const std::string& CEbayItemGrid::ItemUrlTemplateOfThisTurn() {
    if (!m_itemUrlTemplateValid) {
        m_itemUrlTemplate = ItemUrlTemplate();
        m_itemUrlTemplateValid = true;
        QTimer::singleShot(0, this, [this] { m_itemUrlTemplateValid = false; });
    }
    return m_itemUrlTemplate;
}

void CEbayItemGrid::RewriteItemRow(CEbayItemThread* item) {
    // Null asks for every row, as 0 does in the change messages.
    if (item == nullptr) {
        RewriteAllRows();
        return;
    }
    const int r = FindRowOf(item);
    if (r < 0) return;
    WriteItemRow(r, *item, item->GetSnapshot());
}

void CEbayItemGrid::RewriteGroupRow(CGroup* group) {
    if (group == nullptr) {
        RewriteAllRows();
        return;
    }
    const int r = FindRowOf(group);
    if (r >= 0) WriteGroupRow(r, *group);
}

void CEbayItemGrid::PostGroupChanged(const CGroup* group) {
    // Runs on a later turn of the event loop, after the caller has finished. The captured address
    // serves only for the search; the group is then reached through the row that was found.
    QTimer::singleShot(0, this, [this, group] {
        // Found by address among the rows: a group gone by now has no row.
        const int r = FindRowOf(group);
        if (r >= 0) WriteGroupRow(r, *m_model->Object(r).group);
    });
}

void CEbayItemGrid::WriteGroupRow(int r, CGroup& group) {
    GridCell& cell = m_model->Cell(r, COL_TREE);
    const uint32_t bg = group.GetBackgroundColor();
    const uint32_t fg = group.GetFontColor();
    // A group's row is one merged strip, so all its cells get the same two colours.
    for (int c = 0; c < kColumnCount; ++c) {
        m_model->Cell(r, c).bg = bg;
        m_model->Cell(r, c).fg = fg;
    }
    (void)cell;
    m_model->RowChanged(r);
}

void CEbayItemGrid::RefillShippingRow(int r) {
    CEbayItemThread* item = m_model->Object(r).item;
    // The options and the choice as one copy, taken under the auction's lock.
    const EbayItemSnapshot s = item->GetSnapshot();
    GridCell& cell = m_model->Cell(r, COL_SHIPPING);
    // The list is rebuilt from scratch, so options that no longer exist disappear.
    cell.options.clear();
    for (size_t i = 0; i < s.shippingOptions.size(); ++i) {
        cell.options.push_back(s.shippingOptions[i].GetDisplayText());
        // Only a choice that lies within the list changes the shown text; with a selection of -1
        // the text stays as it was.
        if (static_cast<int32_t>(i) == s.selectedShipping) cell.text = cell.options.back();
    }
    cell.state = 0;  // editable from now on
    m_model->CellChanged(r, COL_SHIPPING);
}

// Writes an auction's row from one snapshot, so price, bids, flags and shipping belong to the same
// moment. The order of the steps matters for the buttons, where later conditions override earlier
// ones. Cells the user is editing keep their text, and a single RowChanged at the end announces
// all the changes together.
void CEbayItemGrid::WriteItemRow(int r, CEbayItemThread& item, const EbayItemSnapshot& s) {
    GridRow& row = m_model->Row(r);
    GridCell* cells = row.cells;
    const uint32_t flags = s.statusFlags;
    const bool ended = (flags & ITEM_FLAG_ENDED) != 0;
    const bool hasCurrentBid = (flags & ITEM_FLAG_HAS_CURRENT_BID) != 0;
    const bool buyItNow = (flags & ITEM_FLAG_BUY_IT_NOW) != 0;

    // 1. The check box: inactive while the auction is ended or frozen, active again once it runs
    // (a record reset brings an ended auction back), so that its snipe can be armed and cancelled.
    if (!cells[COL_SNIPE].buttons.empty()) {
        GridButton& check = cells[COL_SNIPE].buttons[0];
        if (ended || (flags & ITEM_FLAG_FROZEN) != 0)
            check.state = (check.state & ~DFCS_CHECKED) | DFCS_INACTIVE;
        else if ((flags & ITEM_FLAG_SNIPE_ENABLED) != 0)
            check.state = (check.state & ~DFCS_INACTIVE) | DFCS_CHECKED;
        else
            check.state &= ~(DFCS_CHECKED | DFCS_INACTIVE);
    }

    // 2. and 4. The action buttons.
    auto& b = cells[COL_ACTION].buttons;
    if (b.size() == 3) {
        uint32_t bid = b[0].state, refresh = b[1].state, buy = b[2].state;
        if (buyItNow) {
            if (GetColumnWidth(COL_ACTION) < 72) SetColumnWidth(COL_ACTION, 72);
            b[2].tooltip = "Buy Now for " + s.buyNowCurrency + FormatLocalePriceCents(s.buyNowPriceCents);
            // Takes over the bid button's style bits with the inactive bit cleared; the branches
            // below may set that bit again.
            buy = bid & ~DFCS_INACTIVE;
        } else if ((bid & DFCS_INACTIVE) == 0) {
            buy = bid | DFCS_INACTIVE;
        }
        // The end of the auction outranks all else: none of the three buttons can be used, even if
        // a buy-now price exists.
        if (ended) {
            bid |= DFCS_INACTIVE;
            refresh |= DFCS_INACTIVE;
            buy |= DFCS_INACTIVE;
        } else if (hasCurrentBid) {
            // With a current bid, bidding is open, and buying is open only if the auction also has
            // a buy-now price.
            bid &= ~DFCS_INACTIVE;
            buy = buyItNow ? buy & ~DFCS_INACTIVE : buy | DFCS_INACTIVE;
            // Undoes the tooltip set below when the auction had only a buy-now price, and respects
            // a Shift key held at this moment.
            if (b[0].tooltip == kBuyNowOnlyTooltip) b[0].tooltip = m_shiftDown ? kBidMaxTooltip : kBidTooltip;
        } else if (buyItNow) {
            // A buy-now price and no current bid: only buying is possible, and the bid button's
            // tooltip tells why it is inactive.
            bid |= DFCS_INACTIVE;
            b[0].tooltip = kBuyNowOnlyTooltip;
            buy &= ~DFCS_INACTIVE;
        }
        b[0].state = bid;
        b[1].state = refresh;
        b[2].state = buy;
    }

    // 3. Colours of the auction's state.
    const uint32_t background =
        static_cast<uint32_t>(theSettings.GetInt(CEbayItemThread::BackgroundColorSettingOf(flags)));
    // The status flags select which colour setting applies, and the setting is read at each
    // rewrite, so a changed colour shows after the next one.
    const uint32_t font = static_cast<uint32_t>(theSettings.GetInt(CEbayItemThread::FontColorSettingOf(flags)));
    // The tree column stays white whatever the auction's state, and the item number further down
    // keeps its own text colour.
    cells[COL_TREE].bg = 0xFFFFFF;
    for (int c = 1; c < kColumnCount; ++c) {
        cells[c].bg = background;
        if (c != COL_ITEM) cells[c].fg = font;
    }

    // 5. The item number with the item page's address.
    cells[COL_ITEM].text = s.itemNumber;
    cells[COL_ITEM].url = ReplaceAll(ItemUrlTemplateOfThisTurn(), "%[ITEM]", s.itemNumber);
    const int itemWidth = fontMetrics().horizontalAdvance(ToQString(s.itemNumber)) + kGridImageSize + 8;
    // The column grows to fit the number and its image but is never made narrower. A number
    // needing 150 pixels or more does not widen it.
    if (GetColumnWidth(COL_ITEM) < itemWidth + 1 && itemWidth < 150) SetColumnWidth(COL_ITEM, itemWidth + 1);

    // 6. The thumbnail.
    cells[COL_THUMB].bitmap = s.thumbnail;
    // Two pixels are left for the cell's edges: a thumbnail 64 pixels wide needs a column of 66.
    // Smaller pictures leave the width alone.
    if (s.thumbnail && s.thumbnail->width > GetColumnWidth(COL_THUMB) - 2)
        SetColumnWidth(COL_THUMB, s.thumbnail->width + 2);

    // 7. The title as the user should see it, the bid count.
    cells[COL_NAME].text = UndoPercentDoubling(s.title);
    cells[COL_BIDS].text = s.bidCount;

    // 8. Current bid.
    if (hasCurrentBid) {
        cells[COL_CURRENT_BID].text = s.currency + FormatLocalePriceCents(s.currentBidCents);
        if ((flags & ITEM_FLAG_RESERVE_NOT_MET) != 0) cells[COL_CURRENT_BID].text += " (R!)";
    } else {
        cells[COL_CURRENT_BID].text = "N/A";
    }

    // 9. Quantity, maximum bid, maximum quantity.
    cells[COL_QTY].text = std::to_string(s.quantity);
    // Rewrites can come at any time, also while the user types; overwriting the cell then would
    // destroy the input. The same holds for the quantity and the shipping choice.
    if (!cells[COL_MAX_BID].editing)
        cells[COL_MAX_BID].text = s.maxBidCents == 0 ? std::string() : FormatLocalePriceCents(s.maxBidCents);
    if (!cells[COL_MAX_QTY].editing)
        cells[COL_MAX_QTY].text = s.maxQuantity == 0 ? std::string() : std::to_string(s.maxQuantity);

    // 10. Shipping choice and total, from the snapshot (taken under the auction's lock).
    const int32_t sel = s.selectedShipping;
    // The index is checked against the list because -1 means no choice and the list may be empty.
    if (sel >= 0 && sel < static_cast<int32_t>(s.shippingOptions.size())) {
        const CShippingOption& option = s.shippingOptions[static_cast<size_t>(sel)];
        if (!cells[COL_SHIPPING].editing) cells[COL_SHIPPING].text = option.GetDisplayText();
        // Amounts can be added only in the same currency: a bid of 1000 cents and shipping of 450
        // give 14.50. With different currencies the total is unknown and shows "?".
        if (option.GetCurrency() == s.currency)
            cells[COL_TOTAL].text = s.currency + FormatLocalePriceCents(s.currentBidCents + option.GetCostCents());
        else
            cells[COL_TOTAL].text = "?";
    } else {
        // Without a choice, an old shipping text is removed, but an empty cell or a "?" is left as
        // it is.
        if (sel == -1 && !cells[COL_SHIPPING].editing &&
            !(cells[COL_SHIPPING].text.empty() || cells[COL_SHIPPING].text == "?"))
            cells[COL_SHIPPING].text.clear();
        cells[COL_TOTAL].text = "?";
    }

    // 11. and 12. High bidder and seller.
    if ((flags & ITEM_FLAG_PRIVATE) != 0) {
        cells[COL_HIGH_BIDDER].text = "PRIVATE";
        // Set in both branches, so the bold type goes away should the auction stop being private.
        cells[COL_HIGH_BIDDER].bold = true;
    } else {
        cells[COL_HIGH_BIDDER].text = UndoPercentDoubling(s.highBidder);
        cells[COL_HIGH_BIDDER].bold = false;
    }
    cells[COL_SELLER].text = UndoPercentDoubling(s.seller);

    // What the timers need until the next rewrite.
    row.maxBidCents = s.maxBidCents;
    row.quantity = s.quantity;
    row.hasCurrentBid = hasCurrentBid;
    // The lowest next bid: with no bids yet it is the current price itself, otherwise that price
    // plus the increment for its amount and currency. At 1000 cents and an increment of 50 it is
    // 1050 once the count is not 0.
    int64_t next = s.currentBidCents;
    if (ReadCount(s.bidCount) != 0) next += GetBidIncrementCents(s.currentBidCents, s.currency);
    row.nextBidCents = next;
    (void)item;
    m_model->RowChanged(r);
}
