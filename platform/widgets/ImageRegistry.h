// The pictures that notification markup shows: a process-wide map from the names that `icon`,
// `bmp` and `ilst` use (a resource id, a handle, an index into the balloon's image list) to
// images. The interface fills it at start with the program's icons and bitmaps and the image
// list. Handles are not kept here: they name the program's own table of pictures (the auctions'
// thumbnails), which the program connects once with SetHandleLookup, so that a handle written
// into markup finds the very picture it was made for. Safe to use from any thread; images are
// copied in and out.
#pragma once

#include <QHash>
#include <QImage>
#include <QMutex>
#include <QString>
#include <QUrl>
#include <functional>

namespace platform::widgets {

class ImageRegistry {
public:
    static ImageRegistry& Instance();

    // The picture of `<icon idres=id>` and `<bmp idres=id>`.
    void SetResource(int id, const QImage& image);
    // The picture of `<icon handle=0x...>` / `<bmp handle=0x...>`: a null image when the handle
    // names nothing. Called without the registry's lock, on whatever thread lays the markup out.
    using HandleLookup = std::function<QImage(quint64 handle)>;
    // Installs the lookup of handles (an empty function removes it: then no handle names a picture).
    void SetHandleLookup(HandleLookup lookup);
    // The image list of `<ilst index=n>`: a strip of pictures `imageWidth` pixels wide each.
    void SetImageList(const QImage& strip, int imageWidth);

    // The picture that a translated text names (qbimage:idres/128, qbimage:handle/1f,
    // qbimage:ilst/13, with "?mask=RRGGBB" for a bitmap whose colour is made transparent). A null
    // image when nothing is registered under the name.
    QImage Find(const QUrl& name) const;

    // Forgets everything, the handle lookup too (tests).
    void Clear();

private:
    ImageRegistry() = default;

    mutable QMutex m_lock;
    QHash<QString, QImage> m_images;  // by "idres/<id>"
    QImage m_imageList;
    int m_imageListWidth = 0;
    HandleLookup m_handleLookup;
};

}  // namespace platform::widgets
