// CColourPickerButton: a button that shows a colour and lets the user choose another with Qt's
// standard colour dialog. Colours are the settings' COLORREF numbers (0x00BBGGRR).
#pragma once

#include <QPushButton>
#include <cstdint>

class CColourPickerButton : public QPushButton {
    Q_OBJECT
public:
    explicit CColourPickerButton(QWidget* parent = nullptr);

    void SetColour(uint32_t colorref);
    uint32_t GetColour() const { return m_colour; }

    static QColor ToQColor(uint32_t colorref);
    static uint32_t FromQColor(const QColor& colour);

signals:
    // The user chose a colour in the dialog (not sent by SetColour).
    void colourChosen(uint32_t colorref);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void Choose();

    uint32_t m_colour = 0;
};
