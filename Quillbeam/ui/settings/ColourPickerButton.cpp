/*
 * Shows a colour as a swatch on a push button and opens the colour dialog on a click. The colour
 * is kept as a number with red in the lowest byte, converted only at the border with Qt.
 */
#include "Quillbeam/ui/settings/ColourPickerButton.h"

#include <QColorDialog>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>

CColourPickerButton::CColourPickerButton(QWidget* parent) : QPushButton(parent) {
    setMinimumWidth(64);
    connect(this, &QPushButton::clicked, this, &CColourPickerButton::Choose);
}

QColor CColourPickerButton::ToQColor(uint32_t colorref) {
    // 0x2A5DB0 gives red 0xB0, green 0x5D, blue 0x2A.
    return QColor(static_cast<int>(colorref & 0xFF), static_cast<int>((colorref >> 8) & 0xFF),
                  static_cast<int>((colorref >> 16) & 0xFF));
}

uint32_t CColourPickerButton::FromQColor(const QColor& colour) {
    return static_cast<uint32_t>(colour.red()) | static_cast<uint32_t>(colour.green()) << 8 |
           static_cast<uint32_t>(colour.blue()) << 16;
}

void CColourPickerButton::SetColour(uint32_t colorref) {
    // Drops the top byte, so m_colour stays comparable with FromQColor's results. No signal is
    // emitted here; only Choose reports.
    m_colour = colorref & 0xFFFFFF;
    setToolTip(ToQColor(m_colour).name(QColor::HexRgb).toUpper());
    update();
}

void CColourPickerButton::Choose() {
    const QColor chosen = QColorDialog::getColor(ToQColor(m_colour), this, QStringLiteral("Choose a Colour"));
    if (!chosen.isValid()) return;  // cancelled
    SetColour(FromQColor(chosen));
    emit colourChosen(m_colour);
}

void CColourPickerButton::paintEvent(QPaintEvent* event) {
    QPushButton::paintEvent(event);
    QPainter painter(this);
    const QRect swatch = rect().adjusted(6, 5, -6, -5);
    painter.fillRect(swatch, ToQColor(m_colour));
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    // A one pixel pen draws a rectangle one pixel larger each way, hence the -1.
    painter.drawRect(swatch.adjusted(0, 0, -1, -1));
}
