/*
 * Draws fitted pictures and vector shapes into client-side Cairo images. shapes_bounds joins the
 * extents of the shapes and clips them to the host; paint_shapes turns such a rectangle into a
 * pixel buffer and draws the shapes in list order, each shadow just before its shape. Shapes stay
 * in points with y up: draw scales and negates them, while the context carries only a translation,
 * which the shadow layer replaces with its own.
 */
#include "os/linux/cairo_painter.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "os/api/layers.h"

namespace os::cairo {

// The surface borrows the pixels and copies nothing. Cairo's call takes a mutable pointer, hence
// the cast; paint_shapes does draw through such a surface, into a picture of its own that is not
// const.
cairo_surface_t* surface_of(const Picture& picture) {
  return cairo_image_surface_create_for_data(const_cast<unsigned char*>(picture.pixels.data()),
                                             CAIRO_FORMAT_ARGB32, picture.width, picture.height,
                                             picture.stride);
}

void paint_picture(cairo_t* cr, const Picture& picture, Fit fit, int x, int y, int width,
                   int height) {
  // Laid out on the client at the rectangle's size and sent once: an X server never receives,
  // nor scales, the whole picture.
  cairo_surface_t* laid = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* lc = cairo_create(laid);
  cairo_set_source_rgb(lc, 0, 0, 0);
  cairo_paint(lc);
  // An empty placement skips the drawing and leaves the rectangle black.
  const Placement placed = still_layout(fit, {picture.width, picture.height}, {width, height});
  if (placed.width > 0 && placed.height > 0) {
    // The move comes before the scale so that the placement stays in rectangle pixels. A picture
    // 4000 wide placed at width 1000 then gets a factor of 0.25 and is drawn in its own
    // coordinates.
    cairo_translate(lc, placed.x, placed.y);
    cairo_scale(lc, placed.width / picture.width, placed.height / picture.height);
    // Padding the edges keeps the filter from blending them with transparency; the clip keeps
    // the padding off the black bars.
    cairo_rectangle(lc, 0, 0, picture.width, picture.height);
    cairo_clip(lc);
    cairo_surface_t* source = surface_of(picture);
    cairo_set_source_surface(lc, source, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(lc), CAIRO_FILTER_GOOD);
    cairo_pattern_set_extend(cairo_get_source(lc), CAIRO_EXTEND_PAD);
    cairo_paint(lc);
    // The pattern in the context holds its own reference, so this drops only ours.
    cairo_surface_destroy(source);
  }
  cairo_destroy(lc);
  cairo_save(cr);
  // Replaces what the target held instead of blending with it; the save and restore around it give
  // the caller back its operator and source.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, laid, x, y);
  cairo_rectangle(cr, x, y, width, height);
  cairo_fill(cr);
  cairo_restore(cr);
  cairo_surface_destroy(laid);
}

}  // namespace os::cairo

namespace os {
namespace {

// Everything a shape may touch, shadow included, in points (y up).
Rect extent(const Shape& s) {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  switch (s.kind) {
    case Shape::Kind::Line:
      // A stroke reaches only half its width past the path; padding by the full width leaves room
      // for round caps and smoothed edges.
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
      // Dot, Rect and Text are measured by their rectangle; text is not measured by its glyphs.
      x0 = s.rect.x - s.border_width;
      y0 = s.rect.y - s.border_width;
      x1 = s.rect.x + s.rect.width + s.border_width;
      y1 = s.rect.y + s.rect.height + s.border_width;
      break;
  }
  if (s.shadow) {
    // Must cover the reach of the blur in draw_shadow, three passes of half the radius. A radius
    // of 10 at scale 1 blurs by 5 pixels three times, so 15, and the margin here is 21.
    const double grow = 2 * s.shadow->radius + 1;
    // The extent covers both the shape and its shifted shadow: a dx of 3 moves only the right
    // edge, a dx of -3 only the left.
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
  // In the shadow pass the shape's own alpha still counts, so a half-transparent shape casts a
  // shadow of half the strength.
  auto pick = [&](const Rgba& own) {
    if (colour)
      set_colour(cr, *colour, own.a);
    else
      set_colour(cr, own);
  };
  cairo_save(cr);
  switch (s.kind) {
    case Shape::Kind::Line: {
      // With round caps even a stroke of no length would leave a dot, so nothing is drawn at zero.
      if (s.stroke_end <= 0) break;
      cairo_set_line_width(cr, s.line_width * scale);
      cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
      cairo_move_to(cr, s.x0 * scale, -s.y0 * scale);
      // The end point moves along the line with stroke_end: from x 10 to 50, a value of 0.25 stops
      // at 20.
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
      // Without a new subpath the arc would be joined by a line to any point still current in the
      // context.
      cairo_new_sub_path(cr);
      // A stroke_end of 0.25 ends at angle 0, three o'clock; values above 1 are held at a full
      // turn.
      cairo_arc(cr, s.x0 * scale, -s.y0 * scale, s.radius * scale, start,
                start + 2 * M_PI * std::min(s.stroke_end, 1.0));
      pick(s.color);
      cairo_stroke(cr);
      break;
    }
    case Shape::Kind::Dot: {
      // The top edge in y-up points is y + height, which becomes the smallest y once negated: y 10
      // with height 5 gives -15 at scale 1.
      const double x = s.rect.x * scale, y = -(s.rect.y + s.rect.height) * scale;
      const double w = s.rect.width * scale, h = s.rect.height * scale;
      // Held to half the shorter side so that the corners cannot overlap: a 20 by 10 box with
      // radius 8 gets 5 and becomes a pill.
      const double r = std::min(s.radius * scale, std::min(w, h) / 2);
      cairo_new_sub_path(cr);
      // The corners run clockwise from the top right; Cairo joins each arc to the one before with
      // a straight edge, and closing the path adds the last edge.
      cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
      cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
      cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
      cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
      cairo_close_path(cr);
      pick(s.color);
      // The path is kept because the border strokes the same outline, half of its width inside and
      // half outside, over the fill.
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
      // An absolute size is in device units, so the text follows `scale` and not the font map's
      // resolution.
      pango_font_description_set_absolute_size(font, s.font_size * scale * PANGO_SCALE);
      // Weight 0 maps to 400 and each 0.2 adds 100: 0.4 gives 600, and -0.6 gives 100. The clamp
      // keeps larger values within 100 to 900.
      const long weight = std::clamp(400 + std::lround(5 * s.weight) * 100, 100L, 900L);
      pango_font_description_set_weight(font, static_cast<PangoWeight>(weight));
      pango_layout_set_font_description(layout, font);
      pango_font_description_free(font);
      // Digits of equal width keep a changing number from shifting sideways.
      if (s.tabular_digits) {
        PangoAttrList* attributes = pango_attr_list_new();
        // The list takes over the attribute, and the layout keeps its own reference to the list,
        // so only the list is released here.
        pango_attr_list_insert(attributes, pango_attr_font_features_new("tnum 1"));
        pango_layout_set_attributes(layout, attributes);
        pango_attr_list_unref(attributes);
      }
      pango_layout_set_text(layout, s.text.c_str(), static_cast<int>(s.text.size()));
      // The width sets where lines wrap and gives the alignment below an area to align in.
      pango_layout_set_width(layout, static_cast<int>(s.rect.width * scale * PANGO_SCALE));
      pango_layout_set_alignment(layout, s.align == TextAlign::Left    ? PANGO_ALIGN_LEFT
                                         : s.align == TextAlign::Right ? PANGO_ALIGN_RIGHT
                                                                       : PANGO_ALIGN_CENTER);
      // Pango places the top left of the layout at the current point, not the baseline, so this is
      // the rectangle's top edge.
      cairo_move_to(cr, s.rect.x * scale, -(s.rect.y + s.rect.height) * scale);
      pick(s.color);
      pango_cairo_show_layout(cr, layout);
      g_object_unref(layout);
      break;
    }
  }
  cairo_restore(cr);
}

// One box blur of half-width `r` over an 8-bit alpha image, along the rows and then along the
// columns; the columns are walked row by row, which keeps the memory access sequential.
void box_blur(std::uint8_t* data, int width, int height, int stride, int r) {
  // Division by the window size as a 16-bit fixed-point factor. For r = 1 it is 21845, and three
  // pixels of 255 give 254. Rounding down keeps the result within a byte, and the product within
  // 32 bits. `r` must not be negative.
  const std::uint32_t scale = (1u << 16) / static_cast<std::uint32_t>(2 * r + 1);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width));
  for (int y = 0; y < height; ++y) {
    std::uint8_t* line = data + static_cast<std::ptrdiff_t>(y) * stride;
    // The sum still has to subtract original values that the loop has already overwritten, so it
    // reads from a copy.
    std::memcpy(row.data(), line, row.size());
    std::uint32_t sum = 0;
    // The window at x = 0 holds only pixels 0 to r. Pixels outside the image count as zero while
    // the divisor stays the same, so coverage fades towards the edges.
    for (int x = 0; x <= std::min(r, width - 1); ++x) sum += row[static_cast<std::size_t>(x)];
    for (int x = 0; x < width; ++x) {
      line[x] = static_cast<std::uint8_t>((sum * scale) >> 16);
      // Slides the window by one: with r = 2 at x = 5 it covers 3 to 7, so 3 leaves and 8 enters.
      if (x - r >= 0) sum -= row[static_cast<std::size_t>(x - r)];
      if (x + r + 1 < width) sum += row[static_cast<std::size_t>(x + r + 1)];
    }
  }
  // Taken after the row pass, so that the column pass reads finished rows and never its own
  // output.
  const std::vector<std::uint8_t> before(data, data + static_cast<std::ptrdiff_t>(height) * stride);
  auto at = [&](int y) { return before.data() + static_cast<std::ptrdiff_t>(y) * stride; };
  // One running sum per column, so a whole row is written before the windows move down together.
  std::vector<std::uint32_t> sums(static_cast<std::size_t>(width), 0);
  for (int y = 0; y <= std::min(r, height - 1); ++y)
    for (int x = 0; x < width; ++x) sums[static_cast<std::size_t>(x)] += at(y)[x];
  for (int y = 0; y < height; ++y) {
    std::uint8_t* line = data + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x)
      line[x] = static_cast<std::uint8_t>((sums[static_cast<std::size_t>(x)] * scale) >> 16);
    if (y - r >= 0)
      for (int x = 0; x < width; ++x) sums[static_cast<std::size_t>(x)] -= at(y - r)[x];
    if (y + r + 1 < height)
      for (int x = 0; x < width; ++x) sums[static_cast<std::size_t>(x)] += at(y + r + 1)[x];
  }
}

// The shape's shadow: the shape's coverage, offset and blurred in an alpha layer as small as the
// shape's extent, painted in the shadow colour at the shadow opacity.
void draw_shadow(cairo_t* cr, const Shape& s, double scale, int width, int height, double origin_x,
                 double origin_y) {
  const Shadow& shadow = *s.shadow;
  const Rect e = extent(s);
  // The layer's box in image pixels, rounded outwards and clipped to the image. The y axis flips:
  // with origin_y 100 and scale 2, an extent from y 10 to 30 covers rows 40 to 80.
  const int x0 = std::max(0, static_cast<int>(std::floor(origin_x + e.x * scale)));
  const int y0 = std::max(0, static_cast<int>(std::floor(origin_y - (e.y + e.height) * scale)));
  const int x1 = std::min(width, static_cast<int>(std::ceil(origin_x + (e.x + e.width) * scale)));
  const int y1 = std::min(height, static_cast<int>(std::ceil(origin_y - e.y * scale)));
  if (x1 <= x0 || y1 <= y0) return;
  cairo_surface_t* layer = cairo_image_surface_create(CAIRO_FORMAT_A8, x1 - x0, y1 - y0);
  cairo_t* lc = cairo_create(layer);
  // Places the shape's origin relative to the layer's corner and adds the shadow's offset; dy is
  // subtracted because it points up.
  cairo_translate(lc, origin_x - x0 + shadow.dx * scale, origin_y - y0 - shadow.dy * scale);
  // The layer stores alpha only, so black serves merely to record coverage; the shadow's colour
  // comes with the mask below.
  draw(lc, s, scale, Rgba{0, 0, 0, 1});
  cairo_destroy(lc);
  // Cairo must finish its pending drawing before the bytes are touched directly, and must be told
  // afterwards that they changed.
  cairo_surface_flush(layer);
  const int r = static_cast<int>(std::lround(shadow.radius * scale / 2));
  if (r > 0) {
    unsigned char* data = cairo_image_surface_get_data(layer);
    const int stride = cairo_image_surface_get_stride(layer);
    // Three box blurs in a row come close to a Gaussian, at a cost per pixel that does not grow
    // with the radius.
    for (int pass = 0; pass < 3; ++pass) box_blur(data, x1 - x0, y1 - y0, stride, r);
    cairo_surface_mark_dirty(layer);
  }
  cairo_save(cr);
  // x0 and y0 are already image pixels, so the origin's translation must not apply to them.
  cairo_identity_matrix(cr);
  set_colour(cr, shadow.color, shadow.opacity);
  cairo_mask_surface(cr, layer, x0, y0);
  cairo_restore(cr);
  cairo_surface_destroy(layer);
}

}  // namespace

OverlayImage paint_shapes(const std::vector<Shape>& shapes, const Rect& bounds, const Rect& host,
                          double scale) {
  OverlayImage image;
  // Device pixels of the bounds inside the host, y down.
  const double left = std::floor((bounds.x - host.x) * scale);
  // Measured down from the host's top edge: in a host at y 0 of height 100, bounds at y 10 with
  // height 20 run from row 140 to row 180 at scale 2.
  const double top = std::floor((host.y + host.height - bounds.y - bounds.height) * scale);
  const double right = std::ceil((bounds.x + bounds.width - host.x) * scale);
  const double bottom = std::ceil((host.y + host.height - bounds.y) * scale);
  // Rounding outwards above keeps pixels that are only partly covered.
  const int width = static_cast<int>(right - left), height = static_cast<int>(bottom - top);
  if (width <= 0 || height <= 0) return image;
  image.x = static_cast<int>(left);
  image.y = static_cast<int>(top);
  image.picture.width = width;
  image.picture.height = height;
  image.picture.stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
  // Zero is fully transparent. The buffer must have its final size before the surface is made,
  // because the surface keeps a pointer into it.
  image.picture.pixels.assign(static_cast<std::size_t>(image.picture.stride) * height, 0);
  cairo_surface_t* surface = cairo::surface_of(image.picture);
  cairo_t* cr = cairo_create(surface);
  // Shape coordinates are points, y up, relative to the host's origin; drawing negates y.
  const double origin_x = -host.x * scale - left;
  // In the example above this is 200 - 140 = 60, so a point at y 30, the top of the bounds, lands
  // on row 60 - 60 = 0.
  const double origin_y = (host.y + host.height) * scale - top;
  cairo_translate(cr, origin_x, origin_y);
  for (const Shape& shape : shapes) {
    if (shape.shadow && shape.shadow->opacity > 0)
      draw_shadow(cr, shape, scale, width, height, origin_x, origin_y);
    draw(cr, shape, scale, std::nullopt);
  }
  cairo_destroy(cr);
  // Pending drawing has to reach the pixels, and the surface that borrows them has to go, before
  // the picture is handed out.
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
  return image;
}

Rect shapes_bounds(const std::vector<Shape>& shapes, const Rect& host) {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool any = false;
  for (const Shape& shape : shapes) {
    const Rect e = extent(shape);
    // The first extent is taken as it is; otherwise the initial zeros would stretch the bounds to
    // the origin.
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
  // No shapes, or none inside the host, gives a zero rectangle.
  if (!any || x1 <= x0 || y1 <= y0) return {};
  return {x0, y0, x1 - x0, y1 - y0};
}

}  // namespace os
