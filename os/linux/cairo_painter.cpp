#include "os/linux/cairo_painter.h"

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
