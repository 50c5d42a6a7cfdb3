#pragma once
// What windows' content views show besides OpenGL: a still picture laid out over black, a
// backdrop (for the standalone overlay windows), and an overlay image composited over either.
// The view keeps what it shows, so the system repaints it without the engine. Main thread only.
//
// The overlay itself is described as a list of shapes in points, y up, and painted into one
// premultiplied image by `paint_shapes`.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "os/api/geometry.h"
#include "os/api/picture.h"
#include "os/api/windows.h"

namespace os {

// The rectangle of a window's content that an overlay hangs on, in points.
struct Layer {
  Rect frame;
};

// A premultiplied image at an offset of the view, in device pixels, y down.
struct OverlayImage {
  int x = 0;
  int y = 0;
  Picture picture;
};

struct Rgba {
  double r = 0, g = 0, b = 0, a = 1;

  bool operator==(const Rgba&) const = default;
};

struct Shadow {
  Rgba color;
  double opacity = 0;
  double radius = 0;
  double dx = 0, dy = 0;  // points, y up

  bool operator==(const Shadow&) const = default;
};

enum class TextAlign { Left, Center, Right };

// One drawn element. Coordinates in points, y up, in the coordinates of the painted rectangle's
// owner (the host rectangle).
struct Shape {
  enum class Kind {
    Line,    // a stroked straight line from (x0, y0) to (x1, y1), round caps, up to `stroke_end`
    Circle,  // a stroked circle around (x0, y0) of radius `radius`, clockwise from the top, up to
             // `stroke_end`, round caps
    Dot,     // a filled, bordered rounded rectangle `rect` with corner radius `radius`
    Rect,    // a filled rectangle `rect`
    Text,    // `text` in `rect` (its top at rect.y + rect.height), one line
  };
  Kind kind = Kind::Rect;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  double radius = 0;
  double line_width = 0;
  double stroke_end = 1;  // 0..1 of the path
  Rect rect;
  Rgba color;   // stroke, fill or text colour
  Rgba border;  // Dot only
  double border_width = 0;
  std::string text;
  double font_size = 0;
  double weight = 0;  // the system's weight scale, -1..1; 0 is regular
  bool tabular_digits = false;
  TextAlign align = TextAlign::Center;
  std::optional<Shadow> shadow;

  bool operator==(const Shape&) const = default;
};

// Paints `shapes` into an image of `bounds` (points, y up) at `scale` device pixels per point,
// transparent where nothing is drawn; the image's offset is `bounds` relative to `host` in device
// pixels, y down. Text is drawn in "Sans".
OverlayImage paint_shapes(const std::vector<Shape>& shapes, const Rect& bounds, const Rect& host,
                          double scale);
// The part of `host` the shapes (and their shadows) may touch; empty when none.
Rect shapes_bounds(const std::vector<Shape>& shapes, const Rect& host);

// What a standalone overlay view shows under its overlay when nothing composites it with the
// desktop: the laid-out picture of another view, or the system desktop picture under the view.
struct Backdrop {
  std::optional<ViewId> picture_of;  // none: the desktop picture

  bool operator==(const Backdrop&) const = default;
};

class Layers {
 public:
  virtual ~Layers() = default;

  // Shows `picture` laid out by `fit` over black in `view`; the view keeps the picture.
  virtual void set_contents(ViewId view, std::shared_ptr<const Picture> picture, Fit fit) = 0;
  // Lays the kept picture out again; nothing when the view shows none.
  virtual void set_fit(ViewId view, Fit fit) = 0;
  // Shows `source` under the view's overlay. A view in a composited desktop shows its overlay
  // alone and ignores this.
  virtual void set_backdrop(ViewId view, const Backdrop& source) = 0;
  // Puts `overlay` over the contents; null removes it. Only the changed area is repainted.
  virtual void set_overlay(ViewId view, const OverlayImage* overlay) = 0;
  // Forgets everything kept for `view`; call before its window is released.
  virtual void forget(ViewId view) = 0;
};

}  // namespace os
