#pragma once
// Decoded still pictures and how one is laid out on a target. Pixels are premultiplied ARGB32 in
// native byte order, the layout of Cairo's ARGB32 surfaces and of mpv's "bgra" overlays.

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "common/result.h"

namespace os {

struct Picture {
  int width = 0;
  int height = 0;
  int stride = 0;  // bytes per row, at least 4 × width
  std::vector<std::uint8_t> pixels;

  // The pixel at (x, y) as 0xAARRGGBB, premultiplied.
  std::uint32_t at(int x, int y) const;
};

// The largest picture a caller takes.
struct PictureLimits {
  int max_side = std::numeric_limits<int>::max();
  std::uint64_t max_pixels = 100'000'000;
};

// Decodes the picture at `path`, its format found from the content: HEIF/HEIC through libheif,
// everything else (PNG, JPEG, WebP, BMP, TIFF, the first frame of a GIF) through FFmpeg. Errors:
// "could not decode image: <path>", "image has empty dimensions: <path>" and
// "image is too large: <path> (<w>x<h>)" beyond `limits`, refused from the size the file
// declares, before its pixels are decoded. Any thread; never the main one for big files.
Result<Picture> decode_picture(const std::string& path, const PictureLimits& limits = {});

// How a picture covers a target, in the order of the engine's fit modes.
enum class Fit { Fill, Fit, Stretch, Center };

struct PixelSize {
  int width = 0;
  int height = 0;
};

// A destination rectangle in device pixels, y down, relative to the target's top-left corner.
struct Placement {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  bool operator==(const Placement&) const = default;
};

// Where the picture goes on the target; it may overflow it (the overflow is cropped) or leave
// parts of it uncovered (those are black). Fill scales by the larger ratio, fit by the smaller,
// both centred; stretch scales each axis on its own; center keeps the natural size, centred.
Placement still_layout(Fit fit, PixelSize picture, PixelSize target);

}  // namespace os
