/*
 * Reads single pixels of a decoded picture and computes, unrounded, where one lands on a target.
 */
#include "os/api/picture.h"

#include <algorithm>
#include <cstring>

namespace os {

std::uint32_t Picture::at(int x, int y) const {
  std::uint32_t pixel = 0;
  // Copying the bytes works for any stride, even one that leaves rows unaligned; x and y go
  // unchecked.
  std::memcpy(&pixel, pixels.data() + static_cast<std::size_t>(y) * stride + 4 * x, 4);
  return pixel;
}

Placement still_layout(Fit fit, PixelSize picture, PixelSize target) {
  const double pw = picture.width, ph = picture.height;
  const double tw = target.width, th = target.height;
  // An empty picture would divide by zero below; it gets an all-zero placement, even for Stretch.
  if (pw <= 0 || ph <= 0) return {};
  double w = pw, h = ph;
  switch (fit) {
    case Fit::Fill:
    case Fit::Fit: {
      const double rx = tw / pw, ry = th / ph;
      const double r = fit == Fit::Fill ? std::max(rx, ry) : std::min(rx, ry);
      w = pw * r;
      h = ph * r;
      break;
    }
    case Fit::Stretch:
      return {0, 0, tw, th};
    case Fit::Center:
      break;
  }
  return {(tw - w) / 2, (th - h) / 2, w, h};
}

}  // namespace os
