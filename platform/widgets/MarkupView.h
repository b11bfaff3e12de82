// A widget that shows notification markup (see MarkupTranslator.h) and acts on its links.
//
// SetMarkup only keeps the markup: the document is built and laid out when something first needs
// it (the size hint, a link lookup, a paint, Document()), so that markup replaced many times
// before it is shown is laid out once.
//
// Links act on the mouse press, not on the release. A `msg` link stays in the program: the view
// emits messageLink with its text. An `href` link opens its address in the browser, and only when
// it is an http or https address; anything else is refused. Pictures come from the image
// registry; the document never loads anything else (no files, no network).
#pragma once

#include <QTextDocument>
#include <QUrl>
#include <QWidget>
#include <functional>

namespace platform::widgets {

// A rich-text document whose pictures come from the image registry alone; a picture the
// registry does not have draws nothing.
class MarkupDocument : public QTextDocument {
    Q_OBJECT
public:
    explicit MarkupDocument(QObject* parent = nullptr);
    // Shows `markup` (notification markup).
    void SetMarkup(const QString& markup);

protected:
    QVariant loadResource(int type, const QUrl& name) override;
};

// The translated markup for the toolkit's own rich-text widgets (a label, the standard message
// box), which cannot reach the image registry: each picture the registry has goes into the text
// itself (a data address of its PNG); a picture that names nothing is left out.
QString TranslateMarkupWithPictures(const QString& markup);

class MarkupView : public QWidget {
    Q_OBJECT
public:
    // Opens an address in the browser; true when it was handed on.
    using AddressOpener = std::function<bool(const QUrl&)>;

    explicit MarkupView(QWidget* parent = nullptr);

    // Shows `markup`, laid out no wider than the maximum width (then it wraps).
    void SetMarkup(const QString& markup);
    QString Markup() const { return m_markup; }
    void SetMaximumTextWidth(int width);

    // The link target at a point of the widget (the translated form: "msg:<text>" or an
    // address); empty when there is no link there.
    QString LinkAt(const QPoint& pos) const;
    // Acts on a link target as a press on it does. False when the target was refused.
    bool ActivateLink(const QString& target);

    // Replaces the browser opener for the whole process (tests); an empty function restores
    // QDesktopServices::openUrl.
    static void SetAddressOpener(AddressOpener opener);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // The shown markup's document, built and laid out.
    MarkupDocument* Document() {
        EnsureLaidOut();
        return &m_document;
    }

signals:
    // A `msg` link was pressed; `text` is its msg text.
    void messageLink(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    // Marks the layout stale (and the document too, with `content`); the next reader rebuilds it.
    void Invalidate(bool content);
    // Builds the document from the markup and lays it out, when either is stale.
    void EnsureLaidOut() const;

    // Built from m_markup on demand (hence mutable: const readers build it).
    mutable MarkupDocument m_document;
    QString m_markup;
    int m_maximumTextWidth = 420;
    mutable bool m_contentStale = false;
    mutable bool m_layoutStale = false;
};

}  // namespace platform::widgets
