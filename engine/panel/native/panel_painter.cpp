/*
 * Turns a laid-out tree of boxes, labels, symbols and images into Cairo drawing, in node order, so
 * later nodes cover earlier ones. render_tree() makes the surface and paint_tree() fills it,
 * sending runs of grouped nodes through an intermediate layer. Measuring and drawing both build
 * their text with label_layout(), so a label takes the space that was measured for it. Surfaces
 * are returned as owning pointers, while Pango objects are released by hand.
 */
#include "engine/panel/native/panel_painter.h"

#include <algorithm>
#include <cmath>

#include "engine/panel/native/symbols.h"

namespace panel::native {
namespace {

void set_rgb(cairo_t* cr, Rgb c, double alpha) {
  cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, alpha);
}

void rounded_rect(cairo_t* cr, const Frame& f, double r) {
  // The radius is capped at half the shorter side: a 100 × 20 box asked for 30 gets 10 and becomes
  // a pill.
  r = std::min({r, f.w / 2, f.h / 2});
  if (r <= 0) {
    cairo_rectangle(cr, f.x, f.y, f.w, f.h);
    return;
  }
  constexpr double kPi = 3.14159265358979323846;
  // Without a new sub-path, cairo_arc would draw a line from the current point to the first
  // corner.
  cairo_new_sub_path(cr);
  cairo_arc(cr, f.x + f.w - r, f.y + r, r, -kPi / 2, 0);
  cairo_arc(cr, f.x + f.w - r, f.y + f.h - r, r, 0, kPi / 2);
  cairo_arc(cr, f.x + r, f.y + f.h - r, r, kPi / 2, kPi);
  cairo_arc(cr, f.x + r, f.y + r, r, kPi, 3 * kPi / 2);
  cairo_close_path(cr);
}

// RGBA rows into a premultiplied ARGB32 surface.
Surface image_surface(const RgbaImage& image) {
  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image.width, image.height));
  cairo_surface_flush(surface.get());
  unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  for (int y = 0; y < image.height; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    const std::uint8_t* src = image.pixels.data() + static_cast<std::size_t>(y) * image.width * 4;
    for (int x = 0; x < image.width; ++x, src += 4) {
      const std::uint32_t a = src[3];
      // Cairo wants colours multiplied by alpha, here rounded to nearest: 200 at alpha 128 gives
      // (25600 + 127) / 255 = 100.
      const auto pre = [a](std::uint32_t c) { return (c * a + 127) / 255; };
      row[x] = (a << 24) | (pre(src[0]) << 16) | (pre(src[1]) << 8) | pre(src[2]);
    }
  }
  // Cairo has to be told that the pixels were written behind its back, just as the flush had to
  // come before the writing.
  cairo_surface_mark_dirty(surface.get());
  return surface;
}

// The picture covering the box, centred, clipped to the box's corners.
void paint_image(cairo_t* cr, const Node& node) {
  const RgbaImage& image = *node.image;
  if (image.width <= 0 || image.height <= 0 || image.pixels.empty()) return;
  const Surface surface = image_surface(image);
  // The larger ratio fills the box and lets the other side overflow: 1920 × 1080 in 100 × 100
  // scales by 0.0926 to about 178 × 100, shifted left by 39 px and clipped.
  const double scale = std::max(node.frame.w / image.width, node.frame.h / image.height);
  cairo_save(cr);
  rounded_rect(cr, node.frame, node.radius);
  cairo_clip(cr);
  cairo_translate(cr, node.frame.x + (node.frame.w - image.width * scale) / 2,
                  node.frame.y + (node.frame.h - image.height * scale) / 2);
  cairo_scale(cr, scale, scale);
  cairo_set_source_surface(cr, surface.get(), 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_restore(cr);
}

void paint_label(cairo_t* cr, const Node& node) {
  PangoLayout* layout =
      label_layout(pango_cairo_create_context(cr), node.text, node.size, node.weight, node.tabular);
  // Pango counts in 1/1024 px. The width is rounded up first, so a fractional frame does not
  // ellipsize text that just fits: 40.2 becomes 41 px.
  pango_layout_set_width(layout, static_cast<int>(std::ceil(node.frame.w) * PANGO_SCALE));
  pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  set_rgb(cr, node.color, node.alpha);
  cairo_move_to(cr, node.frame.x, node.frame.y);
  pango_cairo_show_layout(cr, layout);
  // This drops the reference from pango_cairo_create_context. The layout holds its own, so the
  // context lives until the layout goes on the next line.
  g_object_unref(pango_layout_get_context(layout));
  g_object_unref(layout);
}

void paint_node(cairo_t* cr, const Node& node) {
  switch (node.kind) {
    case Node::Kind::Box:
      set_rgb(cr, node.color, node.alpha);
      rounded_rect(cr, node.frame, node.radius);
      cairo_fill(cr);
      break;
    case Node::Kind::Label:
      paint_label(cr, node);
      break;
    case Node::Kind::Symbol:
      set_rgb(cr, node.color, node.alpha);
      draw_symbol(cr, node.text, node.frame.x, node.frame.y, node.size);
      break;
    case Node::Kind::Image:
      if (node.image) paint_image(cr, node);
      break;
  }
}

}  // namespace

// The caller owns the returned layout and must unref it; the context stays the caller's.
PangoLayout* label_layout(PangoContext* context, std::string_view text, double size, Weight weight,
                          bool tabular) {
  PangoLayout* layout = pango_layout_new(context);
  PangoFontDescription* font = pango_font_description_new();
  pango_font_description_set_family(font, "sans-serif");
  pango_font_description_set_weight(
      font, weight == Weight::Semibold ? PANGO_WEIGHT_SEMIBOLD : PANGO_WEIGHT_MEDIUM);
  // An absolute size is in device units, so the font resolution does not scale it as it would a
  // size in points.
  pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  // Digits of equal width keep a changing number from shifting the text around it.
  if (tabular) {
    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_font_features_new("tnum"));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
  }
  pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
  return layout;
}

PangoMeasurer::PangoMeasurer() {
  // The default font map belongs to Pango and is not released here; only the context made from it
  // is owned.
  PangoFontMap* map = pango_cairo_font_map_get_default();
  context_ = pango_font_map_create_context(map);
}

PangoMeasurer::~PangoMeasurer() { g_object_unref(context_); }

TextSize PangoMeasurer::measure(std::string_view text, double size, Weight weight, bool tabular) {
  PangoLayout* layout = label_layout(context_, text, size, weight, tabular);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  g_object_unref(layout);
  return {static_cast<double>(w), static_cast<double>(h)};
}

// A negative group means the node is painted directly. Neighbours sharing a group are composited
// once with that group's alpha, so groups -1, 0, 0, 1 give one direct node and two layers. A
// group's nodes must be adjacent, or each run becomes its own layer.
void paint_tree(cairo_t* cr, const PanelTree& tree) {
  for (std::size_t i = 0; i < tree.nodes.size();) {
    const int group = tree.nodes[i].group;
    if (group < 0) {
      paint_node(cr, tree.nodes[i++]);
      continue;
    }
    // A dimmed row is one group, so overlapping parts do not show through each other.
    cairo_push_group(cr);
    for (; i < tree.nodes.size() && tree.nodes[i].group == group; ++i)
      paint_node(cr, tree.nodes[i]);
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, tree.group_alpha[static_cast<std::size_t>(group)]);
  }
}

Surface render_tree(const PanelTree& tree) {
  // Sizes round up so that a fractional last row or column is kept, and an empty tree still gets a
  // surface one pixel high.
  Surface surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(std::ceil(tree.width)),
                                 std::max(1, static_cast<int>(std::ceil(tree.height)))));
  cairo_t* cr = cairo_create(surface.get());
  paint_tree(cr, tree);
  cairo_destroy(cr);
  cairo_surface_flush(surface.get());
  return surface;
}

Surface render_tooltip(std::string_view text) {
  PangoMeasurer measurer;
  const TextSize size = measurer.measure(text, 12, Weight::Medium, false);
  // Leaves 8 px at each side and 5 px above and below: a text of 80 × 15 gives a surface of 96 ×
  // 25.
  const int w = static_cast<int>(std::ceil(size.w)) + 16;
  const int h = static_cast<int>(std::ceil(size.h)) + 10;
  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
  cairo_t* cr = cairo_create(surface.get());
  set_rgb(cr, colors::kCard, 1);
  cairo_paint(cr);
  set_rgb(cr, colors::kRing, 1);
  // A 1 px line is centred on its path, so the half-pixel inset makes it cover whole pixels
  // instead of blurring over two.
  cairo_rectangle(cr, 0.5, 0.5, w - 1, h - 1);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  Node label;
  label.kind = Node::Kind::Label;
  // The spare pixel of width keeps the measured text from being ellipsized.
  label.frame = {8, 5, size.w + 1, size.h};
  label.color = colors::kText;
  label.text = std::string(text);
  label.size = 12;
  paint_node(cr, label);
  cairo_destroy(cr);
  cairo_surface_flush(surface.get());
  return surface;
}

}  // namespace panel::native
