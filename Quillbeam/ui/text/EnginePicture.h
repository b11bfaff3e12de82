// The engine's pictures (plain 0xAARRGGBB pixels, engine/auction/Picture.h) as the interface's
// images: the one place where a CPicture becomes a QImage.
#pragma once

#include <QImage>
#include <cstdint>
#include <memory>

struct CPicture;

namespace qb::text {

// A copy of the picture's pixels; a null image for no picture or one that is not valid.
QImage ToQImage(const std::shared_ptr<const CPicture>& picture);

// The picture that a handle of the engine's picture table names (what "<bmp handle=0x...>" in
// notification markup carries); a null image when the handle names nothing.
QImage PictureOfHandle(uint64_t handle);

}  // namespace qb::text
