// The root window's desktop picture on a private Xvfb (320x240, one screen).

// GoogleTest before Xlib, whose macros (None, Bool) would break it.
// clang-format off
#include <gtest/gtest.h>
#include "os/linux/x11_root_picture.h"
// clang-format on

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <cstring>
#include <optional>

#include "os/linux/tests/xvfb_fixture.h"
#include "os/linux/x11_backend.h"

namespace {

using os::linux_x11::X11RootPicture;

// A picture of one opaque colour (0xRRGGBB).
os::Picture plain(int width, int height, std::uint32_t rgb) {
  os::Picture picture{width, height, 4 * width, {}};
  picture.pixels.resize(static_cast<std::size_t>(4 * width * height));
  const std::uint32_t argb = 0xff000000u | rgb;
  for (std::size_t i = 0; i < picture.pixels.size(); i += 4)
    std::memcpy(&picture.pixels[i], &argb, 4);
  return picture;
}

std::optional<unsigned long> root_id(Display* display, const char* name) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<unsigned long> id;
  if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, name, False), 0,
                         1, False, XA_PIXMAP, &type, &format, &count, &after, &data) == Success &&
      count == 1)
    id = *reinterpret_cast<unsigned long*>(data);
  if (data) XFree(data);
  return id;
}

// The root background's pixel, read from the pixmap the root names.
std::uint32_t root_pixel(Display* display, int x, int y) {
  const auto pixmap = root_id(display, "_XROOTPMAP_ID");
  if (!pixmap) return 0xdeadbeef;
  XImage* image = XGetImage(display, *pixmap, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return 0xdeadbeef;
  const auto pixel = static_cast<std::uint32_t>(XGetPixel(image, 0, 0)) & 0xffffff;
  XDestroyImage(image);
  return pixel;
}

bool pixmap_exists(const char* display_name, unsigned long pixmap) {
  Display* probe = XOpenDisplay(display_name);
  os::linux_x11::expect_errors_on(probe);
  ::Window root = 0;
  int x = 0, y = 0;
  unsigned w = 0, h = 0, border = 0, depth = 0;
  const bool exists = XGetGeometry(probe, pixmap, &root, &x, &y, &w, &h, &border, &depth) != 0;
  XCloseDisplay(probe);
  return exists;
}

TEST(X11RootPicture, SetsTheRootAndItsPropertiesAndFreesOnlyItsOwnPictures) {
  xvfb::Server server;
  Display* display = XOpenDisplay(server.display().c_str());
  ASSERT_NE(display, nullptr);
  int changes = 0;
  X11RootPicture pictures(display, [&] { ++changes; });
  const auto monitor = os::linux_x11::read_monitors(display).front();
  const os::DesktopTarget target{"s1", os::Screen{monitor.display_id, {0, 0, 320, 240}, 1, "", 0},
                                 os::Fit::Fill};
  EXPECT_TRUE(pictures.paths().empty());

  ASSERT_TRUE(pictures.set(plain(4, 3, 0xff0000), "/a.png", {target}));
  const auto first = root_id(display, "_XROOTPMAP_ID");
  ASSERT_TRUE(first);
  EXPECT_EQ(root_id(display, "ESETROOT_PMAP_ID"), first);
  EXPECT_EQ(root_pixel(display, 160, 120), 0xff0000u);
  EXPECT_EQ(pictures.paths(), (std::map<std::string, std::string>{{"s1", "/a.png"}}));
  EXPECT_EQ(changes, 1);

  // The next picture replaces the engine's own, which is freed.
  ASSERT_TRUE(pictures.set(plain(4, 3, 0x0000ff), "/b.png", {target}));
  const auto second = root_id(display, "_XROOTPMAP_ID");
  EXPECT_NE(second, first);
  EXPECT_EQ(root_pixel(display, 10, 10), 0x0000ffu);
  EXPECT_FALSE(pixmap_exists(server.display().c_str(), *first));
  EXPECT_EQ(pictures.paths(), (std::map<std::string, std::string>{{"s1", "/b.png"}}));

  // Another program sets its own background: the engine names no file, and keeps its hands off
  // that pixmap when it sets the next picture.
  Display* other = XOpenDisplay(server.display().c_str());
  XSetCloseDownMode(other, RetainPermanent);
  const Pixmap foreign = XCreatePixmap(other, DefaultRootWindow(other), 320, 240, 24);
  for (const char* name : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"})
    XChangeProperty(other, DefaultRootWindow(other), XInternAtom(other, name, False), XA_PIXMAP, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&foreign), 1);
  XCloseDisplay(other);
  EXPECT_TRUE(pictures.paths().empty());
  ASSERT_TRUE(pictures.set(plain(4, 3, 0x00ff00), "/c.png", {target}));
  EXPECT_TRUE(pixmap_exists(server.display().c_str(), foreign));
  EXPECT_EQ(root_pixel(display, 300, 200), 0x00ff00u);
  XCloseDisplay(display);
}

}  // namespace
