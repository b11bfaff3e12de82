// CEbayItemGrid: input, the two timers, sorting within groups, show filters, drag and drop and
// the row moves.
#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QToolTip>
#include <algorithm>
#include <climits>

#include "Quillbeam/engine/auction/EbayItemThread.h"
#include "Quillbeam/engine/list/AuctionList.h"
#include "Quillbeam/engine/settings/Settings.h"
#include "Quillbeam/engine/settings/SettingsCatalogue.h"
#include "Quillbeam/engine/text/PriceText.h"
#include "Quillbeam/ui/grid/EbayItemGrid.h"
#include "Quillbeam/ui/grid/GridCells.h"
#include "Quillbeam/ui/grid/GridImages.h"
#include "platform/core/Clock.h"
#include "platform/widgets/MarkupView.h"

using namespace qbgrid;

namespace {

// A cell whose borderSides already equals this full set is taken as framed, so OnTickTimer does
// not repaint it.
constexpr int kAttentionSides = kBorderLeft | kBorderRight | kBorderTop | kBorderBottom;
constexpr uint32_t kAttentionColor = 0x0000FF;  // red
constexpr uint32_t kKeysymShiftL = 0xffe1;
constexpr uint32_t kKeysymControlL = 0xffe3;

}  // namespace

// Orders two cells by the seconds that OnTickTimer stores in data. Comparing instead of
// subtracting keeps the result right at the ends of the range: INT32_MIN against 30 gives -1,
// where a subtraction would overflow.
int CompareTimeLeft(const GridCell& a, const GridCell& b) {
    const int32_t x = static_cast<int32_t>(a.data);
    const int32_t y = static_cast<int32_t>(b.data);
    return x < y ? -1 : (x > y ? 1 : 0);
}

// Without an owner the message is simply dropped, so callers need no check of their own.
void CEbayItemGrid::PostToOwner(uint32_t message, uintptr_t wParam) {
    if (m_owner) m_owner->PostMessage(message, wParam, 0);
}

// --- Timers -----------------------------------------------------------------------------------

void CEbayItemGrid::timerEvent(QTimerEvent* event) {
    // Qt hands out the timer ids at run time, so they are matched against the two timer objects
    // and turned into the grid's fixed ids. Other ids belong to the base view, which runs timers
    // of its own and must still get its events.
    if (event->timerId() == m_tickTimer.timerId())
        OnTimer(GRID_TIMER_TICK);
    else if (event->timerId() == m_iconTimer.timerId())
        OnTimer(GRID_TIMER_ICONS);
    else
        QTableView::timerEvent(event);
}

// Takes the grid's fixed ids, not the ids Qt gives its timers; any other value is ignored.
void CEbayItemGrid::OnTimer(int timerId) {
    if (timerId == static_cast<int>(GRID_TIMER_TICK))
        OnTickTimer();
    else if (timerId == static_cast<int>(GRID_TIMER_ICONS))
        AnimateStatusIcons();
}

// One pass over the rows does all the periodic work: time left, attention frames, group win limits
// and the countdown state. The removal of stopped items comes before the pass, so the row count
// and row references are read after it.
void CEbayItemGrid::OnTickTimer() {
    ++m_tickCount;
    if (m_auctionList) m_auctionList->RemoveStoppedItems();

    bool widthsChanged = false;
    // The snipe column has a fixed width: a different one is put back at the next tick.
    if (GetColumnWidth(COL_SNIPE) != 23) {
        SetColumnWidth(COL_SNIPE, 23);
        widthsChanged = true;
    }
    WidenTreeColumn(&widthsChanged);

    // The clock is read once, so all rows of a tick are measured against the same moment.
    const platform::WallTime now = platform::GetClock().Now();
    const int64_t countdownSeconds = theSettings.GetInt(Setting::CountdownSeconds);
    // Runs 0 to 5 and drives the blinking: frames may appear at 0 and go at 4, so a frame shows
    // for four ticks out of six.
    const uint32_t phase = m_tickCount % 6;
    bool countdown = false;

    for (int r = 1; r < GetRowCount(); ++r) {
        GridRow& row = m_model->Row(r);
        if (CEbayItemThread* item = row.object.item) {
            const uint32_t flags = item->GetStatusFlags();
            const bool enabled = (flags & ITEM_FLAG_SNIPE_ENABLED) != 0;
            const platform::WallTime end = item->GetEndTime();
            const int64_t remaining = CEbayItemThread::SplitTimeLeft(end, now).seconds;
            const std::string text = CEbayItemThread::FormatTimeLeft(end, now, (flags & ITEM_FLAG_ENDED) != 0);
            // The row remembers the last text written, so a cell is repainted only when its
            // visible time changes. The sort key in data is renewed in the same step, and the item
            // is told the text now shown.
            if (text != row.shownTimeLeft) {
                GridCell& cell = row.cells[COL_TIME_LEFT];
                cell.text = text;
                // CompareTimeLeft reads data as 32 bits. A value outside that range would wrap
                // there (3000000000 would become -1294967296), so it is replaced by INT32_MIN, the
                // lowest key.
                cell.data = (remaining > INT32_MAX || remaining < INT32_MIN) ? INT32_MIN : remaining;
                m_model->CellChanged(r, COL_TIME_LEFT);
                row.shownTimeLeft = text;
                item->SetShownTimeLeft(text);
            }
            // One enabled item within the last seconds is enough for the whole grid. With a
            // setting of 60, an item with 60 or 1 seconds left counts, while 61 or 0 does not.
            if (remaining > 0 && remaining <= countdownSeconds && enabled) countdown = true;

            // Attention frames: may go on at phase 0, go off at phase 4.
            if (phase == 0 || phase == 4) {
                for (int column : {static_cast<int>(COL_MAX_BID), static_cast<int>(COL_MAX_QTY)}) {
                    GridCell& cell = row.cells[column];
                    // A cell with an open editor keeps its border as it is until the edit is over.
                    if (cell.editing) continue;
                    if (column == COL_MAX_BID && !row.hasCurrentBid) continue;
                    // A quantity frame makes sense only where more than one piece is on offer.
                    if (column == COL_MAX_QTY && row.quantity <= 1) continue;
                    int sides = cell.borderSides;
                    uint32_t colour = cell.borderColor;
                    if (phase == 0) {
                        // The bid cell asks for attention when sniping is on and the maximum is
                        // missing or too low for the next bid: a maximum of 1000 cents with a next
                        // bid of 1050 is framed, with a next bid of 1000 it is not. The quantity
                        // cell asks for it while it is empty.
                        const bool due = column == COL_MAX_BID
                                             ? enabled && (row.maxBidCents == 0 || row.nextBidCents > row.maxBidCents)
                                             : enabled && cell.text.empty();
                        if (!due) continue;
                        sides = kAttentionSides;
                        colour = kAttentionColor;
                    } else {
                        // -1 stands for a cell without a frame. It differs from the full set of
                        // sides, so the comparison below repaints a framed cell once and leaves an
                        // unframed one alone.
                        sides = -1;
                        colour = kGridLineColor;
                    }
                    if (sides != cell.borderSides) {
                        cell.borderSides = sides;
                        cell.borderColor = colour;
                        m_model->CellChanged(r, column);
                    }
                }
            }
        } else if (CGroup* group = row.object.group) {
            // The limit is checked at each tick, so sniping that is switched on again in a full
            // group goes off at the next one. With two wins allowed, the second win already
            // triggers it.
            if (group->GetAllowedWins() != CGroup::kNoWinLimit && group->GetWonItemCount() >= group->GetAllowedWins())
                group->DisableSniping();
        }
    }

    // The owner hears only of changes: one start message when the first item enters the countdown
    // and one stop message when no item is left in it, not one per tick.
    if (countdown != m_countdown) {
        m_countdown = countdown;
        PostToOwner(countdown ? UWM_COUNTDOWN_START : UWM_COUNTDOWN_STOP, 0);
    }
    if (widthsChanged) viewport()->update();
}

// Picks the picture of each item cell anew. A running activity goes before the message count, so
// the badge gives way to the animation while the item is busy.
void CEbayItemGrid::AnimateStatusIcons() {
    // The frame runs 0 to 5 and is shared by all rows, so their animations move in step. Each
    // animated picture therefore needs six consecutive images.
    m_frame = (m_frame + 1) % 6;
    for (int r = 1; r < GetRowCount(); ++r) {
        GridRow& row = m_model->Row(r);
        CEbayItemThread* item = row.object.item;
        if (item == nullptr) continue;
        // -1 means no picture; it remains for an idle item with an empty log.
        int image = -1;
        const int32_t status = item->GetActivityStatus();
        if (status == ITEM_STATUS_REFRESHING || status == ITEM_STATUS_BID_PARAMS ||
            status == ITEM_STATUS_BUY_NOW_PARAMS) {
            image = kImageRefresh + m_frame;
        } else if (status == ITEM_STATUS_THUMBNAIL) {
            image = kImageThumbnail + m_frame;
        } else if (status == ITEM_STATUS_PLACING_BID || status == ITEM_STATUS_BUYING_NOW) {
            image = kImageBid + m_frame;
        } else {
            const CBalloonLogList& log = item->GetMessageLog();
            const int n = log.GetCount();
            // The badge has ten images for the counts 1 to 10: one message gives offset 0, ten
            // give offset 9, and 25 still give 9. With unread messages, the last of the six frames
            // shows the unread picture instead, which makes the badge blink.
            if (n > 0)
                image =
                    (m_frame == 5 && log.GetUnreadCount() > 0) ? kImageUnread : kImageMessages + std::min(n, 10) - 1;
        }
        GridCell& cell = row.cells[COL_ITEM];
        // Only a changed picture causes a repaint, so idle rows cost nothing on screen.
        if (cell.image != image) {
            cell.image = image;
            m_model->CellChanged(r, COL_ITEM);
        }
    }
}

// --- Sorting --------------------------------------------------------------------------------------

void CEbayItemGrid::OnFixedRowClick(int column) {
    // The tree, snipe and action columns have no sort order. This return must stay ahead of the
    // wait cursor, which would otherwise not be taken back.
    if (column < 0 || column >= kColumnCount || column == COL_TREE || column == COL_SNIPE || column == COL_ACTION)
        return;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    // A second click on the same column turns the order round; a new column starts ascending.
    m_sortAscending = column == m_sortColumn ? !m_sortAscending : true;
    m_sortColumn = column;
    horizontalHeader()->setSortIndicatorShown(true);
    horizontalHeader()->setSortIndicator(column, m_sortAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
    // Selection and focus go by row position, so they are dropped before the rows change places
    // beneath them.
    ClearGridSelection();
    SetFocusCell(-1, -1);

    const bool ascending = m_sortAscending;
    auto less = [column, ascending](const GridRow& a, const GridRow& b) {
        const GridCell& x = a.cells[column];
        const GridCell& y = b.cells[column];
        // Time left is compared by its seconds, because its text does not sort in order of time.
        // The other columns compare their text byte by byte, so upper case comes before lower
        // case.
        const int c = column == COL_TIME_LEFT ? CompareTimeLeft(x, y) : x.text.compare(y.text);
        // Both directions use a strict comparison, so equal cells are less than each other in
        // neither order. Negating the ascending result for the descending order would break that
        // rule, which sorting relies on.
        return ascending ? c < 0 : c > 0;
    };
    // Sorts each run of neighbouring rows that have the same level and agree on having children,
    // so rows stay within their group. With levels 1, 2, 2, 2, 1, the three rows of level 2 are
    // sorted among themselves. A row with children is followed by deeper rows, so it is a run of
    // one and stays with its subtree.
    for (int r = 1; r < GetRowCount();) {
        const int first = r;
        const int level = m_model->GetLevel(r);
        const bool children = m_model->HasChildren(r);
        while (m_model->IsValidRow(r + 1) && m_model->GetLevel(r + 1) == level &&
               m_model->HasChildren(r + 1) == children)
            ++r;
        if (r > first) {
            m_model->SortRange(first, r, less);
            // Each position now holds a different row, so whether it is shown has to be worked out
            // again.
            for (int i = first; i <= r; ++i) UpdateRowVisibility(i);
        }
        ++r;
    }
    viewport()->update();
    QGuiApplication::restoreOverrideCursor();
}

// --- Show filters -----------------------------------------------------------------------------

void CEbayItemGrid::ApplyShowFilters() {
    // The result is kept in the row as well, so that later visibility updates can use it without
    // asking the item again. Group rows are not filtered here.
    for (int r = 1; r < GetRowCount(); ++r) {
        GridRow& row = m_model->Row(r);
        if (row.object.item == nullptr) continue;
        row.filtered =
            row.object.item->IsFilteredOut(m_showWinning, m_showLosing, m_showNeutral, m_showCompleted, m_showInactive);
        UpdateRowVisibility(r);
    }
    viewport()->update();
}

// --- Row moves -----------------------------------------------------------------------------------

void CEbayItemGrid::MoveRowBlock(int s, int t) {
    // Moves row s with its subtree to be the first child of row t, or to the end of the top level
    // when t is -1. Only the rows are moved; callers change the auction list themselves. Invalid
    // rows leave the grid untouched.
    if (!m_model->IsValidRow(s) || (t != -1 && !m_model->IsValidRow(t))) return;
    // The block is s and the rows directly after it that lie deeper than s.
    int n = 1;
    while (m_model->IsValidRow(s + n) && m_model->GetLevel(s + n) > m_model->GetLevel(s)) ++n;
    if (t >= s && t < s + n) return;  // never into its own block

    const int ls = m_model->GetLevel(s);
    const int lt = t == -1 ? 0 : m_model->GetLevel(t);
    std::vector<int> levels;
    // The block's top lands one level below the target and its inner depths are kept. A block with
    // levels 2 and 3 moved under a group of level 1 stays 2 and 3; moved to the top level, where
    // lt is 0, it becomes 1 and 2.
    for (int i = 0; i < n; ++i) levels.push_back(lt - ls + 1 + m_model->GetLevel(s + i));
    // This comes after the levels are worked out, because from here on t no longer tells the top
    // level from an ordinary row.
    if (t == -1) t = GetRowCount() - 1;
    m_model->InsertRows(t + 1, levels);
    // Rows inserted above the source have pushed it down by n.
    if (t < s) s += n;
    for (int i = 0; i < n; ++i) {
        // The references are taken after the insertion, which may have moved the rows in memory.
        const GridRow& from = m_model->Row(s + i);
        GridRow& to = m_model->Row(t + 1 + i);
        // The assignment below overwrites the whole row, so the new level is saved first and put
        // back afterwards.
        const int level = to.level;
        const GridCell tree = to.cells[COL_TREE];
        to = from;
        to.level = level;
        to.cells[COL_TREE].cls = CellClass::GroupTree;
        (void)tree;
        // The copy must not bring along the drop highlight of the old row.
        for (GridCell& cell : to.cells) cell.state &= ~GVIS_DROPHILITED;
        if (to.object.group) {
            to.cells[COL_TREE].bg = to.object.group->GetBackgroundColor();
            to.cells[COL_TREE].fg = to.object.group->GetFontColor();
        }
    }
    // The old block goes only now, after its contents have been copied.
    m_model->DeleteRowWithSubtree(s);
    // Deleting a source above the target moves the copy up by n. With s 2, n 3 and t 8, the copy
    // is inserted at 9 to 11 and ends at 6 to 8. With t above s, it stays at t + 1.
    const int first = t < s ? t + 1 : t + 1 - n;
    for (int i = 0; i < n; ++i) {
        UpdateRowVisibility(first + i);
        m_model->RowChanged(first + i);
    }
    bool changed = false;
    WidenTreeColumn(&changed);
}

// Visitor for a walk over the group tree that moves the leaves whose status has a bit of the mask
// into the named group. The context must be a MoveByStateContext whose grid points to a
// CEbayItemGrid, since the casts are not checked.
void MoveByStateCallback(CTreeNode* node, const TreeNodeObject& object, void* context, TreeNodeEvent event) {
    (void)node;
    if (event != TreeNodeEvent::LeafVisited || object.leaf == nullptr || context == nullptr) return;
    auto* ctx = static_cast<CAuctionList::MoveByStateContext*>(context);
    auto* grid = static_cast<CEbayItemGrid*>(ctx->grid);
    if (grid == nullptr || ctx->list == nullptr) return;
    if ((object.leaf->GetStatusFlags() & ctx->mask) == 0) return;
    const std::string number = object.leaf->GetItemNumber();
    // Both rows are looked up again for each leaf, because every earlier move has shifted row
    // numbers.
    const int source = grid->FindItemRow(number);
    const int target = grid->FindGroupRow(ctx->groupName);
    // An item or group without a row is left alone in the list too, so grid and list do not drift
    // apart.
    if (source < 0 || target < 0) return;
    grid->MoveRowBlock(source, target);
    // Only moves that the list confirms are counted.
    if (ctx->list->MoveItem(ctx->groupName, number)) ++ctx->moved;
}

// --- Drag and drop -------------------------------------------------------------------------------

bool CEbayItemGrid::BeginDragOfFocusRow() {
    // Records what is being dragged, for the drag events to check. The old state is cleared first,
    // so a refused drag leaves no pointers from an earlier one.
    m_dragRow = GetFocusRow();
    m_draggedItem = nullptr;
    m_draggedGroup = nullptr;
    if (!m_model->IsValidRow(m_dragRow)) return false;
    GridCell& actions = m_model->Cell(m_dragRow, COL_ACTION);
    if (actions.cls == CellClass::Button) {
        // Once a drag runs, the view gets no mouse release, so a button pressed at its start would
        // stay drawn as pushed.
        for (GridButton& b : actions.buttons) b.state &= ~DFCS_PUSHED;
        m_model->CellChanged(m_dragRow, COL_ACTION);
    }
    const RowObject& o = m_model->Object(m_dragRow);
    if (o.IsNull()) return false;
    m_draggedItem = o.item;
    m_draggedGroup = o.group;
    return true;
}

void CEbayItemGrid::startDrag(Qt::DropActions supportedActions) {
    (void)supportedActions;
    if (!BeginDragOfFocusRow()) return;
    QMimeData* mime = m_model->mimeData(selectionModel()->selectedIndexes());
    if (mime == nullptr) return;
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    // exec runs an event loop of its own until the drop or the cancel, so the drag events below
    // and CancelDrag are handled while this flag is set.
    m_dragRunning = true;
    drag->exec(Qt::MoveAction);  // the dragged text is never cut from the grid
    m_dragRunning = false;
    m_draggedItem = nullptr;
    m_draggedGroup = nullptr;
}

void CEbayItemGrid::CancelDrag() {
    // Only the grid's own drag: the kit's cancel acts on whatever drag runs.
    if (m_dragRunning) QDrag::cancel();
}

void CEbayItemGrid::dragEnterEvent(QDragEnterEvent* event) {
    // Only a drag that this grid began is let in. Accepting the entry keeps the move events
    // coming; whether a drop is allowed is decided at each of them.
    if (event->source() == this && (m_draggedItem || m_draggedGroup)) {
        event->setDropAction(Qt::IgnoreAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void CEbayItemGrid::dragMoveEvent(QDragMoveEvent* event) {
    // The view's own handling first: it scrolls while the pointer rests near an edge, towards
    // rows out of view. The drop effect is the grid's.
    QTableView::dragMoveEvent(event);
    if (OnDragOver(event->position().toPoint())) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void CEbayItemGrid::dragLeaveEvent(QDragLeaveEvent* event) {
    QTableView::dragLeaveEvent(event);
    OnDragLeave();
}

void CEbayItemGrid::dropEvent(QDropEvent* event) {
    // The base class is not called: its drop handling would work through the model, while here the
    // grid moves the rows and the list entries itself.
    if (OnDrop(event->position().toPoint())) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
}

// Tells whether a drop is allowed here and keeps the highlight in step. The cell it stores in
// m_lastDropCell is also what OnDrop takes as its target, with -1 standing for the root group.
bool CEbayItemGrid::OnDragOver(QPoint viewportPoint) {
    if (m_draggedItem == nullptr && m_draggedGroup == nullptr) return false;
    auto clearHighlight = [this] {
        const auto [row, column] = m_lastDropCell;
        if (m_model->IsValidRow(row)) {
            m_model->Cell(row, column).state &= ~GVIS_DROPHILITED;
            m_model->CellChanged(row, column);
        }
        m_lastDropCell = {-1, -1};
    };
    auto [row, column] = GetCellFromPt(viewportPoint);
    const RowObject none;
    const RowObject& target = m_model->IsValidRow(row) ? m_model->Object(row) : none;
    if (target.IsNull()) {
        clearHighlight();
        return true;  // the root group
    }
    // Items are no targets, and a group cannot be dropped on itself.
    if (target.group == nullptr || target.group == m_draggedGroup) return false;
    // No group moves into its own subtree, nor into a selected group's descendant.
    std::vector<CGroup*> groups;
    // OnDrop moves all selected groups, so each of them has to be checked, not only the one the
    // drag began with.
    if (m_draggedGroup) groups.push_back(m_draggedGroup);
    for (int r : GetSelectedRows())
        if (CGroup* g = GetRowGroup(r)) groups.push_back(g);
    for (CGroup* g : groups)
        if (g == target.group || g->Contains(target.group) || g->FindChild(target.group->GetName(), true) != nullptr)
            return false;
    if (column < 0 || column >= kColumnCount) {
        clearHighlight();
        return false;
    }
    // A group row is one cell: its highlight is column 0's.
    column = 0;
    // Pointer moves within the same row change nothing, which avoids a repaint for each of them.
    if (std::pair{row, column} != m_lastDropCell) {
        clearHighlight();
        m_lastDropCell = {row, column};
        m_model->Cell(row, column).state |= GVIS_DROPHILITED;
        m_model->CellChanged(row, column);
    }
    return true;
}

// Ends the drag state: highlight, target and dragged object. OnDrop calls it too, once its moves
// are done.
void CEbayItemGrid::OnDragLeave() {
    const auto [row, column] = m_lastDropCell;
    if (m_model->IsValidRow(row)) {
        m_model->Cell(row, column).state &= ~GVIS_DROPHILITED;
        m_model->CellChanged(row, column);
    }
    m_lastDropCell = {-1, -1};
    m_draggedItem = nullptr;
    m_draggedGroup = nullptr;
}

// Uses the target that OnDragOver last stored rather than the drop point. For each moved object
// the rows go first and the auction list follows.
bool CEbayItemGrid::OnDrop(QPoint viewportPoint) {
    (void)viewportPoint;
    if (m_auctionList == nullptr || (m_draggedItem == nullptr && m_draggedGroup == nullptr)) return false;
    const int dropRow = m_lastDropCell.first;
    CGroup* target = nullptr;
    if (!m_model->IsValidRow(dropRow) || m_model->Object(dropRow).IsNull())
        target = m_auctionList->GetRoot();
    else
        target = m_model->Object(dropRow).group;
    if (target == nullptr) return false;

    // The selection is turned into item numbers and group pointers before anything moves, because
    // MoveRowBlock changes the row numbers it is made of.
    std::vector<std::string> numbers;
    std::vector<CGroup*> groups;
    for (int r : GetSelectedRows()) {
        const RowObject& o = m_model->Object(r);
        if (o.group) groups.push_back(o.group);
        if (o.item) numbers.push_back(o.item->GetItemNumber());
    }
    const bool toRoot = target == m_auctionList->GetRoot();
    const std::string targetName = target->GetName();
    // Groups go first: if at least one is selected, the items selected beside them are not moved
    // on their own.
    if (!groups.empty()) {
        for (CGroup* g : groups) {
            // The target itself, or a group that holds it, cannot move into it and is passed over;
            // the others still move.
            if (g == target || g->Contains(target)) continue;
            const std::string name = g->GetName();
            const int source = FindGroupRow(name);
            if (source < 0) continue;
            // -1 sends the block to the end of the top level. For other targets the row is looked
            // up anew each time, since the previous move may have shifted it.
            MoveRowBlock(source, toRoot ? -1 : FindGroupRow(targetName));
            m_auctionList->MoveGroup(targetName, name);
        }
    } else {
        for (const std::string& number : numbers) {
            const int source = FindItemRow(number);
            if (source < 0) continue;
            MoveRowBlock(source, toRoot ? -1 : FindGroupRow(targetName));
            m_auctionList->MoveItem(targetName, number);
        }
    }
    OnDragLeave();
    return true;
}

// --- Mouse and keys --------------------------------------------------------------------------------

int CEbayItemGrid::HitButton(int row, int column, QPoint viewportPoint) const {
    // Returns the index of the button under the point within the cell's buttons, or -1 if there is
    // none. OnButtonClicked receives the same index.
    if (!m_model->IsValidRow(row)) return -1;
    const GridCell& cell = m_model->Cell(row, column);
    if (cell.cls != CellClass::Button) return -1;
    return CGridBtnCell::HitTest(GetCellRect(row, column), cell.buttons, viewportPoint);
}

void CEbayItemGrid::mousePressEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    const auto [row, column] = GetCellFromPt(p);
    // Forgets an earlier press, so a release cannot be matched with a button pressed before.
    m_pressRow = m_pressColumn = m_pressControl = -1;
    if (event->button() == Qt::LeftButton && m_model->IsValidRow(row)) {
        const GridRow& r = m_model->Row(row);
        if (r.merged && m_model->HasChildren(row)) {
            // The plus/minus box of a group row.
            const QRect cell = GetCellRect(row, COL_TREE);
            // The box is one indent wide and moves right with the level: a group of level 1 has it
            // at the cell's left edge, one of level 2 one indent further in.
            const int boxLeft = cell.left() + (r.level - 1) * kTreeIndent;
            if (p.x() >= boxLeft && p.x() < boxLeft + kTreeIndent) {
                // Returning before the base class handles the press keeps a click on the box from
                // selecting the row or starting an edit.
                SetGroupCollapsed(row, !r.collapsed);
                return;
            }
        }
        const int control = HitButton(row, column, p);
        if (control >= 0) {
            m_pressRow = row;
            m_pressColumn = column;
            m_pressControl = control;
            GridButton& b = m_model->Cell(row, column).buttons[static_cast<size_t>(control)];
            // Only active push buttons are drawn pushed; check boxes change at the release.
            if ((b.state & DFCS_BUTTONPUSH) != 0 && (b.state & DFCS_INACTIVE) == 0) {
                b.state |= DFCS_PUSHED;
                m_model->CellChanged(row, column);
            }
        }
    }
    QTableView::mousePressEvent(event);
}

void CEbayItemGrid::mouseReleaseEvent(QMouseEvent* event) {
    QTableView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton) return;
    const QPoint p = event->position().toPoint();
    const auto [row, column] = GetCellFromPt(p);
    // The press is copied and then cleared, so it is used up whichever way this method returns.
    const int pressRow = m_pressRow, pressColumn = m_pressColumn, pressControl = m_pressControl;
    m_pressRow = m_pressColumn = m_pressControl = -1;
    // The pressed cell is put back to normal even if the pointer was released somewhere else.
    if (m_model->IsValidRow(pressRow)) {
        for (GridButton& b : m_model->Cell(pressRow, pressColumn).buttons) b.state &= ~DFCS_PUSHED;
        m_model->CellChanged(pressRow, pressColumn);
    }
    if (!m_model->IsValidRow(row)) return;
    const int control = HitButton(row, column, p);
    // A click counts only if press and release hit the same control, so sliding off a button
    // before letting go cancels it.
    if (control >= 0 && row == pressRow && column == pressColumn && control == pressControl) {
        GridCell& cell = m_model->Cell(row, column);
        GridButton& b = cell.buttons[static_cast<size_t>(control)];
        // A check box toggles before the grid's own handling, unless inactive.
        if ((b.state & DFCS_BUTTONPUSH) == 0 && (b.state & DFCS_INACTIVE) == 0) b.state ^= DFCS_CHECKED;
        // OnButtonClicked reads the check state from the cell, so the toggle above has to come
        // first.
        OnButtonClicked(row, column, control, (event->modifiers() & Qt::ShiftModifier) != 0);
        return;
    }
    if (column == COL_ITEM && GetRowItem(row) != nullptr) {
        const GridCell& cell = m_model->Cell(row, column);
        const QRect badge = CGridMessageURLCell::BadgeRect(GetCellRect(row, column), cell.image);
        CEbayItemThread* item = GetRowItem(row);
        if (IsOverMessageBadge(row, column, p)) {
            if (item->GetMessageLog().GetCount() > 0 && m_showMessageLog) {
                m_showMessageLog(*item, viewport()->mapToGlobal(badge.center()));
                // The messages count as read only once they have been handed over to be shown.
                item->GetMessageLog().MarkRead();
            }
            // A click on the badge ends here, so it does not open the link as well.
            return;
        }
        // The link: the item number's text.
        if (IsOverLink(row, column, p)) {
            if (m_openLink)
                m_openLink(cell.url);
            else
                CGridURLCell2::OpenLink(cell.url);
        }
    }
}

void CEbayItemGrid::OnButtonClicked(int row, int column, int control, bool shiftHeld) {
    if (!m_model->IsValidRow(row)) return;
    GridCell& cell = m_model->Cell(row, column);
    if (cell.cls != CellClass::Button || control < 0 || control >= static_cast<int>(cell.buttons.size())) return;
    // Focus and selection are set even for an inactive control. The messages posted below carry no
    // row, so the clicked row must be the current one before they go out.
    SetFocusCell(row, column);
    SelectRow(row);
    // An inactive control (a greyed snipe box, a greyed button) ignores the click.
    if ((cell.buttons[static_cast<size_t>(control)].state & DFCS_INACTIVE) != 0) return;
    if (column == COL_SNIPE) {
        CEbayItemThread* item = GetRowItem(row);
        if (item == nullptr || control != 0) return;
        // The box was already toggled at the release, so its state is the new setting.
        item->SetSnipeEnabled((cell.buttons[0].state & DFCS_CHECKED) != 0);  // wakes the worker
        if (m_auctionList) m_auctionList->SetModified(true);
        RewriteItemRow(item);
    } else if (column == COL_ACTION) {
        switch (control) {
            case 0:
                // The bid buttons go back to their normal look before the message is posted.
                if (shiftHeld) SetShiftState(false);
                PostToOwner(UWM_BID_NOW, shiftHeld ? 0x8000 : 0);
                break;
            case 1: PostToOwner(UWM_REFRESH_ITEM, 0); break;
            case 2: PostToOwner(UWM_BUY_IT_NOW, 0); break;
            default: break;
        }
    }
}

// Changes only the look and tooltip of the first action button in each row. Which bid is placed
// depends on the modifiers of the click itself, not on this state.
void CEbayItemGrid::SetShiftState(bool down) {
    m_shiftDown = down;
    for (int r = 1; r < GetRowCount(); ++r) {
        GridCell& cell = m_model->Cell(r, COL_ACTION);
        if (cell.cls != CellClass::Button || cell.buttons.empty()) continue;
        GridButton& bid = cell.buttons[0];
        bid.image = down ? kImageBidMax : kImageBid;
        bid.tooltip = down ? "Place Maximum Bid!" : "Place Incremental Bid (SHIFT to place Max. Bid)";
        m_model->CellChanged(r, COL_ACTION);
    }
}

void CEbayItemGrid::OnRefreshKey(bool leftShiftAndLeftControl) {
    PostToOwner(leftShiftAndLeftControl ? UWM_RESET_REFRESH_ITEM : UWM_REFRESH_ITEM, 0);
}

void CEbayItemGrid::keyPressEvent(QKeyEvent* event) {
    // Which hand's Shift and Control are down (keysyms; an unknown key counts as the left one).
    const uint32_t keysym = event->nativeVirtualKey();
    // Left and right Shift share one Qt key, so only the native keysym tells them apart.
    if (event->key() == Qt::Key_Shift) m_leftShiftDown = keysym == 0 || keysym == kKeysymShiftL;
    if (event->key() == Qt::Key_Control) m_leftControlDown = keysym == 0 || keysym == kKeysymControlL;
    switch (event->key()) {
        case Qt::Key_Delete: PostToOwner(UWM_REMOVE_ITEM, 0); return;
        case Qt::Key_F5: {
            const Qt::KeyboardModifiers mods = event->modifiers();
            // The event's modifiers are checked as well as the stored flags, because a key
            // released while another window had the focus would leave its flag set.
            OnRefreshKey((mods & Qt::ShiftModifier) && (mods & Qt::ControlModifier) && m_leftShiftDown &&
                         m_leftControlDown);
            return;
        }
        case Qt::Key_Shift:
            // Auto-repeat and a second Shift key would only rewrite all the bid buttons again.
            if (!event->isAutoRepeat() && !m_shiftDown) SetShiftState(true);
            return;
        default: QTableView::keyPressEvent(event);
    }
}

void CEbayItemGrid::keyReleaseEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Shift) {
        if (!event->isAutoRepeat()) {
            SetShiftState(false);
            m_leftShiftDown = false;
        }
        return;
    }
    if (event->key() == Qt::Key_Control && !event->isAutoRepeat()) m_leftControlDown = false;
    QTableView::keyReleaseEvent(event);
}

void CEbayItemGrid::mouseDoubleClickEvent(QMouseEvent* event) {
    const auto [row, column] = GetCellFromPt(event->position().toPoint());
    // The second press of a fast double click arrives here and not in mousePressEvent, so no press
    // is recorded and the release after it triggers nothing: a check box toggles once.
    if (m_model->IsValidRow(row) && m_model->Cell(row, column).cls == CellClass::Button) return;
    QTableView::mouseDoubleClickEvent(event);
}

bool CEbayItemGrid::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    // A group row is one cell: every edit of it is an edit of its name in column 0.
    if (index.isValid() && index.column() != COL_TREE && m_model->Row(GridModel::KitRow(index)).merged)
        return edit(m_model->index(index.row(), COL_TREE), trigger, event);
    // AllEditTriggers is what Qt passes when code opens an editor, so there is no key or click to
    // derive a caret position from.
    if (trigger == QAbstractItemView::AllEditTriggers || trigger == QAbstractItemView::NoEditTriggers)
        return QTableView::edit(index, trigger, event);
    // A click, Enter or Backspace puts the caret after the text (Backspace then takes its last
    // character); any other key selects the text, which the key then replaces; Space only
    // selects it. The arrow keys end every edit but one begun with the mouse.
    const bool byMouse =
        trigger == QAbstractItemView::DoubleClicked || trigger == QAbstractItemView::SelectedClicked ||
        (event && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease ||
                   event->type() == QEvent::MouseButtonDblClick));
    bool caretAtEnd = trigger != QAbstractItemView::AnyKeyPressed;
    if (event && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Backspace || key == Qt::Key_Return || key == Qt::Key_Enter) caretAtEnd = true;
        if (key == Qt::Key_Space && trigger == QAbstractItemView::AnyKeyPressed) {
            // The editor is opened without the key event. Passed on, the space would replace the
            // selected text.
            m_delegate->SetEditStart(false, false);
            const bool opened = QTableView::edit(index, QAbstractItemView::AllEditTriggers, nullptr);
            if (opened && index.isValid()) emit CellEditStarted(GridModel::KitRow(index), index.column());
            return opened;
        }
    }
    // The delegate must know this before the base call, which creates the editor.
    m_delegate->SetEditStart(byMouse, caretAtEnd);
    const bool started = QTableView::edit(index, trigger, event);
    // The view calls edit for many clicks and keys that open nothing, so the signal depends on the
    // result.
    if (started && index.isValid()) emit CellEditStarted(GridModel::KitRow(index), index.column());
    return started;
}

// --- Edits ---------------------------------------------------------------------------------------

std::string CEbayItemGrid::RefusalOf(int column, const std::string& text) const {
    // RefusalOf returns an empty string for acceptable input, and otherwise markup that starts
    // with this heading.
    static const std::string kHead = "<font color=red>INVALID INPUT</font><br><hr><br>";
    if (column == COL_MAX_QTY) {
        long long value = 0;
        for (char c : text) {
            if (c < '0' || c > '9') return kHead + "Maximum Quantity must be a whole number.";
            value = value * 10 + (c - '0');
            // Checking after each digit stops long input before the 64-bit value can overflow.
            // 2147483647 passes and 2147483648 is refused; an empty text passes as well.
            if (value > INT32_MAX) return kHead + "Maximum Quantity is too large.";
        }
        return {};
    }
    // An empty maximum bid is allowed, and the remaining columns are not checked.
    if (column != COL_MAX_BID || text.empty()) return {};
    const PriceNumberFormat* format = GetPriceNumberFormat(GetLocationLanguage());
    const char decimal = format && !format->decimalSeparator.empty() ? format->decimalSeparator[0] : '.';
    // A zero character means that the language has no thousands separator.
    const char thousands = format && !format->thousandsSeparator.empty() ? format->thousandsSeparator[0] : '\0';
    bool ok = true;
    int decimals = 0;
    bool afterDecimal = false;
    for (size_t i = 0; i < text.size() && ok; ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') continue;
        if (c == decimal) {
            if (++decimals > 1) ok = false;
            // After the decimal separator no thousands separator is accepted.
            afterDecimal = true;
        } else if (c == thousands && thousands != '\0' && !afterDecimal && i > 0) {
            // Exactly three digits, then the end, another separator or the decimal separator.
            size_t j = i + 1;
            while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
            // With a comma for thousands and a point for decimals, 1,234.50 passes while 1,23 is
            // refused. Separators may also be left out, as in 1234.50.
            if (j - i - 1 != 3) ok = false;
        } else {
            ok = false;
        }
    }
    if (ok) return {};
    // The sample amount of 1234.56 is large enough to show both separators.
    return kHead + "Maximum Bid must be written as the site writes prices, for example " +
           FormatLocalePriceCents(123456) + ".";
}

bool CEbayItemGrid::EndOpenEdit() { return m_delegate->EndOpenEdit(); }

// Takes over the result of an edit. A cancelled edit changes nothing, and a refused one leaves the
// old text in the cell; m_endEdit is told only of values that were taken.
void CEbayItemGrid::EndCellEdit(int row, int column, const std::string& text, bool accepted) {
    if (!accepted || !m_model->IsValidRow(row) || column < 0 || column >= kColumnCount) return;
    GridCell& cell = m_model->Cell(row, column);
    if (column == COL_TREE) {
        CGroup* group = GetRowGroup(row);
        if (group == nullptr) return;
        bool duplicate = false;
        const bool valid = CGroupTreeCell::ValidateEdit(*this, group, text, &duplicate);
        if (!valid && duplicate) {
            if (m_messageBox)
                m_messageBox(QStringLiteral("Group with this name already exists!"));
            else
                QMessageBox::warning(this, QString(), QStringLiteral("Group with this name already exists!"));
        }
        if (valid) cell.text = text;
        // The group takes the cell's text (the new name, or the old one after a refusal).
        if (!group->SetName(cell.text)) cell.text = group->GetName();
        m_model->CellChanged(row, column);
        if (valid && m_endEdit) m_endEdit(row, column);
        return;
    }
    const std::string refusal = RefusalOf(column, text);
    if (!refusal.empty()) {
        if (m_invalidInput) {
            m_invalidInput(row, column, refusal);
        } else {
            const QRect rect = GetCellRect(row, column);
            QToolTip::showText(viewport()->mapToGlobal(rect.center()),
                               QString::fromStdString(refusal).replace(QStringLiteral("<hr>"), QStringLiteral("")),
                               this);
        }
        // The cell still holds its old text, so this repaint brings the former value back on
        // screen.
        m_model->CellChanged(row, column);
        return;
    }
    cell.text = text;
    m_model->CellChanged(row, column);
    if (m_endEdit) m_endEdit(row, column);
}

// --- Tooltips and the thumbnail tip ----------------------------------------------------------------

bool CEbayItemGrid::viewportEvent(QEvent* event) {
    // The pointer left the cells: for another window, or for the header or a scroll bar, which
    // are the grid's own children (so the grid itself is not left).
    if (event->type() == QEvent::Leave) HideThumbnailTip();
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const auto [row, column] = GetCellFromPt(help->pos());
        QString tip;
        if (m_model->IsValidRow(row)) {
            const GridCell& cell = m_model->Cell(row, column);
            // A button's own tooltip goes before the badge text.
            const int control = HitButton(row, column, help->pos());
            if (control >= 0) {
                tip = ToQString(cell.buttons[static_cast<size_t>(control)].tooltip);
            } else if (column == COL_ITEM && cell.image >= kImageMessages && cell.image < kImageMessages + 10) {
                const QRect badge = CGridMessageURLCell::BadgeRect(GetCellRect(row, column), cell.image);
                if (CEbayItemThread* item = GetRowItem(row); item && badge.contains(help->pos()))
                    tip = CGridMessageURLCell::BadgeTooltip(item->GetMessageLog().GetCount(),
                                                            item->GetMessageLog().GetUnreadCount());
            }
        }
        // An empty tip also takes away the one left over from the previous cell.
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, viewport());
        // The event ends here, so the base view shows no tooltip of its own.
        return true;
    }
    return QTableView::viewportEvent(event);
}

bool CEbayItemGrid::IsOverLink(int row, int column, QPoint viewportPoint) const {
    if (column != COL_ITEM || GetRowItem(row) == nullptr) return false;
    const GridCell& cell = m_model->Cell(row, column);
    const QRect rect = GetCellRect(row, column);
    // The link is only as large as its text, so it must be measured with the font it is drawn in,
    // bold included.
    QFont f = font();
    if (cell.bold) f.setBold(true);
    return CGridURLCell2::IsOverLink(rect, cell.image, ToQString(cell.text), f, cell.format, cell.url, viewportPoint);
}

bool CEbayItemGrid::IsOverMessageBadge(int row, int column, QPoint viewportPoint) const {
    if (column != COL_ITEM || GetRowItem(row) == nullptr) return false;
    const int image = m_model->Cell(row, column).image;
    // Covers the ten count images and the blinking unread one, so the badge stays clickable
    // through the whole animation.
    const bool messageBadge = (image >= kImageMessages && image < kImageMessages + 10) || image == kImageUnread;
    return messageBadge && CGridMessageURLCell::BadgeRect(GetCellRect(row, column), image).contains(viewportPoint);
}

void CEbayItemGrid::UpdateCursor(QPoint viewportPoint) {
    const auto [row, column] = GetCellFromPt(viewportPoint);
    const bool hand = m_model->IsValidRow(row) &&
                      (IsOverLink(row, column, viewportPoint) || IsOverMessageBadge(row, column, viewportPoint));
    if (hand)
        viewport()->setCursor(Qt::PointingHandCursor);
    else
        viewport()->unsetCursor();
}

void CEbayItemGrid::mouseMoveEvent(QMouseEvent* event) {
    QTableView::mouseMoveEvent(event);
    // While a button is held (a selection, a drag) the cursor stays as it is.
    if (event->buttons() == Qt::NoButton) UpdateCursor(event->position().toPoint());
    const auto [row, column] = GetCellFromPt(event->position().toPoint());
    if ((column == COL_THUMB || column == COL_NAME) && GetRowItem(row) != nullptr) {
        // The tip appears only while the pointer just hovers: not during a selection, a drag or an
        // edit.
        if (event->buttons() == Qt::NoButton && state() == QAbstractItemView::NoState &&
            !m_model->Cell(row, column).editing)
            ShowThumbnailTip(row, column);
        return;
    }
    HideThumbnailTip();
}

void CEbayItemGrid::scrollContentsBy(int dx, int dy) {
    // The cell the tip stands beside moves away from under it.
    HideThumbnailTip();
    QTableView::scrollContentsBy(dx, dy);
}

// The row must hold an item, since its pointer is used unchecked; mouseMoveEvent makes sure of
// that.
void CEbayItemGrid::ShowThumbnailTip(int row, int column) {
    if (m_thumbnailTip == nullptr) return;
    const QRect rect = GetCellRect(row, column);
    const QPoint anchor = viewport()->mapToGlobal(column == COL_THUMB ? rect.topRight() : rect.topLeft());
    // The anchor identifies the cell, so moving the pointer within it does not build the tip
    // again.
    if (anchor == m_tipPoint) return;
    m_tipPoint = anchor;
    // The tip shows the thumbnail by its handle, as the notices' markup does.
    const uint32_t handle = GetRowItem(row)->GetThumbnailBitmapHandle();
    // Without a thumbnail a tip from the previous cell must go, as it would show the wrong
    // picture.
    if (handle == 0) {
        m_thumbnailTip->hide();
        return;
    }
    m_thumbnailView->SetMarkup(QString::asprintf("<bmp handle=0x%x>", handle));
    // The size has to follow the new picture before the width is used below: with an anchor at x
    // 500 and a tip 120 wide, the name column puts it at 380.
    m_thumbnailTip->adjustSize();
    // Column 3: the tip to the right of the anchor; column 4: to its left.
    QPoint at = anchor;
    if (column == COL_NAME) at.rx() -= m_thumbnailTip->width();
    m_thumbnailTip->move(at);
    m_thumbnailTip->show();
}

void CEbayItemGrid::HideThumbnailTip() {
    if (m_thumbnailTip) m_thumbnailTip->hide();
    // Resetting the anchor lets the same cell show its tip again when the pointer returns.
    m_tipPoint = QPoint(0, 0);
}
