/*
 * Paints a flat coloured area with either a centred icon or a text inside margins. The setters
 * only store values and, in part, ask for a redraw; paintEvent reads them all.
 */
#include "Tumblenote/ui/StaticEx.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>

CStaticEx::CStaticEx(QWidget* parent)
    : QWidget(parent),
      m_textColour(palette().color(QPalette::ButtonText)),
      m_background(palette().color(QPalette::Button)) {}

void CStaticEx::SetBkColor(const QColor& colour, bool redraw) {
    m_background = colour;
    if (redraw) repaint();
}

void CStaticEx::SetTextMargins(int left, int top) {
    m_marginLeft = left;
    m_marginTop = top;
}

// A non-null icon takes the place of the text; setting a null icon brings the text back.
void CStaticEx::SetIcon(const QIcon& icon, bool redraw) {
    m_icon = icon;
    if (redraw) repaint();
}

void CStaticEx::SetText(const QString& text) {
    // Longer texts are cut to their first 1024 UTF-16 units.
    m_text = text.left(1024);
    update();
}

void CStaticEx::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), m_background);
    if (!m_icon.isNull()) {
        const int size = style()->pixelMetric(QStyle::PM_LargeIconSize, nullptr, this);
        const QRect target(QPoint((width() - size) / 2, (height() - size) / 2), QSize(size, size));
        m_icon.paint(&painter, target);
        return;
    }
    QFont f = font();
    f.setBold(m_bold);
    painter.setFont(f);
    painter.setPen(m_textColour);
    QRect area = rect();
    // Moving the left edge keeps the right one, so a margin of 22 narrows a 400 pixel area to 378.
    area.setLeft(area.left() + m_marginLeft);
    area.setTop(area.top() + m_marginTop);
    int flags = m_alignment & Qt::AlignHorizontal_Mask;
    if (m_alignment & Qt::AlignVCenter) {
        flags |= Qt::AlignVCenter | Qt::TextSingleLine;
    } else {
        flags |= Qt::AlignTop | Qt::TextWordWrap;
    }
    painter.drawText(area, flags, m_text);
}
