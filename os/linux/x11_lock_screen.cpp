/*
 * Has the X server put up the desktop picture when the screen saver comes on, by registering
 * window attributes with it beforehand. show_desktop_picture() registers them and sets held_,
 * which release(), showing() and later repaints depend on. The attributes shape only a saver
 * window made afterwards, so one already on is repainted through paint_live(). Overlays never
 * enter the attributes: overlays_ keeps them, and they are composed into the live window each time
 * it is painted.
 */
#include "os/linux/x11_lock_screen.h"

#include <X11/extensions/scrnsaver.h>
#include <cairo-xlib.h>
#include <fmt/format.h>

#include "os/linux/cairo_painter.h"
#include "os/linux/x11_root_picture.h"

namespace os::linux_x11 {

X11LockScreen::X11LockScreen(X11Backend& backend) : backend_(backend), display_(backend.display()) {
  int event_base = 0, error_base = 0;
  available_ =
      display_ != nullptr && XScreenSaverQueryExtension(display_, &event_base, &error_base);
}

::Window X11LockScreen::live_window() const {
  XScreenSaverInfo* info = XScreenSaverAllocInfo();
  if (info == nullptr) return 0;
  ::Window window = 0;
  // A saver can also be on as a blank screen or the server's own pattern; only the External kind
  // is a window made from a client's attributes, so the others give 0.
  if (XScreenSaverQueryInfo(display_, DefaultRootWindow(display_), info) &&
      info->state == ScreenSaverOn && info->kind == ScreenSaverExternal) {
    window = info->window;
  }
  XFree(info);
  return window;
}

Result<void> X11LockScreen::set_attributes() {
  const int screen = DefaultScreen(display_);
  const ::Window root = RootWindow(display_, screen);
  const Pixmap picture = root_picture(display_);
  XSetWindowAttributes attributes{};
  // Keeps a window manager from framing or placing the saver window.
  attributes.override_redirect = True;
  unsigned long mask = CWOverrideRedirect;
  // root_picture() gives 0 unless the pixmap has the screen's size and default depth, so what gets
  // here fits a full-screen window of the root's depth.
  if (picture != 0) {
    attributes.background_pixmap = picture;
    mask |= CWBackPixmap;
  } else {
    attributes.background_pixel = BlackPixel(display_, screen);
    mask |= CWBackPixel;
  }
  // The request has no reply: a refusal comes back later as an X error, so the call runs inside
  // first_error_of to learn its outcome here.
  const int code = first_error_of(display_, [&] {
    XScreenSaverSetAttributes(display_, root, 0, 0, DisplayWidth(display_, screen),
                              DisplayHeight(display_, screen), 0, CopyFromParent, InputOutput,
                              static_cast<Visual*>(CopyFromParent), mask, &attributes);
  });
  if (code == BadAccess) return Err("the X screen saver belongs to another program");
  if (code != 0) return Err(fmt::format("setting the X screen saver failed (X error {})", code));
  // The saver that shows now takes the new picture at once.
  if (const ::Window live = live_window()) paint_live(live, picture);
  XFlush(display_);
  return {};
}

void X11LockScreen::paint_live(::Window live, Pixmap picture) {
  const int screen = DefaultScreen(display_);
  if (overlays_.empty()) {
    if (picture != 0) {
      XSetWindowBackgroundPixmap(display_, live, picture);
    } else {
      XSetWindowBackground(display_, live, BlackPixel(display_, screen));
    }
    // Changing a background does not repaint the window; clearing it does.
    XClearWindow(display_, live);
    return;
  }
  const int width = DisplayWidth(display_, screen), height = DisplayHeight(display_, screen);
  const Pixmap shown =
      XCreatePixmap(display_, live, static_cast<unsigned>(width), static_cast<unsigned>(height),
                    static_cast<unsigned>(DefaultDepth(display_, screen)));
  Visual* visual = DefaultVisual(display_, screen);
  cairo_surface_t* target = cairo_xlib_surface_create(display_, shown, visual, width, height);
  cairo_t* cr = cairo_create(target);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_paint(cr);
  if (picture != 0) {
    cairo_surface_t* base = cairo_xlib_surface_create(display_, picture, visual, width, height);
    cairo_set_source_surface(cr, base, 0, 0);
    cairo_paint(cr);
    cairo_surface_destroy(base);
  }
  for (const ScreenOverlay& overlay : overlays_) {
    if (overlay.image.picture.pixels.empty()) continue;
    const auto area = backend_.root_rect(overlay.screen);
    cairo_surface_t* image = cairo::surface_of(overlay.image.picture);
    // Overlay offsets count from their own screen: with a screen at x 1920 and an image at x 40,
    // it lands at 1960. Later overlays cover earlier ones.
    cairo_set_source_surface(cr, image, area.x + overlay.image.x, area.y + overlay.image.y);
    cairo_paint(cr);
    cairo_surface_destroy(image);
  }
  cairo_destroy(cr);
  // Cairo's pending drawing must reach the pixmap before it becomes the window's background.
  cairo_surface_flush(target);
  cairo_surface_destroy(target);
  XSetWindowBackgroundPixmap(display_, live, shown);
  XFreePixmap(display_, shown);  // the window keeps it
  XClearWindow(display_, live);
}

Result<void> X11LockScreen::show_desktop_picture() {
  if (!available_) return Err("the X server has no screen-saver extension");
  auto set = set_attributes();
  held_ = set.has_value();
  return set;
}

void X11LockScreen::release() {
  if (!held_) return;
  overlays_.clear();
  XScreenSaverUnsetAttributes(display_, DefaultRootWindow(display_));
  // Synced, so that once this returns another program can take the saver.
  XSync(display_, False);
  held_ = false;
}

bool X11LockScreen::showing() { return held_ && live_window() != 0; }

void X11LockScreen::set_overlay(const std::vector<ScreenOverlay>& overlays) {
  // An empty list still goes on when overlays were set before, so that the repaint wipes them.
  if (overlays.empty() && overlays_.empty()) return;
  overlays_ = overlays;
  // Without a hold the overlays are only stored; a later show_desktop_picture() paints them if the
  // saver is on.
  if (!held_) return;
  if (const ::Window live = live_window()) {
    paint_live(live, root_picture(display_));
    XFlush(display_);
  }
}

void X11LockScreen::desktop_picture_changed() {
  if (held_) (void)set_attributes();
}

}  // namespace os::linux_x11
