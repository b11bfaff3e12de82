/*
 * Turns engine pictures into images that own their pixels; a missing or invalid picture gives a
 * null image on either route.
 */
#include "Quillbeam/ui/text/EnginePicture.h"

#include <limits>

#include "Quillbeam/engine/auction/Picture.h"

namespace qb::text {

QImage ToQImage(const std::shared_ptr<const CPicture>& picture) {
    if (!picture || !picture->IsValid()) return {};
    // This constructor only borrows the buffer, so copy() lets the image outlive the picture.
    return QImage(reinterpret_cast<const uchar*>(picture->pixels.data()), picture->width, picture->height,
                  picture->width * 4, QImage::Format_ARGB32)
        .copy();
}

QImage PictureOfHandle(uint64_t handle) {
    // Without the range check the cast would cut 0x100000001 to 1, another picture's handle.
    if (handle == 0 || handle > std::numeric_limits<uint32_t>::max()) return {};
    return ToQImage(FindPictureByHandle(static_cast<uint32_t>(handle)));
}

}  // namespace qb::text
