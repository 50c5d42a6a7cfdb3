#pragma once
// Cairo and Pango drawing of a `PanelTree`, and the measurer the layout uses for the same fonts:
// "sans-serif" at weights 500 and 600, sizes in pixels, ellipsized at the label's width, "tnum"
// for tabular digits. Text is set as plain text, never markup.

#include <cairo.h>
#include <pango/pangocairo.h>

#include <memory>
#include <string>

#include "engine/panel/panel_layout.h"
#include "engine/panel/panel_tree.h"

namespace panel::native {

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

class PangoMeasurer final : public TextMeasurer {
 public:
  PangoMeasurer();
  ~PangoMeasurer() override;
  TextSize measure(std::string_view text, double size, Weight weight, bool tabular) override;

 private:
  PangoContext* context_;
};

// A Pango layout of one label's text in its font, without width or ellipsis.
PangoLayout* label_layout(PangoContext* context, std::string_view text, double size, Weight weight,
                          bool tabular);

// Draws every node of the tree into `cr` (content coordinates).
void paint_tree(cairo_t* cr, const PanelTree& tree);

// The whole content as an ARGB32 image of tree.width × tree.height.
Surface render_tree(const PanelTree& tree);

// Draws a one-line text on a dark rounded box (tooltips); returns its size in pixels.
Surface render_tooltip(std::string_view text);

}  // namespace panel::native
