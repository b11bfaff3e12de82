#include "Quillbeam/ui/grid/GridCells.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QStyle>
#include <QUrl>
#include <algorithm>
#include <array>
#include <unordered_map>

#include "Quillbeam/engine/auction/Picture.h"
#include "Quillbeam/engine/list/AuctionList.h"
#include "Quillbeam/engine/list/Group.h"
#include "Quillbeam/ui/app/UxThemeLoader.h"
#include "Quillbeam/ui/grid/EbayItemGrid.h"
#include "Quillbeam/ui/grid/GridImages.h"
#include "Quillbeam/ui/text/EnginePicture.h"
#include "platform/core/AsciiCase.h"
#include "platform/core/Registry.h"

using namespace qbgrid;

// --- CGridBtnCell ---------------------------------------------------------------------------

std::vector<QRect> CGridBtnCell::ButtonRects(const QRect& cell, const std::vector<GridButton>& buttons) {
    std::vector<QRect> rects;
    rects.reserve(buttons.size());
    int x = cell.left() + 1;
    for (const GridButton& b : buttons) {
        const bool push = (b.state & DFCS_BUTTONPUSH) != 0;
        if (!push && b.width == 0) {
            const int side = 13;
            rects.emplace_back(cell.center().x() - side / 2, cell.center().y() - side / 2, side, side);
            continue;
        }
        const int w = b.width > 0 ? b.width : 19;
        rects.emplace_back(x, cell.top() + 1, w, std::max(1, cell.height() - 2));
        x += w + 1;
    }
    return rects;
}

int CGridBtnCell::HitTest(const QRect& cell, const std::vector<GridButton>& buttons, QPoint point) {
    const std::vector<QRect> rects = ButtonRects(cell, buttons);
    for (size_t i = 0; i < rects.size(); ++i)
        if (rects[i].contains(point)) return static_cast<int>(i);
    return -1;
}

// --- CGridURLCell2 ----------------------------------------------------------------------------

bool CGridURLCell2::IsLink(std::string_view target) {
    static constexpr std::array<std::string_view, 11> kPrefixes = {
        "www.", "http:", "mailto:", "ftp:", "https:", "news:", "gopher:", "telnet:", "url:", "file:", "ftp."};
    for (std::string_view p : kPrefixes)
        if (target.find(p) != std::string_view::npos) return true;
    return false;
}

std::string CGridURLCell2::BrowserFromCommand(std::string_view command) {
    const size_t first = command.find('"');
    const size_t last = command.rfind('"');
    if (first == std::string_view::npos) return std::string(command);
    std::string upper(command);
    for (char& c : upper) c = platform::AsciiUpper(c);
    if (last - first > 3) return upper.substr(first + 1, last - first - 1);
    const size_t exe = upper.find(".EXE");
    return exe == std::string::npos ? upper : upper.substr(0, exe + 4);
}

std::string CGridURLCell2::GetDefaultBrowser() {
    platform::HKEY key = nullptr;
    if (platform::RegOpenKeyEx(platform::HKEY_CLASSES_ROOT, "http\\shell\\open\\command", platform::KEY_READ, &key) !=
        0)
        return {};
    const std::optional<std::string> command = platform::RegGetString(key, "");
    platform::RegCloseKey(key);
    return command ? BrowserFromCommand(*command) : std::string();
}

bool CGridURLCell2::OpenLink(const std::string& target) {
    const QUrl url(ToQString(target));
    if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")) return false;
    return QDesktopServices::openUrl(url);
}

QRect CGridURLCell2::TextArea(const QRect& cell, int image) {
    QRect area = cell.adjusted(3, 0, -4, 0);
    if (image >= 0) area.setLeft(CGridMessageURLCell::BadgeRect(cell, image).right() + 3);
    return area;
}

bool CGridURLCell2::IsOverLink(const QRect& cell, int image, const QString& text, const QFont& font, uint32_t format,
                               std::string_view target, QPoint point) {
    if (text.isEmpty() || !IsLink(target)) return false;
    const QRect area = TextArea(cell, image);
    const int w = std::min(QFontMetrics(font).horizontalAdvance(text), area.width());
    int left = area.left();
    if (format & DT_RIGHT)
        left = area.right() + 1 - w;
    else if (format & DT_CENTER)
        left = area.left() + (area.width() - w) / 2;
    return point.x() >= left && point.x() < left + w;
}

// --- CGridMessageURLCell ------------------------------------------------------------------------

QString CGridMessageURLCell::BadgeTooltip(int count, int unread) {
    return QStringLiteral("%1 Important Messages, %2 New. Click to view.").arg(count).arg(unread);
}

QRect CGridMessageURLCell::BadgeRect(const QRect& cell, int image) {
    const QRect area = cell.adjusted(2, 2, -2, -2);
    if (image < 0 || GridImage(image).isNull()) return QRect(area.topLeft(), QSize(0, 0));
    const int top = cell.top() + (cell.height() - (kGridImageSize + 1)) / 2;
    return QRect(area.left(), top, kGridImageSize + 1, kGridImageSize + 1);
}

// --- CGridCellFilter, CInPlaceEditFilter ----------------------------------------------------------

bool CGridCellFilter::Accepts(const std::string& pattern, const QString& text) {
    if (pattern.empty()) return true;
    const QRegularExpression re(QString::fromStdString(pattern));
    if (!re.isValid()) return false;
    return re.match(text).hasMatch();
}

CInPlaceEditFilter::CInPlaceEditFilter(QWidget* parent, int row, int column, const QString& initialText,
                                       const std::string& filter, bool startedByMouse)
    : QLineEdit(parent), m_row(row), m_column(column), m_initialText(initialText), m_arrowsEndEdit(!startedByMouse) {
    setFrame(true);
    if (!filter.empty()) {
        // The kit's filter edit: the whole text must match (anchors of the pattern kept).
        auto* validator = new QRegularExpressionValidator(QRegularExpression(QString::fromStdString(filter)), this);
        setValidator(validator);
    }
    connect(this, &QLineEdit::textChanged, this, [this] { FitToText(); });
}

bool CInPlaceEditFilter::EndEditOnKey(const QKeyEvent& event) {
    switch (event.key()) {
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            m_lastKey = event.key();
            emit EndRequested();
            return true;
        default: return false;
    }
}

bool CInPlaceEditFilter::event(QEvent* event) {
    // Before the widget's own handling, which moves the focus on Tab.
    if (event->type() == QEvent::KeyPress && EndEditOnKey(*static_cast<QKeyEvent*>(event))) return true;
    return QLineEdit::event(event);
}

void CInPlaceEditFilter::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_Down:
        case Qt::Key_Up:
        case Qt::Key_Right:
        case Qt::Key_Left:
            if (m_arrowsEndEdit || (event->modifiers() & Qt::ControlModifier)) {
                m_lastKey = event->key();
                emit EndRequested();
                return;
            }
            break;
        case Qt::Key_Escape:
            setText(m_initialText);
            m_lastKey = event->key();
            break;
        default: break;
    }
    QLineEdit::keyPressEvent(event);
}

void CInPlaceEditFilter::FitToText() {
    const int needed = fontMetrics().horizontalAdvance(text() + QStringLiteral("  "));
    if (needed <= width() || parentWidget() == nullptr) return;
    const int right = std::min(x() + needed, parentWidget()->width());
    resize(std::max(width(), right - x()), height());
}

// --- CGroupTreeCell ---------------------------------------------------------------------------------

QString CGroupTreeCell::DrawText(const CGroup* group, const std::string& cellText) {
    QString text = ToQString(cellText);
    if (group != nullptr && group->GetAllowedWins() != CGroup::kNoWinLimit)
        text += QStringLiteral("  (%1 / %2 allowed wins)").arg(group->GetWonItemCount()).arg(group->GetAllowedWins());
    return text;
}

bool CGroupTreeCell::CanEdit(const CEbayItemGrid& grid, int row) { return grid.GetRowGroup(row) != nullptr; }

bool CGroupTreeCell::ValidateEdit(const CEbayItemGrid& grid, const CGroup* group, const std::string& text,
                                  bool* duplicate) {
    if (duplicate) *duplicate = false;
    CAuctionList* list = grid.GetTreeUserData();
    if (list == nullptr || group == nullptr) return false;
    const CGroup* found = list->FindGroup(text);
    if (found != nullptr && found != group) {
        if (duplicate) *duplicate = true;
        return false;
    }
    return true;
}

// --- GridCellDelegate --------------------------------------------------------------------------------

namespace {

QColor Colour(uint32_t colorRef, QColor fallback) {
    if (colorRef == kDefaultColor) return fallback;
    return CEbayItemGrid::ColorRefToQColor(colorRef);
}

// Pictures drawn in cells, converted once per picture (pictures never change once made).
const QImage& ImageOf(const std::shared_ptr<const CPicture>& picture) {
    static std::unordered_map<const CPicture*, std::pair<std::shared_ptr<const CPicture>, QImage>> cache;
    static const QImage none;
    if (!picture || !picture->IsValid()) return none;
    auto it = cache.find(picture.get());
    if (it != cache.end()) return it->second.second;
    if (cache.size() > 4096) cache.clear();
    auto& slot = cache[picture.get()];
    slot = {picture, qb::text::ToQImage(picture)};
    return slot.second;
}

void DrawImage(QPainter* p, int image, QPoint at, bool enabled) {
    const QPixmap& pix = GridImage(image);
    if (pix.isNull()) return;
    if (enabled) {
        p->drawPixmap(at, pix);
    } else {
        p->save();
        p->setOpacity(0.35);
        p->drawPixmap(at, pix);
        p->restore();
    }
}

// A control as the system draws it without visual styles: a push button with its 3-D edges
// (sunken while pushed), a check box as a sunken white square with its mark; greyed when inactive.
void DrawFrameControl(QPainter* p, const QRect& r, uint32_t state, const QPalette& pal) {
    const bool enabled = (state & DFCS_INACTIVE) == 0;
    const QColor light = pal.color(QPalette::Light);
    const QColor mid = pal.color(QPalette::Midlight);
    const QColor dark = pal.color(QPalette::Dark);
    const QColor shadow = pal.color(QPalette::Shadow);
    auto edge = [p](const QRect& e, const QColor& topLeft, const QColor& bottomRight) {
        p->setPen(topLeft);
        p->drawLine(e.topLeft(), e.topRight() - QPoint(1, 0));
        p->drawLine(e.topLeft(), e.bottomLeft() - QPoint(0, 1));
        p->setPen(bottomRight);
        p->drawLine(e.bottomLeft(), e.bottomRight());
        p->drawLine(e.topRight(), e.bottomRight());
    };
    p->save();
    if ((state & DFCS_BUTTONPUSH) != 0) {
        p->fillRect(r, pal.color(QPalette::Button));
        if ((state & DFCS_PUSHED) != 0) {
            edge(r, shadow, light);
            edge(r.adjusted(1, 1, -1, -1), dark, mid);
        } else {
            edge(r, light, shadow);
            edge(r.adjusted(1, 1, -1, -1), mid, dark);
        }
    } else {
        p->fillRect(r, enabled ? pal.color(QPalette::Base) : pal.color(QPalette::Button));
        edge(r, dark, light);
        edge(r.adjusted(1, 1, -1, -1), shadow, mid);
        if ((state & DFCS_CHECKED) != 0) {
            const QRect in = r.adjusted(3, 3, -3, -3);
            QPen pen(enabled ? pal.color(QPalette::Text) : dark, 2);
            p->setPen(pen);
            p->drawPolyline(QPolygon({QPoint(in.left(), in.center().y()),
                                      QPoint(in.left() + in.width() / 3, in.bottom()), QPoint(in.right(), in.top())}));
        }
    }
    p->restore();
}

}  // namespace

QString qbgrid::FitAmountText(const QString& text, const QFontMetrics& metrics, int width, AmountText tail) {
    if (metrics.horizontalAdvance(text) <= width) return text;
    // The amount: from its first digit over digits and the separators between digits.
    qsizetype first = 0;
    while (first < text.size() && !text[first].isDigit()) ++first;
    if (first == text.size()) return metrics.elidedText(text, Qt::ElideRight, width);
    qsizetype end = first;
    while (end < text.size()) {
        const QChar c = text[end];
        const bool separator = c == u',' || c == u'.' || c == u'\'' || c.isSpace();
        if (c.isDigit() || (separator && end + 1 < text.size() && text[end + 1].isDigit()))
            ++end;
        else
            break;
    }
    const QString ellipsis(QChar(0x2026));
    const QString prefix = text.left(first);
    const QString amount = text.mid(first, end - first);
    QString after = text.mid(end);
    if (tail == AmountText::TailCut && !after.isEmpty()) {
        const int room = width - metrics.horizontalAdvance(prefix + amount);
        const QString cut = room > 0 ? metrics.elidedText(after, Qt::ElideRight, room) : QString();
        if (!cut.isEmpty()) return prefix + amount + cut;
        after = ellipsis;
    }
    // The currency goes from its start, one character at a time.
    for (qsizetype keep = prefix.size() - 1; keep >= 0; --keep) {
        QString kept = prefix.right(keep);
        while (!kept.isEmpty() && kept.front().isSpace()) kept.remove(0, 1);
        const QString candidate = ellipsis + kept + amount + after;
        if (metrics.horizontalAdvance(candidate) <= width) return candidate;
    }
    return metrics.horizontalAdvance(ellipsis) <= width ? ellipsis : QString();
}

namespace {

// The shipping drop-down's options: each fitted to the list's width as a price is.
class AmountItemDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem opt(option);
        initStyleOption(&opt, index);
        const QWidget* widget = opt.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
        const int room = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget).width() - 2 * margin;
        opt.text = FitAmountText(opt.text, opt.fontMetrics, room, AmountText::TailCut);
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
    }
};

}  // namespace

GridCellDelegate::GridCellDelegate(CEbayItemGrid* grid) : QStyledItemDelegate(grid), m_grid(grid) {}

QString GridCellDelegate::ShownText(const GridCell& cell, const QFontMetrics& metrics, int width) {
    const QString text = ToQString(cell.text);
    if (cell.amount == AmountText::None) return metrics.elidedText(text, Qt::ElideRight, width);
    return FitAmountText(text, metrics, width, cell.amount);
}

QSize GridCellDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    s.setHeight(std::max(s.height(), 21));
    return s;
}

void GridCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    PaintCell(painter, option.rect, GridModel::KitRow(index), index.column(),
              (option.state & QStyle::State_Selected) != 0);
}

void GridCellDelegate::PaintCell(QPainter* p, const QRect& rect, int row, int column, bool selected) const {
    const GridModel& model = m_grid->Model();
    if (!model.IsValidRow(row)) return;
    const GridRow& r = model.Row(row);
    const GridCell& cell = r.cells[column];
    const QPalette& pal = m_grid->palette();
    p->save();
    p->setClipRect(rect);

    QColor bg = Colour(cell.bg, Qt::white);
    QColor fg = Colour(cell.fg, Qt::black);
    p->fillRect(rect, bg);

    if (r.merged) {
        // A group row: one cell across the row. Every cell of the row draws its own part of it,
        // so that any part repaints alone.
        const GridCell& tree = r.cells[0];
        const QRect whole = m_grid->GetRowRect(row).isValid() ? m_grid->GetRowRect(row) : rect;
        const QColor groupBg = Colour(tree.bg, Qt::white);
        const QColor groupFg = Colour(tree.fg, Qt::black);
        p->fillRect(rect, groupBg);
        const int indent = CEbayItemGrid::kTreeIndent;
        const int boxLeft = whole.left() + (r.level - 1) * indent;
        if (model.HasChildren(row)) {
            const QRect box(boxLeft + (indent - 9) / 2, whole.center().y() - 4, 9, 9);
            p->setPen(groupFg);
            p->setBrush(Qt::NoBrush);
            p->drawRect(box);
            p->drawLine(box.left() + 2, box.center().y(), box.right() - 2, box.center().y());
            if (r.collapsed) p->drawLine(box.center().x(), box.top() + 2, box.center().x(), box.bottom() - 2);
        }
        if (!tree.editing) {
            QFont f = m_grid->font();
            f.setBold(true);
            p->setFont(f);
            p->setPen(groupFg);
            const QRect textRect(boxLeft + indent + 2, whole.top(), whole.right() - boxLeft - indent - 2,
                                 whole.height());
            p->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                        CGroupTreeCell::DrawText(r.object.group, tree.text));
        }
        if (selected || (tree.state & GVIS_DROPHILITED) != 0) {
            QColor hi = pal.color(QPalette::Highlight);
            hi.setAlpha((tree.state & GVIS_DROPHILITED) != 0 ? 150 : 70);
            p->fillRect(rect, hi);
        }
        p->setPen(QPen(QColor(0xD0, 0xD0, 0xD0), 1));
        p->drawLine(rect.bottomLeft(), rect.bottomRight());
        p->restore();
        return;
    } else if (column == 0) {
        // An auction row's tree cell: the lines of the groups above it and its own connector.
        const int indent = CEbayItemGrid::kTreeIndent;
        QPen dotted(QColor(0xA0, 0xA0, 0xA0), 1, Qt::DotLine);
        p->setPen(dotted);
        for (int k = 1; k < r.level; ++k) {
            const int x = rect.left() + (k - 1) * indent + indent / 2;
            p->drawLine(x, rect.top(), x, rect.bottom());
        }
        if (r.level > 1) {
            const int x = rect.left() + (r.level - 2) * indent + indent / 2;
            p->drawLine(x, rect.center().y(), rect.right(), rect.center().y());
        }
    } else if (cell.cls == CellClass::Button) {
        PaintButtons(p, rect, cell.buttons);
    } else {
        const QRect area = CGridURLCell2::TextArea(rect, cell.image);
        if (cell.image >= 0) DrawImage(p, cell.image, CGridMessageURLCell::BadgeRect(rect, cell.image).topLeft(), true);
        if (cell.bitmap) {
            const QImage& image = ImageOf(cell.bitmap);
            if (!image.isNull())
                p->drawImage(QPoint(rect.left() + 1, rect.top() + (rect.height() - image.height()) / 2), image);
        }
        if (!cell.editing && !cell.text.empty()) {
            QFont f = m_grid->font();
            if (cell.bold) f.setBold(true);
            const bool link = cell.cls == CellClass::MessageURL && CGridURLCell2::IsLink(cell.url);
            if (link) f.setUnderline(true);
            p->setFont(f);
            p->setPen(link ? pal.color(QPalette::Highlight) : fg);
            Qt::Alignment align = Qt::AlignVCenter;
            align |= (cell.format & DT_RIGHT)    ? Qt::AlignRight
                     : (cell.format & DT_CENTER) ? Qt::AlignHCenter
                                                 : Qt::AlignLeft;
            const QString text = ShownText(cell, QFontMetrics(f), area.width());
            p->drawText(area, static_cast<int>(align), text);
        }
    }

    if (selected || (cell.state & GVIS_DROPHILITED) != 0) {
        QColor hi = pal.color(QPalette::Highlight);
        hi.setAlpha((cell.state & GVIS_DROPHILITED) != 0 ? 150 : 70);
        p->fillRect(rect, hi);
    }

    // Border lines on the cell's sides.
    const int sides = cell.borderSides >= 0 ? cell.borderSides : model.GetDefaultBorderSides();
    const QColor line = cell.borderColor == kGridLineColor ? QColor(0xD0, 0xD0, 0xD0)
                                                           : CEbayItemGrid::ColorRefToQColor(cell.borderColor);
    const int width = cell.borderColor == kGridLineColor ? 1 : 2;
    p->setPen(QPen(line, width));
    const QRect b = rect.adjusted(width / 2, width / 2, -(width + 1) / 2, -(width + 1) / 2);
    if (sides & kBorderLeft) p->drawLine(b.topLeft(), b.bottomLeft());
    if (sides & kBorderRight) p->drawLine(b.topRight(), b.bottomRight());
    if (sides & kBorderTop) p->drawLine(b.topLeft(), b.topRight());
    if (sides & kBorderBottom) p->drawLine(b.bottomLeft(), b.bottomRight());
    p->restore();
}

void GridCellDelegate::PaintButtons(QPainter* p, const QRect& rect, const std::vector<GridButton>& buttons) const {
    const std::vector<QRect> rects = CGridBtnCell::ButtonRects(rect, buttons);
    const CUxThemeLoader* ux = CUxThemeLoader::Instance();
    const CUxThemeLoader::HTHEME theme =
        ux != nullptr && ux->IsAppThemed() ? ux->OpenThemeData(m_grid, QStringLiteral("BUTTON")) : nullptr;
    for (size_t i = 0; i < buttons.size(); ++i) {
        const GridButton& b = buttons[i];
        const bool enabled = (b.state & DFCS_INACTIVE) == 0;
        const bool push = (b.state & DFCS_BUTTONPUSH) != 0;
        QStyle::State state = enabled ? QStyle::State_Enabled : QStyle::State_None;
        int part = 0;
        if (push) {
            part = QStyle::PE_PanelButtonCommand;
            state |= (b.state & DFCS_PUSHED) ? QStyle::State_Sunken : QStyle::State_Raised;
        } else {
            part = QStyle::PE_IndicatorCheckBox;
            state |= (b.state & DFCS_CHECKED) ? QStyle::State_On : QStyle::State_Off;
        }
        if (theme == nullptr || ux->DrawThemeBackground(theme, p, part, static_cast<int>(state), rects[i], &rect) !=
                                    CUxThemeLoader::kThemeOk)
            DrawFrameControl(p, rects[i], b.state, m_grid->palette());
        if (push)
            DrawImage(
                p, b.image,
                QPoint(rects[i].center().x() - kGridImageSize / 2 + 1, rects[i].center().y() - kGridImageSize / 2 + 1),
                enabled);
    }
    if (theme != nullptr) ux->CloseThemeData(theme);
}

QWidget* GridCellDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                        const QModelIndex& index) const {
    (void)option;
    const int row = GridModel::KitRow(index);
    const int column = index.column();
    const GridModel& model = m_grid->Model();
    if (!model.IsValidRow(row)) return nullptr;
    const GridCell& cell = model.Cell(row, column);
    if ((cell.state & GVIS_READONLY) != 0) return nullptr;
    if (model.Row(row).merged && column != 0) return nullptr;  // a group row edits its name only
    QWidget* editor = nullptr;
    switch (cell.cls) {
        case CellClass::GroupTree:
            if (!CGroupTreeCell::CanEdit(*m_grid, row)) return nullptr;
            editor = new CInPlaceEditFilter(parent, row, column, ToQString(cell.text), {}, m_startedByMouse);
            break;
        case CellClass::Filter:
            editor = new CInPlaceEditFilter(parent, row, column, ToQString(cell.text), cell.filter, m_startedByMouse);
            break;
        case CellClass::Combo: {
            auto* combo = new QComboBox(parent);
            combo->setEditable(cell.comboStyle == 2 || cell.comboStyle == 0);
            for (const std::string& o : cell.options) combo->addItem(ToQString(o));
            if (cell.amount != AmountText::None) {
                // The list as wide as its longest option; where the screen is narrower, an option
                // loses its end, then its currency, never a digit of its amount.
                combo->setItemDelegate(new AmountItemDelegate(combo));
                combo->view()->setMinimumWidth(combo->view()->sizeHintForColumn(0) +
                                               combo->view()->verticalScrollBar()->sizeHint().width());
                combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
            }
            editor = combo;
            break;
        }
        case CellClass::Text:
            if (column == 0) return nullptr;  // an auction row's tree cell
            editor = new CInPlaceEditFilter(parent, row, column, ToQString(cell.text), {}, m_startedByMouse);
            break;
        default: return nullptr;
    }
    if (auto* edit = qobject_cast<CInPlaceEditFilter*>(editor)) {
        connect(edit, &CInPlaceEditFilter::EndRequested, this, [this, edit] {
            emit const_cast<GridCellDelegate*>(this)->commitData(edit);
            emit const_cast<GridCellDelegate*>(this)->closeEditor(edit, QAbstractItemDelegate::NoHint);
        });
    }
    m_grid->Model().Cell(row, column).editing = true;
    m_openEditor = editor;
    return editor;
}

void GridCellDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    const GridCell& cell = m_grid->Model().Cell(GridModel::KitRow(index), index.column());
    if (auto* edit = qobject_cast<CInPlaceEditFilter*>(editor)) {
        if (edit->text().isEmpty()) edit->setText(ToQString(cell.text));
        // A mouse click puts the caret after the text; a key selects it (the key then replaces it).
        if (m_caretAtEnd)
            edit->deselect(), edit->setCursorPosition(static_cast<int>(edit->text().size()));
        else
            edit->selectAll();
    } else if (auto* combo = qobject_cast<QComboBox*>(editor)) {
        combo->setCurrentText(ToQString(cell.text));
    }
}

void GridCellDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
    (void)model;
    QString text;
    if (auto* edit = qobject_cast<QLineEdit*>(editor))
        text = edit->text();
    else if (auto* combo = qobject_cast<QComboBox*>(editor))
        text = combo->currentText();
    else
        return;
    m_grid->EndCellEdit(GridModel::KitRow(index), index.column(), FromQString(text), true);
}

void GridCellDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                            const QModelIndex& index) const {
    QRect r = option.rect;
    const int row = GridModel::KitRow(index);
    if (index.column() == 0 && m_grid->Model().IsValidRow(row)) {
        // The group name's editor spans the row, after the tree's indent and box.
        if (m_grid->Model().Row(row).merged && m_grid->GetRowRect(row).isValid()) r = m_grid->GetRowRect(row);
        const int level = m_grid->Model().GetLevel(row);
        r.setLeft(r.left() + level * CEbayItemGrid::kTreeIndent);
    }
    auto* combo = qobject_cast<QComboBox*>(editor);
    if (combo && m_grid->Model().IsValidRow(row) &&
        m_grid->Model().Cell(row, index.column()).amount != AmountText::None) {
        // A drop-down of amounts opens as wide as its longest option, within the grid.
        const int room = m_grid->viewport()->width() - r.left();
        if (room > r.width()) r.setWidth(std::min(room, std::max(r.width(), combo->sizeHint().width())));
    }
    editor->setGeometry(r);
}

bool GridCellDelegate::eventFilter(QObject* object, QEvent* event) {
    // Tab ends an edit on the edited cell, with the focus back in the grid (the view would open
    // the next cell); the filtered editor ends its edit on Return the same way.
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (auto* edit = qobject_cast<CInPlaceEditFilter*>(object)) {
            if (edit->EndEditOnKey(*key)) return true;
        } else if (auto* combo = qobject_cast<QComboBox*>(object);
                   combo && (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab)) {
            emit commitData(combo);
            emit closeEditor(combo, QAbstractItemDelegate::NoHint);
            return true;
        }
    }
    return QStyledItemDelegate::eventFilter(object, event);
}

bool GridCellDelegate::EndOpenEdit() {
    QWidget* editor = m_openEditor.data();
    if (editor == nullptr) return false;
    m_openEditor = nullptr;
    // As the view does when the editor loses the focus: a text that its validator does not
    // accept is offered to the validator's fix-up, and stored only when acceptable then.
    bool acceptable = true;
    if (auto* edit = qobject_cast<QLineEdit*>(editor); edit && !edit->hasAcceptableInput()) {
        if (const QValidator* validator = edit->validator()) {
            QString text = edit->text();
            validator->fixup(text);
            edit->setText(text);
        }
        acceptable = edit->hasAcceptableInput();
    }
    if (acceptable) emit commitData(editor);
    emit closeEditor(editor, QAbstractItemDelegate::NoHint);
    return true;
}

void GridCellDelegate::destroyEditor(QWidget* editor, const QModelIndex& index) const {
    const int row = GridModel::KitRow(index);
    GridModel& model = m_grid->Model();
    if (m_openEditor == editor) m_openEditor = nullptr;
    if (model.IsValidRow(row) && index.column() >= 0 && index.column() < kColumnCount) {
        model.Cell(row, index.column()).editing = false;
        model.CellChanged(row, index.column());
    }
    QStyledItemDelegate::destroyEditor(editor, index);
}
