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
    m_images.insert(QStringLiteral("idres/") + QString::number(id), image);
}

quint64 ImageRegistry::AddHandle(const QImage& image) {
    QMutexLocker lock(&m_lock);
    const quint64 handle = ++m_lastHandle;
    m_images.insert(QStringLiteral("handle/") + QString::number(handle, 16), image);
    return handle;
}

void ImageRegistry::RemoveHandle(quint64 handle) {
    QMutexLocker lock(&m_lock);
    m_images.remove(QStringLiteral("handle/") + QString::number(handle, 16));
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
    {
        QMutexLocker lock(&m_lock);
        if (key.startsWith(QStringLiteral("ilst/"))) {
            bool ok = false;
            const int index = key.mid(5).toInt(&ok);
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
}

}  // namespace platform::widgets
