#include "Quillbeam/ui/dialogs/AntiBotDlg.h"

#include <QBuffer>
#include <QByteArray>
#include <QFontMetrics>
#include <QFrame>
#include <QImageReader>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <cmath>

#include "Quillbeam/engine/auction/Picture.h"
#include "platform/widgets/MarkupView.h"

const char* const kAntiBotInstruction = "eBay has asked to enter the numbers shown below for security purposes. ";

namespace {

// The picture from the bytes as received; a null image when Qt cannot read them or the picture
// is too large to be an anti-bot image.
QImage ReadPicture(std::string_view bytes) {
    if (bytes.empty()) return {};
    QByteArray data(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    if (!buffer.open(QIODevice::ReadOnly)) return {};
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (size.isValid() && int64_t{size.width()} * size.height() > CPicture::kMaxPixels) return {};
    QImage picture = reader.read();
    if (!picture.isNull() && int64_t{picture.width()} * picture.height() > CPicture::kMaxPixels) return {};
    return picture;
}

}  // namespace

CAntiBotDlg::CAntiBotDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("eBay Anti-Bot Validation"));
    setObjectName(QStringLiteral("antiBotDialog"));
    setModal(true);

    m_instruction = new platform::widgets::MarkupView(this);
    m_instruction->setObjectName(QStringLiteral("instruction"));
    m_frame = new QFrame(this);
    m_frame->setObjectName(QStringLiteral("pictureFrame"));
    m_frame->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    m_frame->hide();  // only its rectangle is used
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QStringLiteral("botText"));
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setDefault(true);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    connect(m_ok, &QPushButton::clicked, this, &CAntiBotDlg::accept);
    connect(m_cancel, &QPushButton::clicked, this, &CAntiBotDlg::reject);

    const QRect instruction = DialogUnits(7, 7, 206, 74);
    m_instruction->setGeometry(instruction);
    m_instruction->SetMaximumTextWidth(instruction.width());
    m_frame->setGeometry(DialogUnits(7, 85, 206, 73));
    m_edit->setGeometry(DialogUnits(7, 166, 206, 14));
    m_ok->setGeometry(DialogUnits(110, 187, 50, 14));
    m_cancel->setGeometry(DialogUnits(163, 187, 50, 14));
    setFixedSize(DialogUnits(0, 0, 218, 208).size());
    setTabOrder(m_edit, m_ok);
    setTabOrder(m_ok, m_cancel);
}

CAntiBotDlg::~CAntiBotDlg() = default;

QRect CAntiBotDlg::DialogUnits(int x, int y, int width, int height) const {
    // The base units of a dialog font: the average width of the Latin letters and the height.
    const QFontMetrics metrics(font());
    const double baseX =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 52.0;
    const double baseY = metrics.height();
    auto px = [](int units, double base, int per) {
        return static_cast<int>(std::lround(units * base / per));
    };
    return {px(x, baseX, 4), px(y, baseY, 8), px(width, baseX, 4), px(height, baseY, 8)};
}

QRect CAntiBotDlg::PictureRect() const { return m_frame->geometry(); }

bool CAntiBotDlg::OnInitDialog() {
    // The edit shows the typed text (empty at first).
    m_edit->setText(m_text);
    QString instruction = QString::fromLatin1(kAntiBotInstruction);
    if (!m_errorText.isEmpty()) instruction += QStringLiteral("<br><br><font color=red>") + m_errorText + "</font>";
    m_instruction->SetMarkup(instruction);
    m_picture = ReadPicture(m_imageBuffer);
    m_imageBuffer = {};  // not needed any more; the caller's bytes may go
    m_edit->setFocus();
    return true;
}

void CAntiBotDlg::showEvent(QShowEvent* event) {
    if (!m_initialised) {
        m_initialised = true;
        OnInitDialog();
    }
    QDialog::showEvent(event);
}

void CAntiBotDlg::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    if (m_picture.isNull()) return;
    // The whole picture, scaled to fill the frame's rectangle, clipped to the client area.
    QPainter painter(this);
    painter.setClipRect(rect());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(PictureRect(), m_picture);
}

void CAntiBotDlg::accept() {
    m_text = m_edit->text();
    QDialog::accept();
}
