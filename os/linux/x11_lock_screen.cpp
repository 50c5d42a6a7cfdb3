#include "os/linux/x11_lock_screen.h"

#include <X11/extensions/scrnsaver.h>
#include <fmt/format.h>

#include "os/linux/x11_backend.h"
#include "os/linux/x11_root_picture.h"

namespace os::linux_x11 {

X11LockScreen::X11LockScreen(Display* display) : display_(display) {
  int event_base = 0, error_base = 0;
  available_ = display_ != nullptr && XScreenSaverQueryExtension(display_, &event_base, &error_base);
}

::Window X11LockScreen::live_window() const {
  XScreenSaverInfo* info = XScreenSaverAllocInfo();
  if (info == nullptr) return 0;
  ::Window window = 0;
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
  attributes.override_redirect = True;
  unsigned long mask = CWOverrideRedirect;
  if (picture != 0) {
    attributes.background_pixmap = picture;
    mask |= CWBackPixmap;
  } else {
    attributes.background_pixel = BlackPixel(display_, screen);
    mask |= CWBackPixel;
  }
  const int code = first_error_of(display_, [&] {
    XScreenSaverSetAttributes(display_, root, 0, 0, DisplayWidth(display_, screen),
                              DisplayHeight(display_, screen), 0, CopyFromParent, InputOutput,
                              static_cast<Visual*>(CopyFromParent), mask, &attributes);
  });
  if (code == BadAccess) return Err("the X screen saver belongs to another program");
  if (code != 0) return Err(fmt::format("setting the X screen saver failed (X error {})", code));
  // The saver that shows now takes the new picture at once.
  if (const ::Window live = live_window()) {
    if (picture != 0) {
      XSetWindowBackgroundPixmap(display_, live, picture);
    } else {
      XSetWindowBackground(display_, live, BlackPixel(display_, screen));
    }
    XClearWindow(display_, live);
  }
  XFlush(display_);
  return {};
}

Result<void> X11LockScreen::show_desktop_picture() {
  if (!available_) return Err("the X server has no screen-saver extension");
  auto set = set_attributes();
  held_ = set.has_value();
  return set;
}

void X11LockScreen::release() {
  if (!held_) return;
  XScreenSaverUnsetAttributes(display_, DefaultRootWindow(display_));
  XFlush(display_);
  held_ = false;
}

std::uint64_t X11LockScreen::window() { return held_ ? live_window() : 0; }

void X11LockScreen::desktop_picture_changed() {
  if (held_) (void)set_attributes();
}

}  // namespace os::linux_x11
