#include "extension/platform/x11/painter.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <vector>

namespace ext {

Painter::Painter() = default;

Painter::~Painter() {
  if (cached_image_ != nullptr) cairo_surface_destroy(cached_image_);
}

namespace {

void set_color(cairo_t* cr, const Color& c, double opacity = 1) {
  cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha * opacity);
}

void rounded_rect(cairo_t* cr, const Rect& r, double radius) {
  radius = std::min({radius, r.width / 2, r.height / 2});
  if (radius <= 0) {
    cairo_rectangle(cr, 0, 0, r.width, r.height);
    return;
  }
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
  const double ux = x0 - a.corner.x, uy = y0 - a.corner.y;
  const double vx = a.toward.x - a.corner.x, vy = a.toward.y - a.corner.y;
  const double lu = std::hypot(ux, uy), lv = std::hypot(vx, vy);
  const double cross = ux * vy - uy * vx;
  if (a.radius <= 0 || lu == 0 || lv == 0 || std::abs(cross) < 1e-12) {
    cairo_line_to(cr, a.corner.x, a.corner.y);
    return;
  }
  const double nux = ux / lu, nuy = uy / lu, nvx = vx / lv, nvy = vy / lv;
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
  cairo_new_path(cr);
  for (const auto& element : path.elements())
    std::visit(
        [&](const auto& e) {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, MoveTo>) cairo_move_to(cr, e.to.x, e.to.y);
          if constexpr (std::is_same_v<E, LineTo>) cairo_line_to(cr, e.to.x, e.to.y);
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
  cairo_path_t* flat = cairo_copy_path_flat(cr);
  struct Piece {
    bool move;
    double x, y;
  };
  std::vector<Piece> pieces;
  double sx = 0, sy = 0;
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
      const double t = len > 0 ? left / len : 0;
      cairo_line_to(cr, pieces[i - 1].x + dx * t, pieces[i - 1].y + dy * t);
      return;
    }
    cairo_line_to(cr, pieces[i].x, pieces[i].y);
    left -= len;
  }
}

void paint_shape(cairo_t* cr, const ShapeLayer& s) {
  if (s.path.empty()) return;
  build_path(cr, s.path);
  if (s.fill) {
    set_color(cr, *s.fill);
    cairo_fill_preserve(cr);
  }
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
  cairo_scale(cr, 1, -1);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_new();
  pango_font_description_set_family(
      font, t.font.family == "HelveticaNeue" ? "sans-serif" : t.font.family.c_str());
  pango_font_description_set_absolute_size(font, std::max(t.font_size, 1.0) * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  if (t.font.tabular_digits) {
    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_font_features_new("tnum"));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
  }
  pango_layout_set_width(layout, static_cast<int>(t.frame.width * PANGO_SCALE));
  pango_layout_set_alignment(layout, t.centered ? PANGO_ALIGN_CENTER : PANGO_ALIGN_LEFT);
  pango_layout_set_text(layout, t.text.c_str(), -1);
  if (t.shadow.opacity > 0) {
    cairo_save(cr);
    cairo_translate(cr, t.shadow.offset.x, -t.shadow.offset.y);
    set_color(cr, t.shadow.color, t.shadow.opacity);
    cairo_move_to(cr, 0, 0);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
  }
  set_color(cr, t.foreground);
  cairo_move_to(cr, 0, 0);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
  cairo_restore(cr);
}

}  // namespace

void Painter::paint_video(cairo_t* cr, const DisplayLayer& layer) {
  const auto shown = layer.renderer()->displayed().frame;
  if (!shown || shown->width() <= 0 || shown->height() <= 0) return;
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
  if (layer.gravity == VideoGravity::ResizeAspectFill) sx = sy = std::max(sx, sy);
  if (layer.gravity == VideoGravity::ResizeAspect) sx = sy = std::min(sx, sy);
  cairo_save(cr);
  cairo_rectangle(cr, 0, 0, w, h);
  cairo_clip(cr);
  cairo_translate(cr, 0, h);
  cairo_scale(cr, 1, -1);
  cairo_translate(cr, (w - fw * sx) / 2, (h - fh * sy) / 2);
  cairo_scale(cr, sx, sy);
  cairo_set_source_surface(cr, cached_image_, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr),
                           sx == 1 && sy == 1 ? CAIRO_FILTER_FAST : CAIRO_FILTER_BILINEAR);
  cairo_paint(cr);
  cairo_restore(cr);
}

void Painter::paint_layer(cairo_t* cr, const Layer& layer) {
  cairo_save(cr);
  cairo_translate(cr, layer.frame.x, layer.frame.y);
  if (layer.background) {
    rounded_rect(cr, layer.frame, layer.corner_radius);
    set_color(cr, *layer.background);
    cairo_fill(cr);
  }
  if (const auto* video = dynamic_cast<const DisplayLayer*>(&layer)) paint_video(cr, *video);
  if (const auto* shape = dynamic_cast<const ShapeLayer*>(&layer)) paint_shape(cr, *shape);
  if (const auto* text = dynamic_cast<const TextLayer*>(&layer)) paint_text(cr, *text);
  for (const auto& sub : layer.sublayers()) paint_layer(cr, *sub);
  cairo_restore(cr);
}

void Painter::paint(cairo_t* cr, const Layer& root, Size size) {
  cairo_save(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_paint(cr);
  cairo_translate(cr, 0, size.height);
  cairo_scale(cr, 1, -1);
  paint_layer(cr, root);
  cairo_restore(cr);
}

bool dump_png(const Layer& root, Size size, const std::string& path) {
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
