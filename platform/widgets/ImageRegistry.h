// The pictures that notification markup shows: a process-wide map from the names that `icon`,
// `bmp` and `ilst` use (a resource id, a handle, an index into the balloon's image list) to
// images. The interface fills it at start (the program's icons and bitmaps) and whenever it makes
// a picture for a text (a handle). Safe to use from any thread; images are copied in and out.
#pragma once

#include <QHash>
#include <QImage>
#include <QMutex>
#include <QString>
#include <QUrl>

namespace platform::widgets {

class ImageRegistry {
public:
    static ImageRegistry& Instance();

    // The picture of `<icon idres=id>` and `<bmp idres=id>`.
    void SetResource(int id, const QImage& image);
    // A new handle for `<icon handle=0x...>` / `<bmp handle=0x...>`; never 0, never reused.
    quint64 AddHandle(const QImage& image);
    void RemoveHandle(quint64 handle);
    // The image list of `<ilst index=n>`: a strip of pictures `imageWidth` pixels wide each.
    void SetImageList(const QImage& strip, int imageWidth);

    // The picture that a translated text names (qbimage:idres/128, qbimage:handle/1f,
    // qbimage:ilst/13, with "?mask=RRGGBB" for a bitmap whose colour is made transparent). A null
    // image when nothing is registered under the name.
    QImage Find(const QUrl& name) const;

    // Forgets everything (tests).
    void Clear();

private:
    ImageRegistry() = default;

    mutable QMutex m_lock;
    QHash<QString, QImage> m_images;  // by "idres/<id>" and "handle/<hex>"
    QImage m_imageList;
    int m_imageListWidth = 0;
    quint64 m_lastHandle = 0;
};

}  // namespace platform::widgets
