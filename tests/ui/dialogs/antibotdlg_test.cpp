// The anti-bot dialog offscreen: its texts, the site's error in red, the picture drawn into its
// frame from the bytes as received, a picture that cannot be read, and what OK and Cancel give
// back. Screenshots go to <build>/screenshots/dialog-antibot*.png.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "Quillbeam/ui/dialogs/AntiBotDlg.h"
#include "platform/widgets/MarkupView.h"

namespace {

// Each test builds its picture in memory with MakePicture, hands the encoded bytes to a fresh
// dialog and judges the result from pixels of a grab, which IsRed and IsBlue classify. The
// picture's strong red and blue halves are what make its position and scaling measurable. Tests
// about layout just show the dialog and read it. Tests about closing run exec(), which blocks, so
// WhenModal has to queue the user's actions before that call. The answer is then read from
// GetText() after exec() has returned.
void SaveScreenshot(QWidget* window, const char* name) {
    QDir().mkpath(QStringLiteral(QB_SCREENSHOT_DIR));
    window->grab().save(QStringLiteral(QB_SCREENSHOT_DIR "/dialog-%1.png").arg(QLatin1String(name)));
}

// A picture of two halves, red left and blue right, with dark digits across, in `format`.
std::string MakePicture(const char* format) {
    QImage image(120, 40, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, 60, 40, QColor(220, 30, 30));
    painter.fillRect(60, 0, 60, 40, QColor(30, 30, 220));
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPixelSize(24);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("48213"));
    // Ends the painting before the image is encoded; the painter would otherwise stay active on it
    // until the function returns.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The quality of 95 matters for JPEG, the lossy one of the three formats used: it keeps the
    // decoded halves close enough to the fill colours for IsRed and IsBlue. A failed save is
    // recorded but does not stop the function.
    EXPECT_TRUE(image.save(&buffer, format, 95)) << format;
    return bytes.toStdString();
}

// The red fill (220, 30, 30) passes with room for JPEG rounding and scaling, as does pure red text
// (255, 0, 0). White and grey fail because their green and blue are as high as their red.
bool IsRed(QColor c) { return c.red() > 170 && c.green() < 90 && c.blue() < 90; }
bool IsBlue(QColor c) { return c.blue() > 170 && c.red() < 90 && c.green() < 90; }

// Text edges blended with the background mostly fail IsRed, so for text this counts the solid
// cores of the strokes and callers should compare with a low bound.
int CountRedPixels(const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) count += IsRed(image.pixelColor(x, y)) ? 1 : 0;
    return count;
}

// Runs `step` on the anti-bot dialog once it is up modally.
void WhenModal(std::function<void(CAntiBotDlg&)> step) {
    // The zero timer fires once an event loop runs, which here is the one inside exec(), so this
    // must be called before exec(). The step is captured by copy because the parameter is gone by
    // then.
    QTimer::singleShot(0, [step] {
        auto* dialog = qobject_cast<CAntiBotDlg*>(QApplication::activeModalWidget());
        if (!dialog) {
            ADD_FAILURE() << "no modal anti-bot dialog";
            // Closing whatever else is modal lets its exec() return, so a wrong window gives a
            // failed test and not a hanging one.
            if (QWidget* other = QApplication::activeModalWidget()) other->close();
            return;
        }
        step(*dialog);
    });
}

TEST(AntiBotDlgTest, ShowsTheInstructionAndThePictureScaledIntoItsFrame) {
    for (const char* format : {"PNG", "JPEG", "BMP"}) {
        SCOPED_TRACE(format);
        const std::string bytes = MakePicture(format);
        CAntiBotDlg dialog;
        dialog.SetImageBuffer(bytes);
        dialog.show();
        // QApplication::focusWidget() reports a widget of the active window, so the focus check
        // below needs the dialog to be active.
        QApplication::setActiveWindow(&dialog);
        EXPECT_EQ(dialog.windowTitle(), "eBay Anti-Bot Validation");
        EXPECT_EQ(dialog.Instruction()->Markup(), QString::fromLatin1(kAntiBotInstruction));
        // Comparing with the constant alone would follow any change to it; the literal pins the
        // wording, trailing space included.
        EXPECT_EQ(dialog.Instruction()->Markup(),
                  "eBay has asked to enter the numbers shown below for security purposes. ");
        EXPECT_EQ(dialog.OkButton()->text(), "OK");
        EXPECT_TRUE(dialog.OkButton()->isDefault());
        EXPECT_EQ(dialog.CancelButton()->text(), "Cancel");
        EXPECT_EQ(QApplication::focusWidget(), dialog.TextEdit());
        EXPECT_TRUE(dialog.TextEdit()->text().isEmpty());
        ASSERT_TRUE(dialog.HasPicture());

        // The frame is wider and taller than the picture: the picture fills it, so its red half
        // reaches the frame's left edge and its blue half the right one, top to bottom.
        const QRect frame = dialog.PictureRect();
        // The picture is 120 by 40, so a larger frame proves that the colours found near its edges
        // come from scaling and not from drawing at natural size.
        EXPECT_GT(frame.width(), 120);
        EXPECT_GT(frame.height(), 40);
        const QImage shot = dialog.grab().toImage();
        // Samples three rows, two pixels inside the frame to keep off its edge. The digits are
        // centred in the picture, so the outer columns hold plain fill.
        for (int y : {frame.top() + 2, frame.center().y(), frame.bottom() - 2}) {
            EXPECT_TRUE(IsRed(shot.pixelColor(frame.left() + 2, y))) << y;
            EXPECT_TRUE(IsBlue(shot.pixelColor(frame.right() - 2, y))) << y;
        }
        // Nothing of it lands outside the frame (above it stands the instruction, below the edit).
        EXPECT_FALSE(IsRed(shot.pixelColor(frame.left() + 2, frame.top() - 3)));
        EXPECT_FALSE(IsRed(shot.pixelColor(frame.left() + 2, frame.bottom() + 3)));
        if (std::string(format) == "PNG") SaveScreenshot(&dialog, "antibot");
    }
}

TEST(AntiBotDlgTest, TheSitesErrorStandsInRedUnderTheInstruction) {
    const std::string bytes = MakePicture("PNG");
    // The dialog without an error is the control: its instruction must contain no red at all, so
    // the red pixels counted in the other one can come from the error text alone.
    CAntiBotDlg plain;
    plain.SetImageBuffer(bytes);
    plain.show();
    CAntiBotDlg withError;
    withError.SetImageBuffer(bytes);
    withError.SetErrorText(QStringLiteral("The characters you typed did not match the picture. Please try again."));
    withError.show();
    EXPECT_EQ(withError.Instruction()->Markup().toStdString(),
              "eBay has asked to enter the numbers shown below for security purposes. <br><br><font color=red>The "
              "characters you typed did not match the picture. Please try again.</font>");
    EXPECT_EQ(CountRedPixels(plain.Instruction()->grab().toImage()), 0);
    EXPECT_GT(CountRedPixels(withError.Instruction()->grab().toImage()), 50);
    SaveScreenshot(&withError, "antibot-error");
}

TEST(AntiBotDlgTest, APictureThatCannotBeReadLeavesTheFrameEmptyAndTheDialogWorks) {
    const std::string png = MakePicture("PNG");
    // The cut PNG keeps the 8-byte signature and the 25-byte IHDR chunk, 33 bytes together, and
    // breaks off 7 bytes into what follows. It is therefore recognised as a PNG and fails later
    // than the other inputs.
    const std::vector<std::string> broken = {
        "",
        "GIF89a\x01\x00\x01\x00 not a picture",
        png.substr(0, 40),  // the header and no pixels
        std::string(600, '\xff'),
    };
    for (const std::string& bytes : broken) {
        SCOPED_TRACE(bytes.size());
        CAntiBotDlg dialog;
        dialog.SetImageBuffer(bytes);
        WhenModal([](CAntiBotDlg& d) {
            EXPECT_FALSE(d.HasPicture());
            // The frame's place shows the dialog's background alone.
            const QImage shot = d.grab().toImage();
            const QRect frame = d.PictureRect();
            // The centre serves as the reference colour; two opposite corners equal to it show
            // that no part of a picture was drawn.
            const QColor background = shot.pixelColor(frame.center());
            for (QPoint p : {frame.topLeft() + QPoint(2, 2), frame.bottomRight() - QPoint(2, 2)})
                EXPECT_EQ(shot.pixelColor(p), background);
            QTest::keyClicks(d.TextEdit(), "771");
            // Return in the edit triggers the default OK button, which ends exec() below.
            QTest::keyClick(d.TextEdit(), Qt::Key_Return);
        });
        EXPECT_EQ(dialog.exec(), QDialog::Accepted);
        EXPECT_EQ(dialog.GetText(), "771");
    }
}

TEST(AntiBotDlgTest, OkGivesTheTypedTextAndCancelNothing) {
    struct Case {
        const char* name;
        const char* typed;
        // Ends the dialog the way the case's name says; without it exec() would not return.
        std::function<void(CAntiBotDlg&)> close;
        int result;
        const char* text;
    };
    // The "Enter" case expects its blanks back, outer and inner, so the dialog must not tidy what
    // was typed.
    const std::vector<Case> cases = {
        {"OK button", "48213", [](CAntiBotDlg& d) { d.OkButton()->click(); }, QDialog::Accepted, "48213"},
        {"Enter", " 48 213 ", [](CAntiBotDlg& d) { QTest::keyClick(d.TextEdit(), Qt::Key_Return); }, QDialog::Accepted,
         " 48 213 "},
        {"nothing typed", "", [](CAntiBotDlg& d) { d.OkButton()->click(); }, QDialog::Accepted, ""},
        {"Cancel button", "48213", [](CAntiBotDlg& d) { d.CancelButton()->click(); }, QDialog::Rejected, ""},
        {"Esc", "48213", [](CAntiBotDlg& d) { QTest::keyClick(d.TextEdit(), Qt::Key_Escape); }, QDialog::Rejected, ""},
    };
    const std::string bytes = MakePicture("PNG");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CAntiBotDlg dialog;
        dialog.SetImageBuffer(bytes);
        // Capturing the case by reference is fine because the step runs inside exec(), within the
        // same loop pass.
        WhenModal([&c](CAntiBotDlg& d) {
            QTest::keyClicks(d.TextEdit(), QString::fromLatin1(c.typed));
            c.close(d);
        });
        EXPECT_EQ(dialog.exec(), c.result);
        // In the two rejected cases "48213" stands in the edit when the dialog closes, yet the
        // text given back must be empty.
        EXPECT_EQ(dialog.GetText().toStdString(), c.text);
    }
}

}  // namespace
