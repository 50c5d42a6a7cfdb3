#pragma once
// Views' contents on X11 without a compositor: per view a server-side pixmap of the view's size
// with the laid-out picture or the backdrop (`base`), and a second one with the overlay painted
// over it (`shown`), set as the view's background so the server repaints exposes by itself. A view
// with an alpha channel (made where a compositor runs) is transparent under its overlay and takes
// no backdrop.

#include <X11/Xlib.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "os/api/layers.h"

namespace os::linux_x11 {

class X11Layers final : public Layers {
 public:
  explicit X11Layers(Display* display) : display_(display) {}
  ~X11Layers() override;
  X11Layers(const X11Layers&) = delete;
  X11Layers& operator=(const X11Layers&) = delete;

  void set_contents(ViewId view, std::shared_ptr<const Picture> picture, Fit fit) override;
  void set_fit(ViewId view, Fit fit) override;
  void set_backdrop(ViewId view, const Backdrop& source) override;
  void set_overlay(ViewId view, const OverlayImage* overlay) override;
  void forget(ViewId view) override;

  // The system desktop picture changed: the views showing it as their backdrop take it again.
  void desktop_picture_changed();

 private:
  struct Area {
    int x = 0, y = 0, width = 0, height = 0;
  };
  struct View {
    int width = 0, height = 0;
    int depth = 0;
    Visual* visual = nullptr;
    Pixmap base = 0;
    Pixmap shown = 0;
    std::shared_ptr<const Picture> picture;
    Fit fit = Fit::Fill;
    std::optional<Backdrop> backdrop;
    std::optional<OverlayImage> overlay;
  };

  // The view's record with pixmaps of its current size.
  View& prepared(ViewId view);
  void paint_base(ViewId id, View& view);
  // Copies `base` into `shown` over `area`, paints the overlay there and lets the server repaint
  // the view's area.
  void compose(ViewId id, View& view, const Area& area);
  // The views whose backdrop is `source`'s picture, drawn again.
  void refresh_dependents(ViewId source);
  void free_pixmaps(View& view);

  Display* display_;
  std::map<ViewId, View> views_;
};

}  // namespace os::linux_x11
