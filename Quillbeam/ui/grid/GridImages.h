// The grid's image list: one strip of 32 pictures, 12 by 12 pixels, drawn once on first use.
// 0 the check-box header, 1 the bid button and 1..6 its animation, 7 the refresh button and 7..12
// its animation, 13..22 one to ten messages, 23 the bid button while Shift is held, 24..29 the
// thumbnail fetch, 30 unread messages, 31 Buy Now. GUI thread only.
#pragma once

#include <QPixmap>

namespace qbgrid {

inline constexpr int kGridImageCount = 32;
inline constexpr int kGridImageSize = 12;

// The picture at `index`, or a null pixmap outside 0..31.
const QPixmap& GridImage(int index);

}  // namespace qbgrid
