// Small JPEG pictures made at run time: item thumbnails and the anti-bot image.
#pragma once

#include <string>
#include <string_view>

namespace fakesite::detail {

// A 96 x 72 picture whose colours follow the item number (a few KB).
std::string MakeThumbnailJpeg(std::string_view item);
// The characters (digits) drawn large on a noisy background, 200 x 60.
std::string MakeBotImageJpeg(std::string_view text);

}  // namespace fakesite::detail
