/*
 * Paints a layer tree through Cairo, from the root down. `paint` clears to black and flips the
 * axes, then `paint_layer` recurses: a layer's shadow goes first, then its own drawing, then its
 * video, then its sublayers on top. Shadows and the converted video frame are cached between
 * calls, so one painter should be kept for as long as a window is drawn. `dump_png` uses a painter
 * of its own and starts with empty caches.
 */
#include "extension/platform/x11/painter.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <type_traits>
#include <vector>

namespace ext {

Painter::Painter() = default;

// Cairo surfaces are held as raw references here, so both caches are released by hand.
Painter::~Painter() {
  if (cached_image_ != nullptr) cairo_surface_destroy(cached_image_);
  for (auto& [layer, cached] : shadows_) cairo_surface_destroy(cached.blurred);
}

namespace {

void set_color(cairo_t* cr, const Color& c, double opacity = 1) {
  cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha * opacity);
}

// Adds the outline at the origin, not at `r.x`, `r.y`, because `paint_layer` has already moved
// there. The radius is limited to half the shorter side: a 100 by 20 box with radius 15 gets 10,
// which makes its ends half circles.
void rounded_rect(cairo_t* cr, const Rect& r, double radius) {
  radius = std::min({radius, r.width / 2, r.height / 2});
  if (radius <= 0) {
    cairo_rectangle(cr, 0, 0, r.width, r.height);
    return;
  }
  // Without a new sub-path, `cairo_arc` would first draw a line from the current point to the
  // start of the arc.
  cairo_new_sub_path(cr);
  cairo_arc(cr, r.width - radius, radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, r.width - radius, r.height - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, radius, r.height - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, radius, radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// The arc of radius r tangent to (current point -> corner) and (corner -> toward).
void tangent_arc(cairo_t* cr, const ArcTo& a) {
  double x0, y0;
  cairo_get_current_point(cr, &x0, &y0);
  // Both arms are measured from the corner outward, so their cross product is zero when the three
  // points lie on one line.
  const double ux = x0 - a.corner.x, uy = y0 - a.corner.y;
  const double vx = a.toward.x - a.corner.x, vy = a.toward.y - a.corner.y;
  const double lu = std::hypot(ux, uy), lv = std::hypot(vx, vy);
  const double cross = ux * vy - uy * vx;
  // No arc fits a zero radius, an arm without length or a straight line, and the divisions below
  // would fail; the path then simply goes to the corner.
  if (a.radius <= 0 || lu == 0 || lv == 0 || std::abs(cross) < 1e-12) {
    cairo_line_to(cr, a.corner.x, a.corner.y);
    return;
  }
  const double nux = ux / lu, nuy = uy / lu, nvx = vx / lv, nvy = vy / lv;
  // Half the angle between the arms fixes everything: the tangent points lie radius / tan(half)
  // along each arm, the centre radius / sin(half) along the bisector. At a right angle with radius
  // 10, half is 45 degrees, the tangent points are 10 from the corner and the centre is about
  // 14.14 from it.
  const double half = std::acos(std::clamp(nux * nvx + nuy * nvy, -1.0, 1.0)) / 2;
  const double along = a.radius / std::tan(half);
  const double bx = nux + nvx, by = nuy + nvy, lb = std::hypot(bx, by);
  const double cx = a.corner.x + bx / lb * a.radius / std::sin(half);
  const double cy = a.corner.y + by / lb * a.radius / std::sin(half);
  const double t1x = a.corner.x + nux * along, t1y = a.corner.y + nuy * along;
  const double t2x = a.corner.x + nvx * along, t2y = a.corner.y + nvy * along;
  cairo_line_to(cr, t1x, t1y);
  const double a1 = std::atan2(t1y - cy, t1x - cx), a2 = std::atan2(t2y - cy, t2x - cx);
  // The short way round: the turn from the first tangent point to the second.
  if ((t1x - cx) * (t2y - cy) - (t1y - cy) * (t2x - cx) > 0)
    cairo_arc(cr, cx, cy, a.radius, a1, a2);
  else
    cairo_arc_negative(cr, cx, cy, a.radius, a1, a2);
}

void build_path(cairo_t* cr, const Path& path) {
  // Cairo's save and restore do not cover the current path, so it is emptied here or leftovers
  // would become part of this shape.
  cairo_new_path(cr);
  for (const auto& element : path.elements())
    std::visit(
        [&](const auto& e) {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, MoveTo>) cairo_move_to(cr, e.to.x, e.to.y);
          if constexpr (std::is_same_v<E, LineTo>) cairo_line_to(cr, e.to.x, e.to.y);
          // The arc depends on the current point, so elements must be replayed in their stored
          // order.
          if constexpr (std::is_same_v<E, ArcTo>) tangent_arc(cr, e);
          if constexpr (std::is_same_v<E, CurveTo>)
            cairo_curve_to(cr, e.control1.x, e.control1.y, e.control2.x, e.control2.y, e.to.x,
                           e.to.y);
          if constexpr (std::is_same_v<E, ClosePath>) cairo_close_path(cr);
        },
        element);
}

// Keeps the first `fraction` of the current path's length, flattened.
void cut_path(cairo_t* cr, double fraction) {
  // Flattening turns curves into short line segments, whose lengths can simply be added up.
  cairo_path_t* flat = cairo_copy_path_flat(cr);
  struct Piece {
    bool move;
    double x, y;
  };
  std::vector<Piece> pieces;
  // The start of the current sub-path: a close element carries no point, so it is stored as a line
  // back to here.
  double sx = 0, sy = 0;
  // `header.length` counts the header together with its points, so adding it lands on the next
  // header.
  for (int i = 0; i < flat->num_data; i += flat->data[i].header.length) {
    const auto& h = flat->data[i].header;
    const auto* p = &flat->data[i + 1];
    if (h.type == CAIRO_PATH_MOVE_TO) {
      pieces.push_back({true, p->point.x, p->point.y});
      sx = p->point.x, sy = p->point.y;
    } else if (h.type == CAIRO_PATH_LINE_TO) {
      pieces.push_back({false, p->point.x, p->point.y});
    } else if (h.type == CAIRO_PATH_CLOSE_PATH) {
      pieces.push_back({false, sx, sy});
    }
  }
  cairo_path_destroy(flat);
  double total = 0;
  for (std::size_t i = 1; i < pieces.size(); ++i)
    if (!pieces[i].move)
      total += std::hypot(pieces[i].x - pieces[i - 1].x, pieces[i].y - pieces[i - 1].y);
  // Length still to be drawn. For a square of side 10 and a fraction of 0.6 it starts at 24: two
  // sides are drawn whole, leaving 4, and the third is cut at t = 0.4. Moves between sub-paths
  // cost nothing.
  double left = total * fraction;
  cairo_new_path(cr);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (pieces[i].move || i == 0) {
      cairo_move_to(cr, pieces[i].x, pieces[i].y);
      continue;
    }
    const double dx = pieces[i].x - pieces[i - 1].x, dy = pieces[i].y - pieces[i - 1].y;
    const double len = std::hypot(dx, dy);
    if (len >= left) {
      // A piece without length can arrive when nothing is left, and 0 / 0 must not reach the path.
      const double t = len > 0 ? left / len : 0;
      cairo_line_to(cr, pieces[i - 1].x + dx * t, pieces[i - 1].y + dy * t);
      return;
    }
    cairo_line_to(cr, pieces[i].x, pieces[i].y);
    left -= len;
  }
}

// The fill covers the whole path, while the stroke covers only its first `stroke_end` part. That
// is why the fill comes first: `cut_path` replaces the path in the context.
void paint_shape(cairo_t* cr, const ShapeLayer& s) {
  if (s.path.empty()) return;
  build_path(cr, s.path);
  if (s.fill) {
    set_color(cr, *s.fill);
    // Preserves the path, which the stroke below still needs.
    cairo_fill_preserve(cr);
  }
  // An end of zero has to skip the stroke altogether, since round or square caps would still mark
  // a dot on a path without length.
  if (!s.stroke || s.stroke_end <= 0) return;
  if (s.stroke_end < 1) cut_path(cr, s.stroke_end);
  cairo_set_line_width(cr, s.line_width);
  cairo_set_line_cap(cr, s.line_cap == LineCap::Round    ? CAIRO_LINE_CAP_ROUND
                         : s.line_cap == LineCap::Square ? CAIRO_LINE_CAP_SQUARE
                                                         : CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  set_color(cr, *s.stroke);
  cairo_stroke(cr);
}

void paint_text(cairo_t* cr, const TextLayer& t) {
  if (t.text.empty()) return;
  cairo_save(cr);
  // Text runs downward from the top of its frame.
  cairo_translate(cr, 0, t.frame.height);
  // Cancels the flip made in `paint`; otherwise the glyphs would come out mirrored top to bottom.
  cairo_scale(cr, 1, -1);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_new();
  pango_font_description_set_family(
      font, t.font.family == "HelveticaNeue" ? "sans-serif" : t.font.family.c_str());
  // An absolute size is in drawing units, not points, so the font resolution does not change it.
  // Pango counts in units of 1 / PANGO_SCALE.
  pango_font_description_set_absolute_size(font, std::max(t.font_size, 1.0) * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  // Tabular digits all have the same width, so a changing number does not shift sideways.
  if (t.font.tabular_digits) {
    PangoAttrList* attrs = pango_attr_list_new();
    // The list takes ownership of the attribute, so only the list is released.
    pango_attr_list_insert(attrs, pango_attr_font_features_new("tnum"));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
  }
  // Alignment needs a width to work within; text that is wider wraps at it.
  pango_layout_set_width(layout, static_cast<int>(t.frame.width * PANGO_SCALE));
  pango_layout_set_alignment(layout, t.centered ? PANGO_ALIGN_CENTER : PANGO_ALIGN_LEFT);
  pango_layout_set_text(layout, t.text.c_str(), -1);
  set_color(cr, t.foreground);
  cairo_move_to(cr, 0, 0);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
  cairo_restore(cr);
}

// What a layer draws of itself, apart from a video: its background, its shape or its text. Its
// shadow is made from this.
void paint_own(cairo_t* cr, const Layer& layer) {
  // The background goes down first, so that a shape or text lies over it.
  if (layer.background) {
    rounded_rect(cr, layer.frame, layer.corner_radius);
    set_color(cr, *layer.background);
    cairo_fill(cr);
  }
  if (const auto* shape = dynamic_cast<const ShapeLayer*>(&layer)) paint_shape(cr, *shape);
  if (const auto* text = dynamic_cast<const TextLayer*>(&layer)) paint_text(cr, *text);
}

// The widths of three box passes whose sum approximates a Gaussian of deviation `sigma`.
std::array<int, 3> box_widths(double sigma) {
  const double ideal = std::sqrt(4 * sigma * sigma + 1);  // 12σ²/n + 1 with n = 3
  int lower = static_cast<int>(std::floor(ideal));
  // An odd box has a centre pixel, so a pass does not shift the image.
  if (lower % 2 == 0) --lower;
  // How many of the three passes take the smaller width; the others take the next odd one. For
  // sigma 5 the ideal is about 10.05, `lower` becomes 9 and m is round(1.5) = 2, giving widths 9,
  // 9 and 11.
  const double m = std::round((12 * sigma * sigma - 3.0 * lower * lower - 12.0 * lower - 9) /
                              (-4.0 * lower - 4));
  std::array<int, 3> widths{};
  for (int i = 0; i < 3; ++i) widths[static_cast<std::size_t>(i)] = i < m ? lower : lower + 2;
  return widths;
}

// One box pass of odd `width` along each line of `from` into `to`; zero beyond the edges.
void box_pass(const std::vector<float>& from, std::vector<float>& to, int lines, int length,
              std::ptrdiff_t line_step, std::ptrdiff_t step, int width) {
  // Keeps a running sum, so the cost per pixel does not grow with the width. `step` leads to the
  // next sample in a line and `line_step` to the next line, which lets the same code serve rows
  // and columns. `from` and `to` must be different buffers, because samples behind the current one
  // are read again.
  const int r = width / 2;
  const float scale = 1.0f / static_cast<float>(width);
  for (int line = 0; line < lines; ++line) {
    const std::ptrdiff_t base = line * line_step;
    const auto at = [&](int i) { return from[static_cast<std::size_t>(base + i * step)]; };
    float sum = 0;
    // The window of sample 0 reaches only forward. With width 5 it starts as samples 0 to 2; after
    // sample 2 is written, sample 5 enters and sample 0 leaves.
    for (int i = 0; i <= r && i < length; ++i) sum += at(i);
    for (int i = 0; i < length; ++i) {
      // The divisor stays the full width near the edges too, so the blur fades out there.
      to[static_cast<std::size_t>(base + i * step)] = sum * scale;
      if (i + r + 1 < length) sum += at(i + r + 1);
      if (i - r >= 0) sum -= at(i - r);
    }
  }
}

// Blurs an A8 image in place: three box passes along the rows, then three along the columns.
void blur_alpha(cairo_surface_t* mask, double sigma) {
  // A deviation this small would hardly show, so the mask stays sharp.
  if (sigma < 0.5) return;
  cairo_surface_flush(mask);
  const int w = cairo_image_surface_get_width(mask), h = cairo_image_surface_get_height(mask);
  // Cairo may pad its rows, so the stride can exceed the width; the float buffers are packed
  // without padding.
  const int stride = cairo_image_surface_get_stride(mask);
  unsigned char* data = cairo_image_surface_get_data(mask);
  std::vector<float> a(static_cast<std::size_t>(w) * h), b(a.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      a[static_cast<std::size_t>(y) * w + x] = data[static_cast<std::ptrdiff_t>(y) * stride + x];
  // Floats carry the fractions through all six passes, and rounding happens once at the end. Each
  // swap leaves the newest result in `a`.
  for (const int width : box_widths(sigma)) {
    box_pass(a, b, h, w, w, 1, width);
    std::swap(a, b);
  }
  for (const int width : box_widths(sigma)) {
    // For columns the roles change: there are `w` lines that start 1 apart, with samples `w`
    // apart.
    box_pass(a, b, w, h, 1, w, width);
    std::swap(a, b);
  }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      data[static_cast<std::ptrdiff_t>(y) * stride + x] = static_cast<unsigned char>(
          std::clamp(std::lround(a[static_cast<std::size_t>(y) * w + x]), 0L, 255L));
  // Tells Cairo that the pixels were changed behind its back.
  cairo_surface_mark_dirty(mask);
}

}  // namespace

// Converts the renderer's current frame once, then draws it scaled and centred in the layer.
// Nothing is drawn until there is a frame with a size.
void Painter::paint_video(cairo_t* cr, const DisplayLayer& layer) {
  const auto shown = layer.renderer()->displayed().frame;
  if (!shown || shown->width() <= 0 || shown->height() <= 0) return;
  // Frames are compared by address. `cached_owner_` keeps the cached frame alive, so a new frame
  // cannot turn up at the same address and be taken for the old one.
  if (shown.get() != cached_frame_) {
    // One image for every frame of a size: a new 8 MB buffer per frame would fragment the heap.
    if (cached_image_ != nullptr &&
        (cairo_image_surface_get_width(cached_image_) != shown->width() ||
         cairo_image_surface_get_height(cached_image_) != shown->height())) {
      cairo_surface_destroy(cached_image_);
      cached_image_ = nullptr;
    }
    if (cached_image_ == nullptr)
      cached_image_ =
          cairo_image_surface_create(CAIRO_FORMAT_ARGB32, shown->width(), shown->height());
    // Direct access to the pixels has to sit between a flush and a mark-dirty, or Cairo may work
    // with stale contents.
    cairo_surface_flush(cached_image_);
    shown->to_bgra(cairo_image_surface_get_data(cached_image_),
                   cairo_image_surface_get_stride(cached_image_));
    cairo_surface_mark_dirty(cached_image_);
    cached_frame_ = shown.get();
    cached_owner_ = shown;
  }
  const double w = layer.frame.width, h = layer.frame.height;
  const double fw = shown->width(), fh = shown->height();
  double sx = w / fw, sy = h / fh;
  // A 200 by 100 frame in a 100 by 100 layer gives sx 0.5 and sy 1. Fill takes 1 for both and
  // crops the sides, fit takes 0.5 and leaves bands above and below, and other gravities keep both
  // values and stretch.
  if (layer.gravity == VideoGravity::ResizeAspectFill) sx = sy = std::max(sx, sy);
  if (layer.gravity == VideoGravity::ResizeAspect) sx = sy = std::min(sx, sy);
  // Later frames come at the drawn size, so only a change of size is scaled here.
  layer.renderer()->set_display_size(static_cast<int>(std::lround(fw * sx)),
                                     static_cast<int>(std::lround(fh * sy)));
  cairo_save(cr);
  // Fill draws beyond the layer, so the excess is clipped away.
  cairo_rectangle(cr, 0, 0, w, h);
  cairo_clip(cr);
  // Image rows run downward, so the flip from `paint` is undone for the frame, as it is for text.
  cairo_translate(cr, 0, h);
  cairo_scale(cr, 1, -1);
  // Centres the frame. The offset is negative when filling: (100 - 200) / 2 = -50 in the example
  // above.
  cairo_translate(cr, (w - fw * sx) / 2, (h - fh * sy) / 2);
  cairo_scale(cr, sx, sy);
  // Cairo ties a source to the matrix in force when it is set, so this must follow the
  // transformations.
  cairo_set_source_surface(cr, cached_image_, 0, 0);
  // At the original size no pixels need to be mixed, so the cheap filter is enough.
  cairo_pattern_set_filter(cairo_get_source(cr),
                           sx == 1 && sy == 1 ? CAIRO_FILTER_FAST : CAIRO_FILTER_BILINEAR);
  cairo_paint(cr);
  cairo_restore(cr);
}

// The layer's shadow as Core Animation draws one: the alpha of what the layer draws, blurred
// with a Gaussian whose deviation is the shadow radius, filled with the shadow colour at the
// shadow's opacity and moved by its offset. Made in device pixels over the drawing's ink only,
// and blurred again only when that drawing changed: the overlay changes once a second, the video
// under it every frame.
void Painter::paint_shadow(cairo_t* cr, const Layer& layer) {
  // Colour and offset are applied only when the mask is drawn, so changing them does not call for
  // a new blur.
  const Shadow& shadow = layer.shadow;
  const double alpha = shadow.color.alpha * shadow.opacity;
  if (alpha <= 0) return;
  cairo_matrix_t matrix;
  cairo_get_matrix(cr, &matrix);
  // A recording surface without bounds can report where ink falls, which sets the size of the
  // mask.
  cairo_surface_t* recording = cairo_recording_surface_create(CAIRO_CONTENT_ALPHA, nullptr);
  cairo_t* rc = cairo_create(recording);
  // Recording under the caller's matrix puts the result in device pixels, ready to be copied
  // without scaling.
  cairo_set_matrix(rc, &matrix);
  paint_own(rc, layer);
  cairo_destroy(rc);
  double x = 0, y = 0, w = 0, h = 0;
  cairo_recording_surface_ink_extents(recording, &x, &y, &w, &h);
  if (w <= 0 || h <= 0) {
    cairo_surface_destroy(recording);
    return;
  }
  // The square root of the determinant is the mean scale of the matrix. The flip makes the
  // determinant negative, hence the absolute value: scales of 2 and -2 give 4, so a radius of 5
  // becomes a sigma of 10.
  const double sigma =
      shadow.radius * std::sqrt(std::abs(matrix.xx * matrix.yy - matrix.xy * matrix.yx));
  // A Gaussian has almost faded out after three deviations; a sigma of 10 leaves 31 pixels on each
  // side.
  const int margin = static_cast<int>(std::ceil(3 * sigma)) + 1;
  const int left = static_cast<int>(std::floor(x)) - margin;
  const int top = static_cast<int>(std::floor(y)) - margin;
  cairo_surface_t* mask = cairo_image_surface_create(
      CAIRO_FORMAT_A8, static_cast<int>(std::ceil(x + w)) + margin - left,
      static_cast<int>(std::ceil(y + h)) + margin - top);
  cairo_t* mc = cairo_create(mask);
  cairo_set_source_surface(mc, recording, -left, -top);
  cairo_paint(mc);
  cairo_destroy(mc);
  cairo_surface_destroy(recording);
  cairo_surface_flush(mask);
  const unsigned char* data = cairo_image_surface_get_data(mask);
  // Copied before `blur_alpha` overwrites the mask, because the next call compares unblurred
  // drawings.
  std::vector<unsigned char> drawn(
      data, data + static_cast<std::ptrdiff_t>(cairo_image_surface_get_stride(mask)) *
                       cairo_image_surface_get_height(mask));

  // Creates an empty entry for a layer seen for the first time; its null `blurred` forces the blur
  // below.
  CachedShadow& cached = shadows_[&layer];
  cached.used = true;
  if (cached.blurred == nullptr || cached.left != left || cached.top != top ||
      cached.sigma != sigma || cached.drawn != drawn) {
    blur_alpha(mask, sigma);
    if (cached.blurred != nullptr) cairo_surface_destroy(cached.blurred);
    // The cache takes over the mask here; in the other branch the mask is a duplicate and is
    // freed.
    cached = {left, top, sigma, std::move(drawn), mask, true};
  } else {
    cairo_surface_destroy(mask);
  }
  double dx = shadow.offset.x, dy = shadow.offset.y;
  // Converts a distance, not a point: the scale and flip apply but the translation does not.
  cairo_user_to_device_distance(cr, &dx, &dy);
  cairo_save(cr);
  // The mask is already in device pixels, so the layer's matrix must not be applied to it again.
  cairo_identity_matrix(cr);
  cairo_set_source_rgba(cr, shadow.color.red, shadow.color.green, shadow.color.blue, alpha);
  cairo_mask_surface(cr, cached.blurred, left + dx, top + dy);
  cairo_restore(cr);
}

// Sublayers are drawn before the restore, so their frames are relative to the origin of this
// layer's frame.
void Painter::paint_layer(cairo_t* cr, const Layer& layer) {
  cairo_save(cr);
  cairo_translate(cr, layer.frame.x, layer.frame.y);
  if (layer.shadow.opacity > 0) paint_shadow(cr, layer);
  paint_own(cr, layer);
  if (const auto* video = dynamic_cast<const DisplayLayer*>(&layer)) paint_video(cr, *video);
  for (const auto& sub : layer.sublayers()) paint_layer(cr, *sub);
  cairo_restore(cr);
}

void Painter::paint(cairo_t* cr, const Layer& root, Size size) {
  // Shadows are marked unused here and marked again as they are drawn. What stays unmarked belongs
  // to a layer that left the tree or no longer shows a shadow, and is freed at the end.
  for (auto& [layer, cached] : shadows_) cached.used = false;
  cairo_save(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_paint(cr);
  // Moves the origin to the bottom left with y pointing up: at height 100, y = 0 falls on device
  // row 100 and y = 100 on row 0.
  cairo_translate(cr, 0, size.height);
  cairo_scale(cr, 1, -1);
  paint_layer(cr, root);
  cairo_restore(cr);
  std::erase_if(shadows_, [](auto& entry) {
    if (entry.second.used) return false;
    cairo_surface_destroy(entry.second.blurred);
    return true;
  });
}

bool dump_png(const Layer& root, Size size, const std::string& path) {
  // Rounds to whole pixels, with at least one on each side.
  const int w = std::max(1, static_cast<int>(std::lround(size.width)));
  const int h = std::max(1, static_cast<int>(std::lround(size.height)));
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(surface);
  Painter painter;
  painter.paint(cr, root, size);
  cairo_destroy(cr);
  const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok;
}

}  // namespace ext
