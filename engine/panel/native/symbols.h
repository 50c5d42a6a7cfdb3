#pragma once
// The panel's symbols as Cairo paths of our own, drawn in the current source colour into a square
// of `size` at (x, y). A name without a drawing draws nothing.

#include <cairo.h>

#include <string_view>

namespace panel::native {

void draw_symbol(cairo_t* cr, std::string_view name, double x, double y, double size);

// Whether `name` has a drawing.
bool has_symbol(std::string_view name);

}  // namespace panel::native
