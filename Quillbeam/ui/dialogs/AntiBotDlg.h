// CAntiBotDlg: "eBay Anti-Bot Validation" shows the site's anti-bot picture and asks for the
// characters in it. The sign-in thread asks for it through its owner (ShowAntiBotDialog); the
// main window runs it modally on the GUI thread while the sign-in thread waits, and hands the
// typed text back after OK.
//
// Layout in dialog units (218 x 208), turned into pixels by the dialog font's base units: the
// instruction (markup, 1113) on top, the frame whose rectangle receives the picture (1110, never
// shown itself), the edit for the characters (1111), OK (default) and Cancel.
//
// The picture is read with Qt's image reader from the bytes as the site sent them (any format Qt
// reads); bytes it cannot read, or a picture of more than CPicture::kMaxPixels pixels, leave the
// frame empty, and the dialog still takes the text or Cancel.
//
// GUI thread only.
#pragma once

#include <QDialog>
#include <QImage>
#include <QString>
#include <string_view>

class QFrame;
class QLineEdit;
class QPushButton;

namespace platform::widgets {
class MarkupView;
}

class CAntiBotDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int IDD = 192;
    static constexpr int IDC_PICTURE_FRAME = 1110;
    static constexpr int IDC_TEXT = 1111;
    static constexpr int IDC_INSTRUCTION = 1113;

    explicit CAntiBotDlg(QWidget* parent = nullptr);
    ~CAntiBotDlg() override;

    // The picture's bytes as received. Not copied: they must stay valid until the dialog has
    // initialised (when it is first shown).
    void SetImageBuffer(std::string_view image) { m_imageBuffer = image; }
    // The site's error message (notification markup: page text already escaped), shown in red
    // under the instruction; empty: the instruction alone.
    void SetErrorText(const QString& text) { m_errorText = text; }
    // After OK: the characters typed. Empty after Cancel.
    QString GetText() const { return m_text; }

    // Runs once, when the dialog is first shown: the instruction, the picture.
    bool OnInitDialog();

    // For tests and screenshots.
    platform::widgets::MarkupView* Instruction() const { return m_instruction; }
    QLineEdit* TextEdit() const { return m_edit; }
    QPushButton* OkButton() const { return m_ok; }
    QPushButton* CancelButton() const { return m_cancel; }
    // The rectangle that receives the picture, in the dialog's coordinates.
    QRect PictureRect() const;
    bool HasPicture() const { return !m_picture.isNull(); }

public slots:
    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Dialog units to pixels, by the base units of the dialog's font.
    QRect DialogUnits(int x, int y, int width, int height) const;

    std::string_view m_imageBuffer;
    QString m_errorText;
    QString m_text;
    QImage m_picture;
    bool m_initialised = false;

    platform::widgets::MarkupView* m_instruction;
    QFrame* m_frame;
    QLineEdit* m_edit;
    QPushButton* m_ok;
    QPushButton* m_cancel;
};

// The instruction above the picture.
extern const char* const kAntiBotInstruction;
