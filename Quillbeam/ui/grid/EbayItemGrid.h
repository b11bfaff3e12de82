// CEbayItemGrid: the auction grid of the main window (control IDC_ITEM_GRID). It shows the auction
// list as a tree: one row per group and one per auction, in tree order, with 17 columns.
//
// Rows follow the group tree through the tree's callback (GridTreeCallback): the main window
// installs it on the auction list with the grid as context before the data file is loaded, so a
// load builds the rows. A row is rewritten from its auction's snapshot (one copy taken under the
// auction's lock) whenever a worker posts UWM_GRID_ITEM_CHANGED with the auction's id, or the
// main window asks. Two 200-millisecond timers count down the time left, blink the attention
// frames, start and stop the countdown, switch sniping off in a group at its allowed wins, remove
// stopped auctions, and animate the status icons.
//
// What the user asks for reaches the main window as posted messages (UWM_BID_NOW,
// UWM_REFRESH_ITEM, ...) through its IEngineOwner (SetOwner: the main dialog's message bridge).
// The end of a cell edit reaches it through the end-edit handler (SetEndEditHandler), which
// reads the cell's new text with GetItemText.
//
// Rows are numbered as the grid kit numbered them: row 0 is the header, rows 1 to
// GetRowCount() - 1 the body. A row's object is its column-1 data: a group (GetRowGroup) or an
// auction (GetRowItem); a row without one is skipped by every walk.
//
// GUI thread only. The grid owns no auction, group or list.
#pragma once

#include <QBasicTimer>
#include <QPoint>
#include <QRect>
#include <QTableView>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Quillbeam/engine/list/Group.h"
#include "Quillbeam/ui/grid/GridModel.h"

class CAuctionList;
class CEbayItemThread;
class CEngineOwnerBridge;
class IEngineOwner;
namespace platform::widgets {
class MarkupView;
}
struct EbayItemSnapshot;

namespace qbgrid {
class GridCellDelegate;
}

class CEbayItemGrid : public QTableView {
    Q_OBJECT
public:
    // The columns, in their fixed order.
    enum Column : int {
        COL_TREE = 0,
        COL_SNIPE = 1,
        COL_ITEM = 2,
        COL_THUMB = 3,
        COL_NAME = 4,
        COL_TIME_LEFT = 5,
        COL_ACTION = 6,
        COL_BIDS = 7,
        COL_CURRENT_BID = 8,
        COL_QTY = 9,
        COL_MAX_BID = 10,
        COL_MAX_QTY = 11,
        COL_SHIPPING = 12,
        COL_TOTAL = 13,
        COL_HIGH_BIDDER = 14,
        COL_SELLER = 15,
        COL_COMMENTS = 16,
    };
    static constexpr int kColumnCount = qbgrid::kColumnCount;
    static constexpr int kHeaderHeight = 20;
    static constexpr int kTreeIndent = 16;  // pixels per tree level
    // Timer ids of the grid window.
    static constexpr uint32_t GRID_TIMER_TICK = 0x8001;
    static constexpr uint32_t GRID_TIMER_ICONS = 0x8005;
    static constexpr int kTimerPeriodMs = 200;
    // Images of the grid's image list (a strip of 32 pictures, 12 by 12 pixels).
    static constexpr int kImageCheckHeader = 0;
    static constexpr int kImageBid = 1;
    static constexpr int kImageRefresh = 7;
    static constexpr int kImageMessages = 13;  // 13..22: 1..10 messages
    static constexpr int kImageBidMax = 23;
    static constexpr int kImageThumbnail = 24;
    static constexpr int kImageUnread = 30;
    static constexpr int kImageBuyNow = 31;
    // The end-label-edit notification code of the grid kit.
    static constexpr int GVN_ENDLABELEDIT = -106;

    explicit CEbayItemGrid(QWidget* parent = nullptr);
    ~CEbayItemGrid() override;

    // --- Set-up by the main window, in this order -------------------------------------------

    // The thumbnail tip (a picture window owned by the grid): shown while the pointer rests on a
    // thumbnail or title cell, hidden when the pointer leaves the cell, the grid scrolls or its
    // context menu opens.
    void CreateThumbnailTip();
    // Row count 0, 17 columns, one fixed row; list mode, header sorting on, several rows
    // selectable, drag and drop on; the header texts and the initial widths; the header of
    // column 1 shows image 0; header height 20. (Done by the constructor too; calling it again
    // empties the grid.)
    void SetupColumns();
    // The widths stored in `ColumnsWidths` replace all widths when it holds exactly 17.
    void ApplyColumnsWidthsSetting();
    // The auction list (not owned).
    void SetAuctionList(CAuctionList* list) { m_auctionList = list; }
    CAuctionList* GetAuctionList() const { return m_auctionList; }
    // The tree in column 0 (tree lines, no tree images, CGroupTreeCell in every column-0 cell).
    void SetupTree();
    // The auction list the group tree cell renames groups in (after the data file is loaded).
    void SetTreeUserData(CAuctionList* list) { m_treeUserData = list; }
    CAuctionList* GetTreeUserData() const { return m_treeUserData; }
    // The default border sides of every cell: 10 (right, bottom) or 8 (bottom only).
    void SetDefaultBorderSides(int sides);
    // 10 when `ShowSeparators` is nonzero, else 8.
    void ApplyShowSeparatorsSetting();
    // Columns 0 and 1 shown; every column from 2 on shown or hidden by `ColumnsShown` (a flag
    // per column; entries past the last column are ignored).
    void ApplyColumnsShownSetting();
    // Starts GRID_TIMER_ICONS, then GRID_TIMER_TICK, each only when not running.
    void StartTimers();
    void StopTimers();
    bool AreTimersRunning() const { return m_tickTimer.isActive() && m_iconTimer.isActive(); }

    // Where the grid posts what the user asks for (the main dialog's owner bridge).
    void SetOwner(IEngineOwner* owner) { m_owner = owner; }
    // Installs OnGridItemChanged and OnGridShippingChanged as the bridge's grid handlers.
    void InstallBridgeHandlers(CEngineOwnerBridge& bridge);
    // Called after an edit of a cell ended with its new text stored (row, column); the main
    // window stores the value in the record (the kit's WM_NOTIFY with GVN_ENDLABELEDIT).
    using EndEditHandler = std::function<void(int row, int column)>;
    void SetEndEditHandler(EndEditHandler handler) { m_endEdit = std::move(handler); }
    // Shows "Group with this name already exists!" (default: a message box with an OK button).
    void SetMessageBoxHandler(std::function<void(const QString&)> handler) { m_messageBox = std::move(handler); }
    // Shows a refused input at a cell (row, column, markup); default: a tooltip at the cell.
    void SetInvalidInputHandler(std::function<void(int, int, const std::string&)> handler) {
        m_invalidInput = std::move(handler);
    }
    // Shows an auction's message log at a screen point (the main window's balloon,
    // CQuillbeamBalloon::ShowLogEntry); the grid marks the log read afterwards.
    void SetShowMessageLogHandler(std::function<void(CEbayItemThread&, QPoint)> handler) {
        m_showMessageLog = std::move(handler);
    }
    // Opens a link target (default: CGridURLCell2::OpenLink, http and https only).
    void SetLinkOpener(std::function<void(const std::string&)> opener) { m_openLink = std::move(opener); }
    // Whether the main window is visible (GetCellScreenCenter answers (0,0) while it is not);
    // by default the grid's own top-level window.
    void SetMainWindowVisibleQuery(std::function<bool()> query) { m_mainVisible = std::move(query); }

    // --- Columns ------------------------------------------------------------------------------

    int GetColumnWidth(int column) const;
    void SetColumnWidth(int column, int width);
    // Hidden columns keep their width for when they are shown again.
    void SetColumnShown(int column, bool shown);
    bool IsColumnShown(int column) const;
    // The 17 widths (a hidden column's kept width), as `ColumnsWidths` stores them.
    std::vector<int32_t> GetColumnWidths() const;
    // Writes GetColumnWidths into `ColumnsWidths` (17 little-endian 32-bit integers).
    void SaveColumnsWidthsSetting() const;
    // The last column of non-zero width widens to fill the client width.
    void ExpandLastColumn();

    // --- Rows and cells -----------------------------------------------------------------------

    int GetRowCount() const { return m_model->GetRowCount(); }
    int GetColumnCount() const { return kColumnCount; }
    // The row's object, or null (the header and rows without data).
    CEbayItemThread* GetRowItem(int row) const;
    CGroup* GetRowGroup(int row) const;
    // The first row whose column-0 text is `name` exactly, or -1 (the header never matches).
    int FindGroupRow(std::string_view name) const;
    // The first row whose column-2 text is `itemNumber`, or -1 (the header never matches).
    int FindItemRow(std::string_view itemNumber) const;
    // The row of the auction / group, or -1.
    int FindRowOf(const CEbayItemThread* item) const;
    int FindRowOf(const CGroup* group) const;
    std::string GetItemText(int row, int column) const;
    void SetItemText(int row, int column, std::string_view text);
    int GetRowLevel(int row) const { return m_model->GetLevel(row); }
    bool IsRowHidden(int row) const;
    // Collapses or expands a group row (its subtree's rows hide or show).
    void SetGroupCollapsed(int row, bool collapsed);
    bool IsGroupCollapsed(int row) const;
    qbgrid::GridModel& Model() { return *m_model; }
    const qbgrid::GridModel& Model() const { return *m_model; }
    const qbgrid::GridCell& Cell(int row, int column) const { return m_model->Cell(row, column); }

    // The cell's rectangle in grid viewport coordinates (empty when hidden or out of range).
    QRect GetCellRect(int row, int column) const;
    // The whole row's rectangle, all columns (a group row draws as one cell across it).
    QRect GetRowRect(int row) const;
    // The cell under a viewport point: (row, column), row 0 for the header (in header
    // coordinates: y < 0 counts as the header), (-1, -1) for none.
    std::pair<int, int> GetCellFromPt(QPoint viewportPoint) const;
    // When the main window is visible: scrolls the cell into view and returns its centre in
    // screen coordinates; otherwise (0,0).
    QPoint GetCellScreenCenter(int row, int column);

    // --- Selection ---------------------------------------------------------------------------

    // The focus cell's row, or -1.
    int GetFocusRow() const;
    void SetFocusCell(int row, int column);
    // Rows whose column-1 cell is selected, in row order.
    std::vector<int> GetSelectedRows() const;
    bool IsRowSelected(int row) const;
    // Number of selected cells (a whole row counts 17).
    int GetSelectedCount() const;
    // Clears the selection and selects the whole row (columns 0 to 16).
    void SelectRow(int row);
    void SelectRows(const std::vector<int>& rows);
    void ClearGridSelection();

    // --- Show switches -------------------------------------------------------------------------

    void SetShowWinning(bool show) { m_showWinning = show; }
    void SetShowLosing(bool show) { m_showLosing = show; }
    void SetShowNeutral(bool show) { m_showNeutral = show; }
    void SetShowCompleted(bool show) { m_showCompleted = show; }
    void SetShowInactive(bool show) { m_showInactive = show; }
    bool GetShowWinning() const { return m_showWinning; }
    bool GetShowLosing() const { return m_showLosing; }
    bool GetShowNeutral() const { return m_showNeutral; }
    bool GetShowCompleted() const { return m_showCompleted; }
    bool GetShowInactive() const { return m_showInactive; }
    // Hides every auction row that the five switches filter out; shows the others when their
    // group is expanded.
    void ApplyShowFilters();

    // --- Rows from the tree ---------------------------------------------------------------------

    // A new row as the first child of the group `groupName` (row 1, level 1 when it has no row).
    int InsertTreeRow(std::string_view groupName);
    int InsertGroupRow(std::string_view parentName, CGroup* group);
    int InsertItemRow(std::string_view groupName, CEbayItemThread* item);

    // UWM_GRID_ITEM_CHANGED: lParam the auction's id, or 0 for every row. Returns 0.
    intptr_t OnGridItemChanged(uintptr_t wParam, intptr_t lParam);
    // UWM_GRID_SHIPPING_CHANGED: lParam the auction's id, or 0 for every auction row. Returns 0.
    intptr_t OnGridShippingChanged(uintptr_t wParam, intptr_t lParam);
    // The same for the GUI thread's own callers, by object: rewrites the auction's row / recolours
    // the group's row; null rewrites every row.
    void RewriteItemRow(CEbayItemThread* item);
    void RewriteGroupRow(CGroup* group);
    void RewriteAllRows();
    // Queues the recolouring of a group's row (the group dialog's OK), found by the group's
    // address when it is handled; a group gone by then is skipped.
    void PostGroupChanged(const CGroup* group);

    // Moves row `source` with its subtree to become the last child of row `target` (-1: the
    // root, the rows go to the end). The list is not moved here.
    void MoveRowBlock(int source, int target);

    // --- Timers -----------------------------------------------------------------------------

    void OnTimer(int timerId);
    // The main tick: stopped auctions go, widths, time left, countdown, attention frames,
    // groups at their allowed wins.
    void OnTickTimer();
    void AnimateStatusIcons();
    uint32_t GetTickCount() const { return m_tickCount; }
    int GetAnimationFrame() const { return m_frame; }
    bool GetCountdownState() const { return m_countdown; }

    // --- Input -----------------------------------------------------------------------------

    // A click on the header cell of `column` (sorts, within each group).
    void OnFixedRowClick(int column);
    int GetSortColumn() const { return m_sortColumn; }
    bool GetSortAscending() const { return m_sortAscending; }
    // The button cell's control under a viewport point (-1 none).
    int HitButton(int row, int column, QPoint viewportPoint) const;
    // What a left-button release on (row, column) over control `control` does.
    void OnButtonClicked(int row, int column, int control, bool shiftHeld);
    // Shift pressed / released: every bid button's image and tooltip.
    void SetShiftState(bool down);
    // F5 with left Shift and left Control: UWM_RESET_REFRESH_ITEM, else UWM_REFRESH_ITEM.
    void OnRefreshKey(bool leftShiftAndLeftControl);

    // The end of an in-place edit with its final text: a group row's name is validated (another
    // group's name is refused with a message box) and given to the group; a Max Bid in the other
    // number convention than the Location's, or a Max QTY that overflows, is refused with
    // "INVALID INPUT"; otherwise the text is stored and the end-edit handler runs.
    void EndCellEdit(int row, int column, const std::string& text, bool accepted);
    // Ends an in-place edit under way as leaving its cell does (the typed text goes through
    // EndCellEdit); returns whether one was under way. The main window's end calls it before the
    // list is saved.
    bool EndOpenEdit();

    // --- Drag and drop -----------------------------------------------------------------------

    // Starts a drag of the focus row's object (OnBeginDrag without the drag loop): true when an
    // object is dragged.
    bool BeginDragOfFocusRow();
    CEbayItemThread* GetDraggedItem() const { return m_draggedItem; }
    CGroup* GetDraggedGroup() const { return m_draggedGroup; }
    // The drop effect at a viewport point: true when a drop there would move.
    bool OnDragOver(QPoint viewportPoint);
    void OnDragLeave();
    // Drops at the last drop target; true on success.
    bool OnDrop(QPoint viewportPoint);
    // Ends the grid's own drag, if one runs, as if cancelled with Escape: nothing is dropped, and
    // its loop returns once control is back in it.
    void CancelDrag();

    // --- Thumbnail tip ---------------------------------------------------------------------

    QWidget* GetThumbnailTip() const;

    // Reads the settings the grid uses on every tick again (CountdownSeconds).
    static QColor ColorRefToQColor(uint32_t colorRef);

signals:
    // An in-place edit began (the main window may want to know; nothing depends on it).
    void CellEditStarted(int row, int column);

protected:
    void timerEvent(QTimerEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    friend class qbgrid::GridCellDelegate;
    friend class CGroupTreeCell;
    friend class CGroupSettings;
    friend void GridTreeCallback(CTreeNode*, const TreeNodeObject&, void*, TreeNodeEvent);

    // Rewrites an item row from a snapshot (GUI thread; the snapshot is taken once per row).
    void WriteItemRow(int row, CEbayItemThread& item, const EbayItemSnapshot& s);
    // The item page's address with "%[ITEM]" for the number: read from the site values once per
    // turn of the event loop (rows rewritten in one turn share it; each read takes the site
    // values' lock, which the workers hold often while they bid).
    const std::string& ItemUrlTemplateOfThisTurn();
    // The shipping options and choice of the auction row `row` (which must hold an auction).
    void RefillShippingRow(int row);
    void WriteGroupRow(int row, CGroup& group);
    void InitItemCells(int row, CEbayItemThread& item);
    void DeleteRowsOf(const void* object);
    void UpdateRowVisibility(int row);
    void WidenTreeColumn(bool* widthsChanged);
    void PostToOwner(uint32_t message, uintptr_t wParam);
    static std::string StringPrintfCents(int64_t cents);
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    // Refuses a text for a cell (the Max Bid number convention, a Max QTY that overflows): the
    // markup of the refusal, or "" when the text is accepted.
    std::string RefusalOf(int column, const std::string& text) const;
    void ShowThumbnailTip(int row, int column);
    void HideThumbnailTip();
    // The item-number cell's link (its text as drawn, with a link target) and its message badge
    // under a viewport point; the hand cursor shows over either.
    bool IsOverLink(int row, int column, QPoint viewportPoint) const;
    bool IsOverMessageBadge(int row, int column, QPoint viewportPoint) const;
    void UpdateCursor(QPoint viewportPoint);

    std::unique_ptr<qbgrid::GridModel> m_model;
    qbgrid::GridCellDelegate* m_delegate = nullptr;  // owned by the view

    // Show switches.
    bool m_showWinning = true;
    bool m_showLosing = true;
    bool m_showNeutral = true;
    bool m_showCompleted = true;
    bool m_showInactive = true;

    CAuctionList* m_auctionList = nullptr;
    CAuctionList* m_treeUserData = nullptr;
    CEbayItemThread* m_draggedItem = nullptr;
    CGroup* m_draggedGroup = nullptr;
    int m_dragRow = -1;
    bool m_dragRunning = false;
    std::pair<int, int> m_lastDropCell{-1, -1};
    QBasicTimer m_iconTimer;
    QBasicTimer m_tickTimer;
    QWidget* m_thumbnailTip = nullptr;
    platform::widgets::MarkupView* m_thumbnailView = nullptr;  // the tip's "<bmp handle=0x...>"
    QPoint m_tipPoint;

    IEngineOwner* m_owner = nullptr;
    EndEditHandler m_endEdit;
    std::function<bool()> m_mainVisible;

    uint32_t m_tickCount = 0;
    int m_frame = 0;
    bool m_countdown = false;
    bool m_shiftDown = false;
    int m_sortColumn = -1;
    bool m_sortAscending = true;
    int m_pressRow = -1;
    int m_pressColumn = -1;
    int m_pressControl = -1;
    bool m_leftShiftDown = false;
    bool m_leftControlDown = false;
    std::string m_itemUrlTemplate;  // the item page's address, kept for one turn of the event loop
    bool m_itemUrlTemplateValid = false;
    std::function<void(const QString&)> m_messageBox;
    std::function<void(int, int, const std::string&)> m_invalidInput;
    std::function<void(CEbayItemThread&, QPoint)> m_showMessageLog;
    std::function<void(const std::string&)> m_openLink;
};

// The auction tree's callback with the grid as context: rows for groups and auctions added and
// removed (events 0 to 3); walks (4, 5) need nothing.
void GridTreeCallback(CTreeNode* node, const TreeNodeObject& object, void* context, TreeNodeEvent event);
// The move callback of CAuctionList::MoveItemsByState (context: CAuctionList::MoveByStateContext
// with the grid): moves each matching auction's row and list entry into the target group.
void MoveByStateCallback(CTreeNode* node, const TreeNodeObject& object, void* context, TreeNodeEvent event);
// Compares two time-left cells by their data (remaining seconds): -1, 0 or 1.
int CompareTimeLeft(const qbgrid::GridCell& a, const qbgrid::GridCell& b);
