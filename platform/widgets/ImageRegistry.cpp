/*
 * Resolves picture names from translated markup into images. The path's prefix picks the source:
 * "handle/" asks the installed lookup, "ilst/" cuts a piece from the strip, and anything else is a
 * key in the map. An optional mask colour is then made transparent. One mutex guards all the
 * fields.
 */
#include "platform/widgets/ImageRegistry.h"

#include <QColor>
#include <QMutexLocker>
#include <QUrlQuery>

#include "platform/widgets/MarkupTranslator.h"

namespace platform::widgets {

ImageRegistry& ImageRegistry::Instance() {
    static ImageRegistry registry;
    return registry;
}

void ImageRegistry::SetResource(int id, const QImage& image) {
    QMutexLocker lock(&m_lock);
    // The key equals the path of the address, so qbimage:idres/128 is found under "idres/128".
    m_images.insert(QStringLiteral("idres/") + QString::number(id), image);
}

void ImageRegistry::SetHandleLookup(HandleLookup lookup) {
    QMutexLocker lock(&m_lock);
    m_handleLookup = std::move(lookup);
}

void ImageRegistry::SetImageList(const QImage& strip, int imageWidth) {
    QMutexLocker lock(&m_lock);
    m_imageList = strip;
    m_imageListWidth = imageWidth;
}

QImage ImageRegistry::Find(const QUrl& name) const {
    if (name.scheme() != QLatin1String(kImageScheme)) return {};
    const QString key = name.path();
    QImage image;
    if (key.startsWith(QStringLiteral("handle/"))) {
        bool ok = false;
        const quint64 handle = key.mid(7).toULongLong(&ok, 16);
        HandleLookup lookup;
        {
            QMutexLocker lock(&m_lock);
            // Copied so that the call below runs unlocked; the mutex is not recursive, and a
            // lookup that used the registry would deadlock.
            lookup = m_handleLookup;
        }
        if (!ok || handle == 0 || !lookup) return {};
        image = lookup(handle);
    } else {
        QMutexLocker lock(&m_lock);
        if (key.startsWith(QStringLiteral("ilst/"))) {
            bool ok = false;
            const int index = key.mid(5).toInt(&ok);
            // With pictures 16 wide in a strip of 48, index 2 copies columns 32 to 47; index 3
            // would need 64 and gives a null image.
            if (!ok || index < 0 || m_imageListWidth <= 0 || (index + 1) * m_imageListWidth > m_imageList.width())
                return {};
            image = m_imageList.copy(index * m_imageListWidth, 0, m_imageListWidth, m_imageList.height());
        } else {
            image = m_images.value(key);
        }
    }
    const QString mask = QUrlQuery(name).queryItemValue(QStringLiteral("mask"));
    if (!image.isNull() && !mask.isEmpty()) {
        const QColor colour(u'#' + mask);
        if (colour.isValid()) {
            // Gives one QRgb per pixel for the loop. Writing through scanLine detaches the image,
            // so the registered picture keeps its colours.
            image = image.convertToFormat(QImage::Format_ARGB32);
            const QRgb transparent = colour.rgb();
            for (int y = 0; y < image.height(); ++y) {
                auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
                for (int x = 0; x < image.width(); ++x)
                    if ((line[x] | 0xFF000000u) == transparent) line[x] = 0;
            }
        }
    }
    return image;
}

void ImageRegistry::Clear() {
    QMutexLocker lock(&m_lock);
    m_images.clear();
    m_imageList = {};
    m_imageListWidth = 0;
    m_handleLookup = {};
}

}  // namespace platform::widgets
