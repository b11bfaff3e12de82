// CStaticEx: the painted static control of the main dialog's header: a background of its own
// colour, either an icon centred in it or its text drawn with left and top margins, aligned as
// its alignment says (centre, right or left; single line and vertically centred with
// Qt::AlignVCenter, else word-wrapped).
#pragma once

#include <QColor>
#include <QIcon>
#include <QWidget>

class CStaticEx : public QWidget {
    Q_OBJECT
public:
    explicit CStaticEx(QWidget* parent = nullptr);

    void SetBkColor(const QColor& colour, bool redraw = true);
    void SetTextMargins(int left, int top);
    void SetIcon(const QIcon& icon, bool redraw = true);
    void SetText(const QString& text);
    QString Text() const { return m_text; }
    void SetAlignment(Qt::Alignment alignment) { m_alignment = alignment; }
    const QColor& BkColor() const { return m_background; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    QColor m_textColour;
    QColor m_background;
    bool m_bold = false;
    int m_marginLeft = 0;
    int m_marginTop = 0;
    QIcon m_icon;
    Qt::Alignment m_alignment = Qt::AlignLeft;
};
