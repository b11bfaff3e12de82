// A balloon: a frameless tooltip-style window with a pointer, showing notification markup.
//
// The pointer sits on the balloon's bottom edge, so the balloon stands above the anchor point:
// at the left end (the balloon extends to the right of the point), at the right end (it extends
// to the left) or in the middle. The balloon never hides by itself; it stays until HideTip or a
// new ShowTip. Its links act on the mouse press (see MarkupView). GUI thread only.
//
// A tip is laid out and placed when it comes on the screen: at once when ShowTip shows a hidden
// balloon without delay, when the delay ends, or, on a balloon already shown, at the next turn
// of the event loop (before it is painted). So a burst of tips within one turn lays out the last
// one only; Anchor, PointerDirection and the view's content follow every ShowTip at once.
#pragma once

#include <QPainterPath>
#include <QPoint>
#include <QRegion>
#include <QTimer>
#include <QWidget>

namespace platform::widgets {

class MarkupView;

class BalloonWindow : public QWidget {
    Q_OBJECT
public:
    // Where the pointer sits on the bottom edge.
    enum Direction {
        kPointerLeft = 0x10,
        kPointerRight = 0x11,
        kPointerMiddle = 0x12,
    };

    explicit BalloonWindow(QWidget* parent = nullptr);

    // Time between ShowTip and the balloon's appearance, in milliseconds.
    void SetInitialDelay(int milliseconds) { m_initialDelay = milliseconds; }
    int InitialDelay() const { return m_initialDelay; }

    // Shows `markup` with the pointer's tip at `anchor` (screen coordinates), after the initial
    // delay. Replaces whatever the balloon showed or was about to show; a balloon already shown
    // takes the new size and place at the next turn of the event loop.
    void ShowTip(const QString& markup, QPoint anchor, Direction direction);
    void HideTip();
    // True while the balloon is shown or about to be shown.
    bool IsTipShown() const { return isVisible() || m_showTimer.isActive(); }
    bool IsCursorInTip() const;

    QPoint Anchor() const { return m_anchor; }
    Direction PointerDirection() const { return m_direction; }
    MarkupView* View() const { return m_view; }
    // The window's shape after the last placement (empty before the first).
    QRegion WindowShape() const { return mask(); }

signals:
    // A `msg` link of the shown markup was pressed.
    void messageLink(const QString& text);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Sizes the balloon for its tip and moves it over the anchor.
    void Place();
    // Place, when a ShowTip has not been placed yet.
    void PlaceIfPending();
    QPainterPath Outline() const;
    // The window's shape: the outline and its shadow (what setMask is given).
    QRegion Shape() const;

    MarkupView* m_view;
    QTimer m_showTimer;
    QPoint m_anchor;
    Direction m_direction = kPointerMiddle;
    int m_initialDelay = 0;
    bool m_placePending = false;
};

}  // namespace platform::widgets
