// Finds where a link of a markup view is drawn and presses it there, as the user does.
#pragma once

#include <QApplication>
#include <QMouseEvent>

#include "platform/widgets/MarkupView.h"

namespace qbtest {

// A point of the view over the link `target`, or (-1, -1) when none is shown.
inline QPoint FindLink(const platform::widgets::MarkupView& view, const QString& target) {
    const QSize size = view.sizeHint();
    // Every other pixel: a link is wider and taller than that.
    for (int y = 0; y < size.height(); y += 2)
        for (int x = 0; x < size.width(); x += 2)
            if (view.LinkAt({x, y}) == target) return {x, y};
    return {-1, -1};
}

// A left-button press at `pos` of `widget`, with no release after it.
inline void PressAt(QWidget* widget, QPoint pos) {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(pos), QPointF(widget->mapToGlobal(pos)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
}

// Presses the link `target` of the view; false when the view shows no such link.
inline bool PressLink(platform::widgets::MarkupView* view, const QString& target) {
    const QPoint pos = FindLink(*view, target);
    if (pos.x() < 0) return false;
    PressAt(view, pos);
    return true;
}

}  // namespace qbtest
