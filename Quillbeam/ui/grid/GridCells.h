// The grid's cells: how each cell class draws, where its controls lie, and its in-place editor.
//
// - CGridBtnCell: a cell of controls drawn as buttons (the snipe check box, the bid, refresh and
//   Buy Now buttons); ButtonRects places them, so that drawing and clicking agree.
// - CGridURLCell2: a text cell whose link target opens in the browser; CGridMessageURLCell adds
//   the auction's message badge (the cell's image) with its tooltip and click.
// - CGridCellFilter with its editor CInPlaceEditFilter: an edit that accepts only text matching
//   the cell's pattern as a whole.
// - CGroupTreeCell: column 0, the tree with the group's name and its won/allowed count; renames a
//   group in place, refusing the name of another group.
// - GridCellDelegate: the Qt delegate that draws every cell by its class and opens the editors.
//
// GUI thread only.
#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStyledItemDelegate>
#include <string>
#include <string_view>
#include <vector>

#include "Quillbeam/ui/grid/GridModel.h"

class CEbayItemGrid;
class CGroup;

class CGridBtnCell {
public:
    // The rectangles of the cell's controls, in order. A check box of width 0 is centred; push
    // buttons stand side by side from the left, each its width wide.
    static std::vector<QRect> ButtonRects(const QRect& cell, const std::vector<qbgrid::GridButton>& buttons);
    // The control under `point`, or -1.
    static int HitTest(const QRect& cell, const std::vector<qbgrid::GridButton>& buttons, QPoint point);
};

class CGridURLCell2 {
public:
    // The 11 link prefixes, searched anywhere in the text (case-sensitive).
    static bool IsLink(std::string_view target);
    // The program of a browser command line, as the command of "http\shell\open\command" names it:
    // with quotes, upper-cased, the text between the first and the last quote (or up to the
    // first ".EXE" when they are 3 or fewer apart); without quotes the command as it is.
    static std::string BrowserFromCommand(std::string_view command);
    // The default web browser's program ("" when none is registered).
    static std::string GetDefaultBrowser();
    // Opens an http or https target in the browser; false for anything else.
    static bool OpenLink(const std::string& target);
    // Where a text cell drawn at `cell` puts its text: inside the margins, after the cell's image
    // (-1: none).
    static QRect TextArea(const QRect& cell, int image);
    // The pointer at `point` is over the link: its horizontal position lies within `text` as
    // drawn in `font` with the cell's format (right-aligned, centred or left; the vertical
    // position is not tested) and the target is a link.
    static bool IsOverLink(const QRect& cell, int image, const QString& text, const QFont& font, uint32_t format,
                           std::string_view target, QPoint point);
};

class CGridMessageURLCell {
public:
    // The badge tooltip: "%d Important Messages, %d New. Click to view."
    static QString BadgeTooltip(int count, int unread);
    // The badge's rectangle in a cell drawn at `cell` (empty when the cell shows no image).
    static QRect BadgeRect(const QRect& cell, int image);
};

class CGridCellFilter {
public:
    // The whole text matches the pattern (an empty pattern accepts everything).
    static bool Accepts(const std::string& pattern, const QString& text);
};

// The in-place editor of a filtered cell: refuses every change that would make the text stop
// matching the pattern; Escape puts the first text back, Enter and Tab end the edit (the focus
// goes back to the grid, which stays on the edited cell), arrow keys end it unless the edit began
// with a mouse click (Control with an arrow always ends it); it widens itself to its text, within
// the grid.
class CInPlaceEditFilter : public QLineEdit {
    Q_OBJECT
public:
    CInPlaceEditFilter(QWidget* parent, int row, int column, const QString& initialText, const std::string& filter,
                       bool startedByMouse);
    int GetRow() const { return m_row; }
    int GetColumn() const { return m_column; }
    // The key that ended the edit (0 until then).
    int GetLastKey() const { return m_lastKey; }
    const QString& GetInitialText() const { return m_initialText; }

    // Tab, Shift+Tab, Return and Enter: remembers the key and asks for the end of the edit
    // (true); any other key is left alone (false). The grid's delegate asks before its own key
    // handling, which would open the next cell on Tab.
    bool EndEditOnKey(const QKeyEvent& event);

signals:
    void EndRequested();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void FitToText();

    int m_row;
    int m_column;
    QString m_initialText;
    int m_lastKey = 0;
    bool m_arrowsEndEdit;
};

class CGroupTreeCell {
public:
    // The text a column-0 cell shows: a group with allowed wins other than -1 adds
    // "  (%d / %d allowed wins)" with its won auctions; otherwise the cell's own text.
    static QString DrawText(const CGroup* group, const std::string& cellText);
    // Whether an in-place edit may start on the row (only group rows).
    static bool CanEdit(const CEbayItemGrid& grid, int row);
    // Validates a new name for `group` (ValidateEdit): refused when the grid has no auction list
    // or another group has that name (then `duplicate` is set).
    static bool ValidateEdit(const CEbayItemGrid& grid, const CGroup* group, const std::string& text, bool* duplicate);
};

namespace qbgrid {

// A text that shows an amount ("US $12,500.00", "12.50 (R!)", "US $5.50 (United States)") fitted
// into `width` pixels of `metrics` without ever cutting a digit of the amount: first the text
// after the amount goes from its end when `tail` allows (TailCut), then the currency before the
// amount from its start ("…$12,500.00"); a mark after the amount stays whole. When not even "…"
// with the amount and its mark fits, only "…" is shown (or nothing), never a shortened number.
// A text without digits is cut at its end as any text.
QString FitAmountText(const QString& text, const QFontMetrics& metrics, int width, AmountText tail);

class GridCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit GridCellDelegate(CEbayItemGrid* grid);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;
    void destroyEditor(QWidget* editor, const QModelIndex& index) const override;
    bool eventFilter(QObject* object, QEvent* event) override;

    // How the next edit starts (set by the grid just before it opens an editor): by a mouse click
    // (arrow keys then move the caret), and whether the caret goes after the text (else the text
    // is selected).
    void SetEditStart(bool byMouse, bool caretAtEnd) {
        m_startedByMouse = byMouse;
        m_caretAtEnd = caretAtEnd;
    }
    // Ends the edit under way, if any, as leaving its cell does: its text is stored through
    // setModelData (with the checks of any end of an edit) unless the editor's validator refuses
    // it after its fix-up, and the editor closes. Returns whether an editor was open.
    bool EndOpenEdit();
    // The text a text cell shows in `width` pixels: cut at its end, or fitted as an amount.
    static QString ShownText(const GridCell& cell, const QFontMetrics& metrics, int width);
    // Draws one cell of the grid into `rect` (also used for the screenshots of the tests).
    void PaintCell(QPainter* painter, const QRect& rect, int row, int column, bool selected) const;

private:
    // A button cell's controls: with the visual-style theme when the binding offers one, else as
    // plain frame controls.
    void PaintButtons(QPainter* painter, const QRect& rect, const std::vector<GridButton>& buttons) const;

    CEbayItemGrid* m_grid;
    mutable QPointer<QWidget> m_openEditor;  // the editor of the edit under way (one at a time)
    bool m_startedByMouse = true;
    bool m_caretAtEnd = true;
};

}  // namespace qbgrid
