/*
 * Shows markup in a modal box with an optional icon and either Yes and No or a single Ok.
 * ShowMarkupMessageBox first offers the question to an installed answerer and builds the dialog
 * only if that gives no answer. The buttons close the dialog with the answer code itself, which
 * exec returns.
 */
#include "platform/widgets/MarkupMessageBox.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "platform/widgets/MarkupView.h"

namespace platform::widgets {

namespace {

// Returns a reference, so that SetMarkupMessageBoxAnswerer assigns the same object that
// ShowMarkupMessageBox calls.
MarkupMessageBoxAnswerer& Answerer() {
    static MarkupMessageBoxAnswerer answerer;
    return answerer;
}

QStyle::StandardPixmap PixmapOf(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::Hand: return QStyle::SP_MessageBoxCritical;
        case MessageIcon::Exclamation: return QStyle::SP_MessageBoxWarning;
        case MessageIcon::Question: return QStyle::SP_MessageBoxQuestion;
        default: return QStyle::SP_MessageBoxInformation;
    }
}

}  // namespace

MarkupMessageBox::MarkupMessageBox(QWidget* owner, const QString& markup, const QString& caption,
                                   MessageButtons buttons, MessageIcon icon, bool topmost)
    : QDialog(owner), m_markup(markup) {
    setWindowTitle(caption);
    // Set before the box is shown, because changing a window flag hides a visible widget.
    if (topmost) setWindowFlag(Qt::WindowStaysOnTopHint);
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    if (icon != MessageIcon::None) {
        auto* picture = new QLabel(this);
        const int size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
        picture->setPixmap(style()->standardIcon(PixmapOf(icon), nullptr, this).pixmap(size, size));
        picture->setAlignment(Qt::AlignTop);
        row->addWidget(picture, 0, Qt::AlignTop);
    }
    m_view = new MarkupView(this);
    m_view->SetMaximumTextWidth(560);
    m_view->SetMarkup(markup);
    row->addWidget(m_view, 1);
    layout->addLayout(row);
    auto* box = new QDialogButtonBox(this);
    if (buttons == MessageButtons::YesNo) {
        // Uses done with the answer code instead of accept or reject, so that the result tells
        // Yes, No and Ok apart from a dismissed box.
        connect(box->addButton(QDialogButtonBox::Yes), &QPushButton::clicked, this, [this] { done(AnswerYes); });
        QPushButton* no = box->addButton(QDialogButtonBox::No);
        connect(no, &QPushButton::clicked, this, [this] { done(AnswerNo); });
    } else {
        QPushButton* ok = box->addButton(QDialogButtonBox::Ok);
        ok->setDefault(true);
        connect(ok, &QPushButton::clicked, this, [this] { done(AnswerOk); });
    }
    layout->addWidget(box);
}

int ShowMarkupMessageBox(QWidget* owner, const QString& markup, const QString& caption, MessageButtons buttons,
                         MessageIcon icon, bool topmost) {
    // An answerer that returns no value lets this one question through to the real box.
    if (Answerer()) {
        if (const std::optional<int> answer = Answerer()(markup, caption)) return *answer;
    }
    MarkupMessageBox box(owner, markup, caption, buttons, icon, topmost);
    const int result = box.exec();
    // Escape and the close box reject the box.
    if (result == QDialog::Rejected) return buttons == MessageButtons::YesNo ? AnswerNo : AnswerOk;
    return result;
}

// An empty function removes the answerer, and the boxes appear again.
void SetMarkupMessageBoxAnswerer(MarkupMessageBoxAnswerer answerer) { Answerer() = std::move(answerer); }

}  // namespace platform::widgets
