#include "platform/widgets/BalloonWindow.h"

#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include "platform/widgets/MarkupView.h"

namespace platform::widgets {

namespace {

constexpr int kPadding = 8;         // between the outline and the text
constexpr int kShadow = 3;          // the shadow's offset, right and down
constexpr int kPointerHeight = 14;  // from the bottom edge to the pointer's tip
constexpr int kPointerBase = 14;    // the pointer's width where it meets the body
constexpr int kPointerInset = 18;   // from the balloon's side to the pointer's tip (left/right)
constexpr qreal kRadius = 7;

const QColor kBackgroundTop(0xFF, 0xFF, 0xF4);
const QColor kBackgroundBottom(0xFF, 0xF8, 0xD8);
const QColor kFrame(0x76, 0x76, 0x76);
const QColor kShadowColour(0xB4, 0xB4, 0xB4);

}  // namespace

BalloonWindow::BalloonWindow(QWidget* parent)
    : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    // The window takes the balloon's shape (its mask): it looks the same with and without a
    // compositing manager, where a translucent background would show black around it.
    setAttribute(Qt::WA_ShowWithoutActivating);
    QPalette colours = palette();
    colours.setColor(QPalette::ToolTipText, Qt::black);
    colours.setColor(QPalette::Link, QColor(0x00, 0x33, 0x99));
    setPalette(colours);
    m_view = new MarkupView(this);
    m_view->setPalette(colours);
    connect(m_view, &MarkupView::messageLink, this, &BalloonWindow::messageLink);
    m_showTimer.setSingleShot(true);
    connect(&m_showTimer, &QTimer::timeout, this, [this] {
        PlaceIfPending();
        show();
        raise();
    });
}

void BalloonWindow::ShowTip(const QString& markup, QPoint anchor, Direction direction) {
    m_showTimer.stop();
    m_anchor = anchor;
    m_direction = direction;
    m_view->SetMarkup(markup);
    m_placePending = true;
    if (isVisible()) {
        // Placed at the next turn of the event loop, before the paint (which is posted with a
        // lower priority); a later ShowTip within this turn replaces this one first.
        QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
        update();
        raise();
    } else if (m_initialDelay > 0) {
        m_showTimer.start(m_initialDelay);
    } else {
        Place();
        show();
        raise();
    }
}

void BalloonWindow::HideTip() {
    m_showTimer.stop();
    hide();
}

bool BalloonWindow::IsCursorInTip() const { return isVisible() && Outline().contains(mapFromGlobal(QCursor::pos())); }

bool BalloonWindow::event(QEvent* event) {
    if (event->type() == QEvent::LayoutRequest) PlaceIfPending();
    return QWidget::event(event);
}

void BalloonWindow::PlaceIfPending() {
    if (m_placePending) Place();
}

void BalloonWindow::Place() {
    m_placePending = false;
    const QSize text = m_view->sizeHint();
    m_view->setGeometry(kPadding, kPadding, text.width(), text.height());
    const int bodyWidth = std::max(text.width() + 2 * kPadding, 2 * kPointerInset + kPointerBase);
    const int bodyHeight = text.height() + 2 * kPadding;
    resize(bodyWidth + kShadow, bodyHeight + kPointerHeight + kShadow);

    int tipX = bodyWidth / 2;
    if (m_direction == kPointerLeft) tipX = kPointerInset;
    if (m_direction == kPointerRight) tipX = bodyWidth - kPointerInset;
    QPoint topLeft(m_anchor.x() - tipX, m_anchor.y() - bodyHeight - kPointerHeight);
    // Keep the body on the screen of the anchor; the pointer still names the point.
    if (const QScreen* screen = QGuiApplication::screenAt(m_anchor)) {
        const QRect area = screen->availableGeometry();
        topLeft.setX(std::clamp(topLeft.x(), area.left(), std::max(area.left(), area.right() - width())));
        topLeft.setY(std::max(topLeft.y(), area.top()));
    }
    move(topLeft);
    setMask(Shape());
}

QRegion BalloonWindow::Shape() const {
    const QPainterPath outline = Outline();
    const QRegion body(outline.toFillPolygon().toPolygon());
    return body.united(body.translated(kShadow, kShadow));
}

// The body with the pointer, in the window's coordinates (without the shadow).
QPainterPath BalloonWindow::Outline() const {
    const qreal bodyWidth = width() - kShadow;
    const qreal bodyHeight = height() - kShadow - kPointerHeight;
    QPainterPath body;
    body.addRoundedRect(QRectF(0.5, 0.5, bodyWidth - 1, bodyHeight - 1), kRadius, kRadius);
    // The pointer: from the bottom edge to the anchor (which may lie beside the body when the
    // body was kept on the screen).
    const QPointF tip = QPointF(mapFromGlobal(m_anchor)) + QPointF(0.5, 0.5);
    qreal baseX = std::clamp(tip.x(), kRadius + kPointerBase / 2.0, bodyWidth - kRadius - kPointerBase / 2.0);
    if (m_direction == kPointerLeft)
        baseX = std::min(baseX + kPointerBase / 2.0, bodyWidth - kRadius - kPointerBase / 2.0);
    if (m_direction == kPointerRight) baseX = std::max(baseX - kPointerBase / 2.0, kRadius + kPointerBase / 2.0);
    QPainterPath pointer;
    pointer.moveTo(baseX - kPointerBase / 2.0, bodyHeight - 1.5);
    pointer.lineTo(tip.x(), std::max(tip.y(), bodyHeight));
    pointer.lineTo(baseX + kPointerBase / 2.0, bodyHeight - 1.5);
    pointer.closeSubpath();
    return body.united(pointer).simplified();
}

void BalloonWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath outline = Outline();
    // The shadow is opaque: outside the outline the window has no pixels to blend with.
    painter.fillPath(outline.translated(kShadow, kShadow), kShadowColour);
    QLinearGradient fill(0, 0, 0, height());
    fill.setColorAt(0, kBackgroundTop);
    fill.setColorAt(1, kBackgroundBottom);
    painter.fillPath(outline, fill);
    painter.setPen(QPen(kFrame, 1));
    painter.drawPath(outline);
}

}  // namespace platform::widgets
