#pragma once
// Draws a layer tree with Cairo and Pango: the display layer's current frame placed by its gravity
// on its black background, then the overlay layers above it, each over its shadow (a glow when
// the offset is zero), blurred as Core Animation blurs one. y points up in the model; the painter
// flips it.

#include <cairo.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "extension/platform/layers.h"

namespace ext {

class Painter {
 public:
  Painter();
  ~Painter();
  Painter(const Painter&) = delete;
  Painter& operator=(const Painter&) = delete;

  void paint(cairo_t* cr, const Layer& root, Size size);

 private:
  void paint_layer(cairo_t* cr, const Layer& layer);
  void paint_shadow(cairo_t* cr, const Layer& layer);
  void paint_video(cairo_t* cr, const DisplayLayer& layer);

  // Each shadowed layer's last drawing (an A8 image at `left`, `top` in device pixels) and its
  // blur; kept while the layer is painted, and blurred again only when the drawing changes.
  struct CachedShadow {
    int left = 0, top = 0;
    double sigma = 0;
    std::vector<unsigned char> drawn;
    cairo_surface_t* blurred = nullptr;
    bool used = false;
  };
  std::map<const Layer*, CachedShadow> shadows_;

  // The last frame converted to a Cairo image, kept while the same frame stays on screen.
  const VideoFrame* cached_frame_ = nullptr;
  std::shared_ptr<const VideoFrame> cached_owner_;
  cairo_surface_t* cached_image_ = nullptr;
};

// The same picture as the window shows, saved as a PNG; false when it cannot be written.
bool dump_png(const Layer& root, Size size, const std::string& path);

}  // namespace ext
