/*
 * Shows notification markup as a rich-text document in a widget and turns a press on a link into a
 * signal or an opened address. Setters store their value and mark the document stale; the size
 * hint, the link lookup and the paint each call EnsureLaidOut first, which does the pending
 * rebuild. The document asks loadResource for its pictures, which come from the image registry.
 * TranslateMarkupWithPictures is a separate path that writes the pictures into the text as PNG
 * data.
 */
#include "platform/widgets/MarkupView.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QDesktopServices>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <cmath>

#include "platform/widgets/ImageRegistry.h"
#include "platform/widgets/MarkupTranslator.h"

namespace platform::widgets {

namespace {

// One opener shared by all views of the process. It starts empty, which ActivateLink takes as the
// cue to use QDesktopServices.
MarkupView::AddressOpener& Opener() {
    static MarkupView::AddressOpener opener;
    return opener;
}

}  // namespace

MarkupDocument::MarkupDocument(QObject* parent) : QTextDocument(parent) { setDocumentMargin(2); }

void MarkupDocument::SetMarkup(const QString& markup) { setHtml(TranslateMarkup(markup)); }

// The base class is not called for other names, since its own lookup could read local files.
QVariant MarkupDocument::loadResource(int type, const QUrl& name) {
    if (type == QTextDocument::ImageResource && name.scheme() == QLatin1String(kImageScheme)) {
        const QImage image = ImageRegistry::Instance().Find(name);
        if (!image.isNull()) return image;
        // A name that finds nothing (a thumbnail gone meanwhile) draws nothing: an empty answer
        // would draw the toolkit's missing-picture box.
        QImage nothing(1, 1, QImage::Format_ARGB32);
        // A new QImage has uninitialised pixels, so without the fill the single pixel could show.
        nothing.fill(Qt::transparent);
        return nothing;
    }
    return {};
}

QString TranslateMarkupWithPictures(const QString& markup) {
    // Relies on WriteTag putting src first and in double quotes. A "<img" typed as plain text
    // cannot match, because the translator escapes a stray "<".
    static const QRegularExpression image(
        QStringLiteral("<img src=\"(%1:[^\"]*)\"[^>]*>").arg(QLatin1String(kImageScheme)));
    const QString translated = TranslateMarkup(markup);
    QString out;
    out.reserve(translated.size());
    qsizetype done = 0;
    for (QRegularExpressionMatchIterator it = image.globalMatch(translated); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        out += QStringView(translated).mid(done, match.capturedStart() - done);
        // Moved past the tag before the checks below, so that a `continue` drops the whole picture
        // tag and keeps the text around it.
        done = match.capturedEnd();
        const QImage picture = ImageRegistry::Instance().Find(QUrl(match.captured(1)));
        if (picture.isNull()) continue;  // names nothing: left out
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!picture.save(&buffer, "PNG")) continue;
        QString tag = match.captured(0);
        // Offsets in the match count from the whole text, so the tag's start is subtracted: the
        // address begins at 10, after `<img src="`. Width and height stay in the tag.
        tag.replace(match.capturedStart(1) - match.capturedStart(), match.capturedLength(1),
                    QStringLiteral("data:image/png;base64,") + QLatin1String(png.toBase64()));
        out += tag;
    }
    out += QStringView(translated).mid(done);
    return out;
}

MarkupView::MarkupView(QWidget* parent) : QWidget(parent) {
    // Without tracking, move events come only while a button is held, and the cursor would not
    // change over a link.
    setMouseTracking(true);
    setAttribute(Qt::WA_TranslucentBackground);
}

void MarkupView::SetMarkup(const QString& markup) {
    m_markup = markup;
    Invalidate(true);
}

void MarkupView::SetMaximumTextWidth(int width) {
    m_maximumTextWidth = width;
    Invalidate(false);
}

void MarkupView::Invalidate(bool content) {
    // Only ever raised here: a width change after new markup must not cancel the pending rebuild.
    if (content) m_contentStale = true;
    m_layoutStale = true;
    updateGeometry();
    update();
}

void MarkupView::EnsureLaidOut() const {
    if (!m_contentStale && !m_layoutStale) return;
    // Each change of the font, the width or the text lays the whole document out again: the old
    // text goes first, and the new one goes in with the font set and no width bound.
    if (m_contentStale) m_document.setPlainText(QString());
    if (m_document.defaultFont() != font()) m_document.setDefaultFont(font());
    m_document.setTextWidth(-1);
    if (m_contentStale) m_document.SetMarkup(m_markup);
    m_contentStale = false;
    m_layoutStale = false;
    // Measured while no width bound is set. With a margin of 2, an ideal width of 100 gives 104;
    // one of 600 gives 604, which the default maximum cuts to 420, so the text wraps.
    const qreal ideal = m_document.idealWidth() + 2 * m_document.documentMargin();
    m_document.setTextWidth(std::min<qreal>(ideal, m_maximumTextWidth));
}

QSize MarkupView::sizeHint() const {
    EnsureLaidOut();
    const QSizeF size = m_document.size();
    return {static_cast<int>(std::ceil(size.width())), static_cast<int>(std::ceil(size.height()))};
}

QString MarkupView::LinkAt(const QPoint& pos) const {
    EnsureLaidOut();
    // The paint draws the document at the widget's origin, so widget coordinates serve as document
    // coordinates unchanged.
    return m_document.documentLayout()->anchorAt(pos);
}

bool MarkupView::ActivateLink(const QString& target) {
    const QString messagePrefix = QLatin1String(kMessageLinkScheme) + u':';
    if (target.startsWith(messagePrefix)) {
        emit messageLink(target.mid(messagePrefix.size()));
        return true;
    }
    // Checked again although the translator filters `href`, because this method takes a target
    // from any caller.
    if (!IsOpenableAddress(target)) return false;
    const QUrl url(target, QUrl::StrictMode);
    const AddressOpener& opener = Opener();
    return opener ? opener(url) : QDesktopServices::openUrl(url);
}

void MarkupView::SetAddressOpener(AddressOpener opener) { Opener() = std::move(opener); }

void MarkupView::paintEvent(QPaintEvent*) {
    EnsureLaidOut();
    QPainter painter(this);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = palette();
    context.palette.setColor(QPalette::Text, palette().color(QPalette::ToolTipText));
    m_document.documentLayout()->draw(&painter, context);
}

void MarkupView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        const QString target = LinkAt(event->position().toPoint());
        // A press on a link is accepted even when the target is refused; other presses take the
        // base class's handling.
        if (!target.isEmpty()) {
            ActivateLink(target);
            event->accept();
            return;
        }
    }
    QWidget::mousePressEvent(event);
}

void MarkupView::mouseMoveEvent(QMouseEvent* event) {
    if (LinkAt(event->position().toPoint()).isEmpty())
        unsetCursor();
    else
        setCursor(Qt::PointingHandCursor);
    QWidget::mouseMoveEvent(event);
}

}  // namespace platform::widgets
