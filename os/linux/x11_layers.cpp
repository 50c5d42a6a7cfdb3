/*
 * Gives each view a background made from two pixmaps: `base` holds a picture, a copied backdrop or
 * a plain fill, and `shown` holds `base` with the overlay on top. Changes run one way: `prepared`
 * sizes the pixmaps, `paint_base` fills the first, and `compose` rebuilds an area of the second
 * and installs it as the window's background, from which the server repaints exposed parts by
 * itself. A view may show another view's `base`, so new contents are also passed on to the views
 * that depend on them.
 */
#include "os/linux/x11_layers.h"

#include <cairo-xlib.h>

#include <algorithm>

#include "os/linux/cairo_painter.h"
#include "os/linux/x11_root_picture.h"

namespace os::linux_x11 {
namespace {

// Cairo drawing on a pixmap for the length of a scope. Its end flushes the drawing, so Xlib calls
// that follow see it; a copy from the pixmap inside the scope might not. `surface` must be
// declared before `cr`, which is created from it.
struct Surface {
  cairo_surface_t* surface;
  cairo_t* cr;

  Surface(Display* display, Pixmap pixmap, Visual* visual, int width, int height)
      : surface(cairo_xlib_surface_create(display, pixmap, visual, width, height)),
        cr(cairo_create(surface)) {}
  ~Surface() {
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
  }
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;
};

}  // namespace

X11Layers::~X11Layers() {
  for (auto& [id, view] : views_) free_pixmaps(view);
}

void X11Layers::free_pixmaps(View& view) {
  if (view.base != 0) XFreePixmap(display_, view.base);
  // The pixmap may still be the window's background: the server keeps it until nothing refers to
  // it.
  if (view.shown != 0) XFreePixmap(display_, view.shown);
  view.base = view.shown = 0;
}

X11Layers::View& X11Layers::prepared(ViewId id) {
  View& view = views_[id];
  XWindowAttributes attributes{};
  XGetWindowAttributes(display_, id, &attributes);
  // Pixmaps are reused while the size holds. Otherwise both are made anew and `base` is repainted
  // from the view's present source; `shown` is left to `compose`.
  if (view.base != 0 && attributes.width == view.width && attributes.height == view.height)
    return view;
  free_pixmaps(view);
  // The server refuses a pixmap with a zero side.
  view.width = std::max(1, attributes.width);
  view.height = std::max(1, attributes.height);
  view.depth = attributes.depth;
  view.visual = attributes.visual;
  for (Pixmap* pixmap : {&view.base, &view.shown})
    *pixmap = XCreatePixmap(display_, id, static_cast<unsigned>(view.width),
                            static_cast<unsigned>(view.height), static_cast<unsigned>(view.depth));
  paint_base(id, view);
  return view;
}

// The view's own picture comes first, then its backdrop, then a plain fill when neither can be
// drawn.
void X11Layers::paint_base(ViewId id, View& view) {
  const GC gc = DefaultGC(display_, DefaultScreen(display_));
  if (view.picture) {
    Surface target(display_, view.base, view.visual, view.width, view.height);
    cairo::paint_picture(target.cr, *view.picture, view.fit, 0, 0, view.width, view.height);
    return;
  }
  // XCopyArea needs a GC and drawables of one depth, and `gc` has the default depth, so a view of
  // another depth gets the plain fill.
  if (view.backdrop && view.depth == DefaultDepth(display_, DefaultScreen(display_))) {
    if (view.backdrop->picture_of) {
      const auto source = views_.find(*view.backdrop->picture_of);
      // A source that has no pixmap yet leads to the plain fill; `refresh_dependents` repaints
      // this view once the source gets contents.
      if (source != views_.end() && source->second.base != 0) {
        XCopyArea(display_, source->second.base, view.base, gc, 0, 0,
                  static_cast<unsigned>(view.width), static_cast<unsigned>(view.height), 0, 0);
        return;
      }
    } else if (const Pixmap root = root_picture(display_); root != 0) {
      int x = 0, y = 0;
      ::Window child = 0;
      // Finds the view's origin on the root, so that it shows the part of the picture it covers: a
      // view at 100, 50 copies from 100, 50.
      XTranslateCoordinates(display_, id, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
      XCopyArea(display_, root, view.base, gc, x, y, static_cast<unsigned>(view.width),
                static_cast<unsigned>(view.height), 0, 0);
      return;
    }
  }
  // Black, or transparent in a view with alpha.
  Surface target(display_, view.base, view.visual, view.width, view.height);
  // SOURCE replaces the pixels. Blending a transparent colour would leave a new pixmap's undefined
  // contents in place.
  cairo_set_operator(target.cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(target.cr, 0, 0, 0, view.depth == 32 ? 0 : 1);
  cairo_paint(target.cr);
}

void X11Layers::compose(ViewId id, View& view, const Area& area) {
  // Besides saving work, this keeps zero from XClearArea, which takes it as "up to the window's
  // edge", and negative sizes from the unsigned casts.
  if (area.width <= 0 || area.height <= 0) return;
  {
    // The default GC has the root's depth; a view of another depth needs a GC of its own.
    const GC gc = XCreateGC(display_, view.shown, 0, nullptr);
    XCopyArea(display_, view.base, view.shown, gc, area.x, area.y,
              static_cast<unsigned>(area.width), static_cast<unsigned>(area.height), area.x,
              area.y);
    XFreeGC(display_, gc);
  }
  if (view.overlay && !view.overlay->picture.pixels.empty()) {
    Surface target(display_, view.shown, view.visual, view.width, view.height);
    // Only this area was reset from `base`; outside it a translucent overlay would be blended over
    // itself a second time.
    cairo_rectangle(target.cr, area.x, area.y, area.width, area.height);
    cairo_clip(target.cr);
    cairo_surface_t* image = cairo::surface_of(view.overlay->picture);
    cairo_set_source_surface(target.cr, image, view.overlay->x, view.overlay->y);
    cairo_set_operator(target.cr, CAIRO_OPERATOR_OVER);
    cairo_paint(target.cr);
    cairo_surface_destroy(image);
  }
  // Set again after each change, because the server may have copied the pixmap when it was last
  // set. The clear then paints the area from the new background.
  XSetWindowBackgroundPixmap(display_, id, view.shown);
  XClearArea(display_, id, area.x, area.y, static_cast<unsigned>(area.width),
             static_cast<unsigned>(area.height), False);
  XFlush(display_);
}

void X11Layers::set_contents(ViewId id, std::shared_ptr<const Picture> picture, Fit fit) {
  View& view = prepared(id);
  view.picture = std::move(picture);
  view.fit = fit;
  // A view has a picture or a backdrop, not both; `set_backdrop` drops the picture likewise.
  view.backdrop.reset();
  // Needed even after `prepared`, which paints only new pixmaps, and those from the previous
  // source.
  paint_base(id, view);
  compose(id, view, {0, 0, view.width, view.height});
  refresh_dependents(id);
}

void X11Layers::set_fit(ViewId id, Fit fit) {
  const auto found = views_.find(id);
  if (found == views_.end() || !found->second.picture) return;
  set_contents(id, found->second.picture, fit);
}

void X11Layers::set_backdrop(ViewId id, const Backdrop& source) {
  // Unchanged sources are kept fresh by the changes of what they show.
  if (const auto found = views_.find(id); found != views_.end() && found->second.backdrop == source)
    return;
  View& view = prepared(id);
  view.picture.reset();
  view.backdrop = source;
  paint_base(id, view);
  compose(id, view, {0, 0, view.width, view.height});
}

void X11Layers::set_overlay(ViewId id, const OverlayImage* overlay) {
  const auto found = views_.find(id);
  if (found == views_.end() && overlay == nullptr) return;
  View& view = found != views_.end() ? found->second : prepared(id);
  if (view.base == 0) return;
  auto rect_of = [](const std::optional<OverlayImage>& image) {
    return image ? Area{image->x, image->y, image->picture.width, image->picture.height} : Area{};
  };
  const Area before = rect_of(view.overlay);
  if (overlay)
    view.overlay = *overlay;
  else
    view.overlay.reset();
  const Area after = rect_of(view.overlay);
  // Only the union of the old and the new overlay changes.
  Area area = before.width > 0 ? before : after;
  // An overlay moved from x 10 to x 25, 20 by 20 at y 10, gives the area 10, 10 with size 35 by
  // 20, which erases the old place and draws the new one.
  if (before.width > 0 && after.width > 0) {
    const int x0 = std::min(before.x, after.x), y0 = std::min(before.y, after.y);
    const int x1 = std::max(before.x + before.width, after.x + after.width);
    const int y1 = std::max(before.y + before.height, after.y + after.height);
    area = {x0, y0, x1 - x0, y1 - y0};
  }
  // Cut to the view. An overlay wholly outside gives a size of zero or less, which `compose`
  // ignores.
  const int x0 = std::max(area.x, 0), y0 = std::max(area.y, 0);
  const int x1 = std::min(area.x + area.width, view.width);
  const int y1 = std::min(area.y + area.height, view.height);
  compose(id, view, {x0, y0, x1 - x0, y1 - y0});
}

// Views that show this one keep the pixels they copied until their own base is painted again.
void X11Layers::forget(ViewId id) {
  const auto found = views_.find(id);
  if (found == views_.end()) return;
  free_pixmaps(found->second);
  views_.erase(found);
}

void X11Layers::refresh_dependents(ViewId source) {
  for (auto& [id, view] : views_) {
    // An empty `picture_of` means the desktop picture and equals no view id, so those views are
    // skipped here and handled by `desktop_picture_changed`.
    if (!view.backdrop || view.backdrop->picture_of != source) continue;
    paint_base(id, view);
    compose(id, view, {0, 0, view.width, view.height});
  }
}

void X11Layers::desktop_picture_changed() {
  for (auto& [id, view] : views_) {
    if (!view.backdrop || view.backdrop->picture_of) continue;
    paint_base(id, view);
    compose(id, view, {0, 0, view.width, view.height});
  }
}

}  // namespace os::linux_x11
