#include "os/linux/cairo_painter.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "os/api/layers.h"

namespace os::cairo {

cairo_surface_t* surface_of(const Picture& picture) {
  return cairo_image_surface_create_for_data(const_cast<unsigned char*>(picture.pixels.data()),
                                             CAIRO_FORMAT_ARGB32, picture.width, picture.height,
                                             picture.stride);
}

void paint_picture(cairo_t* cr, const Picture& picture, Fit fit, int x, int y, int width,
                   int height) {
  cairo_save(cr);
  cairo_rectangle(cr, x, y, width, height);
  cairo_clip(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_paint(cr);
  const Placement placed = still_layout(fit, {picture.width, picture.height}, {width, height});
  if (placed.width > 0 && placed.height > 0) {
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_translate(cr, x + placed.x, y + placed.y);
    cairo_scale(cr, placed.width / picture.width, placed.height / picture.height);
    // Padding the edges keeps the filter from blending them with transparency; the clip keeps
    // the padding off the black bars.
    cairo_rectangle(cr, 0, 0, picture.width, picture.height);
    cairo_clip(cr);
    cairo_surface_t* source = surface_of(picture);
    cairo_set_source_surface(cr, source, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_paint(cr);
    cairo_surface_destroy(source);
  }
  cairo_restore(cr);
}

}  // namespace os::cairo

namespace os {
namespace {

// Everything a shape may touch, shadow included, in points (y up).
Rect extent(const Shape& s) {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  switch (s.kind) {
    case Shape::Kind::Line:
      x0 = std::min(s.x0, s.x1) - s.line_width;
      x1 = std::max(s.x0, s.x1) + s.line_width;
      y0 = std::min(s.y0, s.y1) - s.line_width;
      y1 = std::max(s.y0, s.y1) + s.line_width;
      break;
    case Shape::Kind::Circle:
      x0 = s.x0 - s.radius - s.line_width;
      x1 = s.x0 + s.radius + s.line_width;
      y0 = s.y0 - s.radius - s.line_width;
      y1 = s.y0 + s.radius + s.line_width;
      break;
    default:
      x0 = s.rect.x - s.border_width;
      y0 = s.rect.y - s.border_width;
      x1 = s.rect.x + s.rect.width + s.border_width;
      y1 = s.rect.y + s.rect.height + s.border_width;
      break;
  }
  if (s.shadow) {
    const double grow = 2 * s.shadow->radius + 1;
    x0 = std::min(x0, x0 + s.shadow->dx) - grow;
    x1 = std::max(x1, x1 + s.shadow->dx) + grow;
    y0 = std::min(y0, y0 + s.shadow->dy) - grow;
    y1 = std::max(y1, y1 + s.shadow->dy) + grow;
  }
  return {x0, y0, x1 - x0, y1 - y0};
}

void set_colour(cairo_t* cr, const Rgba& c, double opacity = 1) {
  cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a * opacity);
}

// Draws the shape's own pixels in `colour` (the shadow pass) or its own colours.
void draw(cairo_t* cr, const Shape& s, double scale, const std::optional<Rgba>& colour) {
  auto pick = [&](const Rgba& own) {
    if (colour)
      set_colour(cr, *colour, own.a);
    else
      set_colour(cr, own);
  };
  cairo_save(cr);
  switch (s.kind) {
    case Shape::Kind::Line: {
      if (s.stroke_end <= 0) break;
      cairo_set_line_width(cr, s.line_width * scale);
      cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
      cairo_move_to(cr, s.x0 * scale, -s.y0 * scale);
      cairo_line_to(cr, (s.x0 + (s.x1 - s.x0) * s.stroke_end) * scale,
                    -(s.y0 + (s.y1 - s.y0) * s.stroke_end) * scale);
      pick(s.color);
      cairo_stroke(cr);
      break;
    }
    case Shape::Kind::Circle: {
      if (s.stroke_end <= 0) break;
      cairo_set_line_width(cr, s.line_width * scale);
      cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
      // Clockwise on screen from the top: y down turns Cairo's angles clockwise.
      const double start = -M_PI / 2;
      cairo_new_sub_path(cr);
      cairo_arc(cr, s.x0 * scale, -s.y0 * scale, s.radius * scale, start,
                start + 2 * M_PI * std::min(s.stroke_end, 1.0));
      pick(s.color);
      cairo_stroke(cr);
      break;
    }
    case Shape::Kind::Dot: {
      const double x = s.rect.x * scale, y = -(s.rect.y + s.rect.height) * scale;
      const double w = s.rect.width * scale, h = s.rect.height * scale;
      const double r = std::min(s.radius * scale, std::min(w, h) / 2);
      cairo_new_sub_path(cr);
      cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
      cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
      cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
      cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
      cairo_close_path(cr);
      pick(s.color);
      cairo_fill_preserve(cr);
      cairo_set_line_width(cr, s.border_width * scale);
      pick(s.border);
      cairo_stroke(cr);
      break;
    }
    case Shape::Kind::Rect:
      cairo_rectangle(cr, s.rect.x * scale, -(s.rect.y + s.rect.height) * scale,
                      s.rect.width * scale, s.rect.height * scale);
      pick(s.color);
      cairo_fill(cr);
      break;
    case Shape::Kind::Text: {
      if (s.text.empty()) break;
      PangoLayout* layout = pango_cairo_create_layout(cr);
      PangoFontDescription* font = pango_font_description_from_string("Sans");
      pango_font_description_set_absolute_size(font, s.font_size * scale * PANGO_SCALE);
      const long weight = std::clamp(400 + std::lround(5 * s.weight) * 100, 100L, 900L);
      pango_font_description_set_weight(font, static_cast<PangoWeight>(weight));
      pango_layout_set_font_description(layout, font);
      pango_font_description_free(font);
      if (s.tabular_digits) {
        PangoAttrList* attributes = pango_attr_list_new();
        pango_attr_list_insert(attributes, pango_attr_font_features_new("tnum 1"));
        pango_layout_set_attributes(layout, attributes);
        pango_attr_list_unref(attributes);
      }
      pango_layout_set_text(layout, s.text.c_str(), static_cast<int>(s.text.size()));
      pango_layout_set_width(layout, static_cast<int>(s.rect.width * scale * PANGO_SCALE));
      pango_layout_set_alignment(layout, s.align == TextAlign::Left    ? PANGO_ALIGN_LEFT
                                         : s.align == TextAlign::Right ? PANGO_ALIGN_RIGHT
                                                                       : PANGO_ALIGN_CENTER);
      cairo_move_to(cr, s.rect.x * scale, -(s.rect.y + s.rect.height) * scale);
      pick(s.color);
      pango_cairo_show_layout(cr, layout);
      g_object_unref(layout);
      break;
    }
  }
  cairo_restore(cr);
}

// One box blur pass of half-width `r` over the alpha-premultiplied pixels, along rows
// (`along_rows`) or columns.
void box_pass(std::uint8_t* data, int width, int height, int stride, int r, bool along_rows) {
  const int lines = along_rows ? height : width, length = along_rows ? width : height;
  const int step = along_rows ? 4 : stride;
  std::vector<std::uint8_t> copy(static_cast<std::size_t>(length) * 4);
  for (int line = 0; line < lines; ++line) {
    std::uint8_t* start =
        data + (along_rows ? static_cast<std::ptrdiff_t>(line) * stride : 4 * line);
    for (int i = 0; i < length; ++i)
      std::memcpy(&copy[static_cast<std::size_t>(i) * 4],
                  start + static_cast<std::ptrdiff_t>(i) * step, 4);
    std::array<int, 4> sum{};
    const int window = 2 * r + 1;
    for (int i = -r; i <= r; ++i)
      if (i >= 0 && i < length)
        for (int c = 0; c < 4; ++c) sum[c] += copy[static_cast<std::size_t>(i) * 4 + c];
    for (int i = 0; i < length; ++i) {
      for (int c = 0; c < 4; ++c)
        start[static_cast<std::ptrdiff_t>(i) * step + c] =
            static_cast<std::uint8_t>(sum[c] / window);
      const int out = i - r, in = i + r + 1;
      for (int c = 0; c < 4; ++c) {
        if (out >= 0) sum[c] -= copy[static_cast<std::size_t>(out) * 4 + c];
        if (in < length) sum[c] += copy[static_cast<std::size_t>(in) * 4 + c];
      }
    }
  }
}

// The shape's shadow: the shape in the shadow colour at its opacity, offset and blurred, drawn
// through a layer as small as the shape's extent.
void draw_shadow(cairo_t* cr, const Shape& s, double scale, int width, int height, double origin_x,
                 double origin_y) {
  const Shadow& shadow = *s.shadow;
  const Rect e = extent(s);
  const int x0 = std::max(0, static_cast<int>(std::floor(origin_x + e.x * scale)));
  const int y0 = std::max(0, static_cast<int>(std::floor(origin_y - (e.y + e.height) * scale)));
  const int x1 = std::min(width, static_cast<int>(std::ceil(origin_x + (e.x + e.width) * scale)));
  const int y1 = std::min(height, static_cast<int>(std::ceil(origin_y - e.y * scale)));
  if (x1 <= x0 || y1 <= y0) return;
  cairo_surface_t* layer = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, x1 - x0, y1 - y0);
  cairo_t* lc = cairo_create(layer);
  cairo_translate(lc, origin_x - x0 + shadow.dx * scale, origin_y - y0 - shadow.dy * scale);
  Rgba colour = shadow.color;
  colour.a *= shadow.opacity;
  draw(lc, s, scale, colour);
  cairo_destroy(lc);
  cairo_surface_flush(layer);
  const int r = static_cast<int>(std::lround(shadow.radius * scale / 2));
  if (r > 0) {
    unsigned char* data = cairo_image_surface_get_data(layer);
    const int stride = cairo_image_surface_get_stride(layer);
    for (int pass = 0; pass < 3; ++pass) {
      box_pass(data, x1 - x0, y1 - y0, stride, r, true);
      box_pass(data, x1 - x0, y1 - y0, stride, r, false);
    }
    cairo_surface_mark_dirty(layer);
  }
  cairo_save(cr);
  cairo_identity_matrix(cr);
  cairo_set_source_surface(cr, layer, x0, y0);
  cairo_paint(cr);
  cairo_restore(cr);
  cairo_surface_destroy(layer);
}

}  // namespace

OverlayImage paint_shapes(const std::vector<Shape>& shapes, const Rect& bounds, const Rect& host,
                          double scale) {
  OverlayImage image;
  // Device pixels of the bounds inside the host, y down.
  const double left = std::floor((bounds.x - host.x) * scale);
  const double top = std::floor((host.y + host.height - bounds.y - bounds.height) * scale);
  const double right = std::ceil((bounds.x + bounds.width - host.x) * scale);
  const double bottom = std::ceil((host.y + host.height - bounds.y) * scale);
  const int width = static_cast<int>(right - left), height = static_cast<int>(bottom - top);
  if (width <= 0 || height <= 0) return image;
  image.x = static_cast<int>(left);
  image.y = static_cast<int>(top);
  image.picture.width = width;
  image.picture.height = height;
  image.picture.stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
  image.picture.pixels.assign(static_cast<std::size_t>(image.picture.stride) * height, 0);
  cairo_surface_t* surface = cairo::surface_of(image.picture);
  cairo_t* cr = cairo_create(surface);
  // Shape coordinates are points, y up, relative to the host's origin; drawing negates y.
  const double origin_x = -host.x * scale - left;
  const double origin_y = (host.y + host.height) * scale - top;
  cairo_translate(cr, origin_x, origin_y);
  for (const Shape& shape : shapes) {
    if (shape.shadow && shape.shadow->opacity > 0)
      draw_shadow(cr, shape, scale, width, height, origin_x, origin_y);
    draw(cr, shape, scale, std::nullopt);
  }
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
  return image;
}

Rect shapes_bounds(const std::vector<Shape>& shapes, const Rect& host) {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool any = false;
  for (const Shape& shape : shapes) {
    const Rect e = extent(shape);
    x0 = any ? std::min(x0, e.x) : e.x;
    y0 = any ? std::min(y0, e.y) : e.y;
    x1 = any ? std::max(x1, e.x + e.width) : e.x + e.width;
    y1 = any ? std::max(y1, e.y + e.height) : e.y + e.height;
    any = true;
  }
  x0 = std::max(x0, host.x);
  y0 = std::max(y0, host.y);
  x1 = std::min(x1, host.x + host.width);
  y1 = std::min(y1, host.y + host.height);
  if (!any || x1 <= x0 || y1 <= y0) return {};
  return {x0, y0, x1 - x0, y1 - y0};
}

}  // namespace os
