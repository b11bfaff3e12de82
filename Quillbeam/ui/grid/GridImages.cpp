/*
 * Draws the grid's small pictures in code and hands them out by index. Each helper paints one
 * transparent square pixmap, the animated ones taking a frame number from 0 to 5. MakeStrip calls
 * them in slot order to fill the whole array, and GridImage keeps that array for the life of the
 * program. As QPixmap needs a running QGuiApplication, the first call to GridImage must come after
 * the application object exists.
 */
#include "Quillbeam/ui/grid/GridImages.h"

#include <QPainter>
#include <QPainterPath>
#include <array>
#include <cmath>

namespace qbgrid {
namespace {

constexpr int S = kGridImageSize;

QPixmap Blank() {
    QPixmap p(S, S);
    p.fill(Qt::transparent);
    return p;
}

// A gavel, tilted by the animation frame.
QPixmap Gavel(int frame, QColor head) {
    // The origin moves to the middle of the 12-pixel square, so the tilt turns about the centre:
    // from -30 degrees at frame 0 to +30 at frame 5.
    QPixmap p = Blank();
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.translate(6, 6);
    g.rotate(-30.0 + frame * 12.0);
    g.setPen(QPen(QColor(90, 60, 30), 1.6));
    g.drawLine(QPointF(0, 0), QPointF(4.5, 4.5));
    g.setPen(Qt::NoPen);
    g.setBrush(head);
    g.drawRoundedRect(QRectF(-5, -3.2, 7, 4), 1, 1);
    return p;
}

// Two arrows around a circle, turned by the animation frame.
QPixmap Refresh(int frame) {
    QPixmap p = Blank();
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.translate(6, 6);
    // Six steps of 60 degrees make a full turn, so frame 5 leads back into frame 0 without a jump.
    g.rotate(frame * 60.0);
    g.setPen(QPen(QColor(20, 110, 30), 1.6));
    // Qt counts arc angles in sixteenths of a degree: the arcs span 20 to 160 and 200 to 340
    // degrees, which leaves gaps for the arrowheads.
    g.drawArc(QRectF(-4, -4, 8, 8), 20 * 16, 140 * 16);
    g.drawArc(QRectF(-4, -4, 8, 8), 200 * 16, 140 * 16);
    g.setPen(Qt::NoPen);
    g.setBrush(QColor(20, 110, 30));
    QPolygonF a;
    a << QPointF(-5.5, -1) << QPointF(-2.5, -1) << QPointF(-4, 1.5);
    g.drawPolygon(a);
    QTransform t;
    t.rotate(180);
    g.drawPolygon(t.map(a));
    return p;
}

// A badge with a number of messages.
QPixmap Badge(int count, QColor colour) {
    QPixmap p = Blank();
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(Qt::NoPen);
    g.setBrush(colour);
    g.drawEllipse(QRectF(0.5, 0.5, S - 1, S - 1));
    g.setPen(Qt::white);
    QFont f;
    // Two digits need the smaller font to fit the circle. Counts above 10 also show "10", and 0
    // shows an exclamation mark.
    f.setPixelSize(count >= 10 ? 7 : 9);
    f.setBold(true);
    g.setFont(f);
    const QString text = count == 0 ? QStringLiteral("!") : count >= 10 ? QStringLiteral("10") : QString::number(count);
    g.drawText(QRect(0, 0, S, S), Qt::AlignCenter, text);
    return p;
}

// A small picture frame that fills with the animation frame (thumbnail fetch).
QPixmap Picture(int frame) {
    QPixmap p = Blank();
    QPainter g(&p);
    g.setPen(QColor(60, 60, 140));
    g.setBrush(Qt::white);
    g.drawRect(1, 2, 9, 8);
    // The fill grows upwards from y = 10 in whole pixels: frame 0 gives height 1, frame 2 gives 3
    // * 8 / 6 = 4, and frame 5 the full 8.
    g.fillRect(QRect(2, 10 - (frame + 1) * 8 / 6, 8, (frame + 1) * 8 / 6), QColor(110, 150, 230));
    return p;
}

std::array<QPixmap, kGridImageCount> MakeStrip() {
    std::array<QPixmap, kGridImageCount> images;
    {
        QPixmap p = Blank();
        QPainter g(&p);
        g.setPen(QColor(40, 40, 40));
        g.setBrush(Qt::white);
        g.drawRect(1, 1, 9, 9);
        g.setPen(QPen(QColor(20, 20, 20), 1.5));
        g.drawLine(3, 6, 5, 8);
        g.drawLine(5, 8, 9, 3);
        images[0] = p;
    }
    for (int f = 0; f < 6; ++f) images[static_cast<size_t>(1 + f)] = Gavel(f, QColor(30, 90, 200));
    for (int f = 0; f < 6; ++f) images[static_cast<size_t>(7 + f)] = Refresh(f);
    // The slot is 12 + n, so one message lands in 13 and ten in 22.
    for (int n = 1; n <= 10; ++n) images[static_cast<size_t>(12 + n)] = Badge(n, QColor(40, 90, 200));
    images[23] = Gavel(0, QColor(210, 30, 30));
    for (int f = 0; f < 6; ++f) images[static_cast<size_t>(24 + f)] = Picture(f);
    images[30] = Badge(0, QColor(230, 120, 0));
    {
        QPixmap p = Blank();
        QPainter g(&p);
        g.setRenderHint(QPainter::Antialiasing);
        g.setPen(Qt::NoPen);
        g.setBrush(QColor(0, 140, 60));
        g.drawEllipse(QRectF(0.5, 0.5, S - 1, S - 1));
        g.setPen(Qt::white);
        QFont f;
        f.setPixelSize(9);
        f.setBold(true);
        g.setFont(f);
        g.drawText(QRect(0, 0, S, S), Qt::AlignCenter, QStringLiteral("$"));
        images[31] = p;
    }
    return images;
}

}  // namespace

const QPixmap& GridImage(int index) {
    static const std::array<QPixmap, kGridImageCount> strip = MakeStrip();
    // A static null pixmap, so that an index out of range can still return a valid reference.
    static const QPixmap none;
    if (index < 0 || index >= kGridImageCount) return none;
    return strip[static_cast<size_t>(index)];
}

}  // namespace qbgrid
