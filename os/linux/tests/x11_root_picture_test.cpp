// The root window's desktop picture on a private Xvfb (320x240, one screen).

// GoogleTest before Xlib, whose macros (None, Bool) would break it.
// clang-format off
#include <gtest/gtest.h>
#include "os/linux/x11_root_picture.h"
// clang-format on

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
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

// What the root window shows at (x, y), background and windows alike.
std::uint32_t shown_pixel(Display* display, int x, int y) {
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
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

std::string temporary_folder() {
  std::string folder = (std::filesystem::temp_directory_path() / "root-copy-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) ADD_FAILURE() << "no temporary folder";
  return folder;
}

// A private server and the engine's root picture on its own connection, counting the changes.
class RootPicture : public testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(display, nullptr); }
  void TearDown() override {
    if (display) XCloseDisplay(display);
    std::filesystem::remove_all(folder);
  }

  // The one monitor as screen "s1", filled.
  os::DesktopTarget whole_screen() const {
    const auto monitor = os::linux_x11::read_monitors(display).front();
    return {"s1", os::Screen{monitor.display_id, {0, 0, 320, 240}, 1, "", 0}, os::Fit::Fill};
  }

  xvfb::Server server;
  Display* display = XOpenDisplay(server.display().c_str());
  int changes = 0;
  X11RootPicture pictures{display, [this] { ++changes; }};
  std::string folder = temporary_folder();  // for copies
};

// Another program's picture as X setters leave it: a pixmap of `other` named by the root's
// background and both properties.
void set_as_background(Display* other, Pixmap pixmap) {
  const ::Window root = DefaultRootWindow(other);
  XSetWindowBackgroundPixmap(other, root, pixmap);
  XClearWindow(other, root);
  for (const char* name : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"})
    XChangeProperty(other, root, XInternAtom(other, name, False), XA_PIXMAP, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pixmap), 1);
  XSync(other, False);
}

TEST_F(RootPicture, SetsTheRootAndItsPropertiesAndFreesOnlyItsOwnPictures) {
  const os::DesktopTarget target = whole_screen();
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
  set_as_background(other, foreign);
  XCloseDisplay(other);
  EXPECT_TRUE(pictures.paths().empty());
  ASSERT_TRUE(pictures.set(plain(4, 3, 0x00ff00), "/c.png", {target}));
  EXPECT_TRUE(pixmap_exists(server.display().c_str(), foreign));
  EXPECT_EQ(root_pixel(display, 300, 200), 0x00ff00u);
}

TEST_F(RootPicture, TheDesktopAsAnotherProgramLeftItIsCopiedPutBackAndCleared) {
  const std::uint32_t bare[] = {shown_pixel(display, 0, 0), shown_pixel(display, 1, 0),
                                shown_pixel(display, 0, 1)};
  EXPECT_EQ(pictures.origin(), os::DesktopOrigin::Nobody);
  EXPECT_FALSE(pictures.save_other("/tmp"));

  // A property naming no live pixmap is no picture either.
  const ::Window root = DefaultRootWindow(display);
  const Atom xrootpmap = XInternAtom(display, "_XROOTPMAP_ID", False);
  const unsigned long dead = 0x7ffffe;
  XChangeProperty(display, root, xrootpmap, XA_PIXMAP, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&dead), 1);
  EXPECT_EQ(pictures.origin(), os::DesktopOrigin::Nobody);

  // Another program's picture of its own size and of depth 32, not the root's 24: green on the
  // left, blue on the right. Its pixmap outlives its connection.
  Display* other = XOpenDisplay(server.display().c_str());
  XSetCloseDownMode(other, RetainPermanent);
  const Pixmap foreign = XCreatePixmap(other, DefaultRootWindow(other), 64, 48, 32);
  GC gc = XCreateGC(other, foreign, 0, nullptr);
  XSetForeground(other, gc, 0xff00ff00);
  XFillRectangle(other, foreign, gc, 0, 0, 32, 48);
  XSetForeground(other, gc, 0xff0000ff);
  XFillRectangle(other, foreign, gc, 32, 0, 32, 48);
  XFreeGC(other, gc);
  for (const char* name : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"})
    XChangeProperty(other, DefaultRootWindow(other), XInternAtom(other, name, False), XA_PIXMAP, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&foreign), 1);
  XCloseDisplay(other);
  EXPECT_EQ(pictures.origin(), os::DesktopOrigin::Other);

  auto copy = pictures.save_other(folder);
  ASSERT_TRUE(copy) << copy.error();
  EXPECT_EQ(*copy, folder + "/original-root-0.png");
  auto saved = os::decode_picture(*copy);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->width, 64);
  EXPECT_EQ(saved->height, 48);
  EXPECT_EQ(saved->at(5, 5), 0xff00ff00u);
  EXPECT_EQ(saved->at(60, 40), 0xff0000ffu);
  EXPECT_EQ(changes, 0);

  // Under the engine's picture, it cannot come back as it is (the root's depth is 24): the copy
  // goes back across the whole desktop, and counts as another program's picture from then on.
  ASSERT_TRUE(pictures.set(plain(4, 3, 0xff0000), "/a.png", {whole_screen()}));
  EXPECT_FALSE(pictures.put_back_other(*saved));
  ASSERT_TRUE(pictures.set_whole(*saved));
  EXPECT_EQ(pictures.origin(), os::DesktopOrigin::Other);
  EXPECT_TRUE(pictures.paths().empty());
  EXPECT_EQ(root_pixel(display, 10, 120), 0x00ff00u);
  EXPECT_EQ(root_pixel(display, 310, 120), 0x0000ffu);
  EXPECT_EQ(shown_pixel(display, 310, 230), 0x0000ffu);
  const auto put_back = root_id(display, "_XROOTPMAP_ID");
  ASSERT_TRUE(put_back);
  EXPECT_EQ(root_id(display, "ESETROOT_PMAP_ID"), put_back);

  // Cleared: the properties are gone, the engine's pixmap is freed, the other programs' are not,
  // and the root shows the server's own background again.
  ASSERT_TRUE(pictures.set(plain(4, 3, 0xff0000), "/a.png", {whole_screen()}));
  const auto engines = root_id(display, "_XROOTPMAP_ID");
  ASSERT_TRUE(engines);
  ASSERT_TRUE(pictures.clear());
  EXPECT_EQ(changes, 4);
  EXPECT_FALSE(root_id(display, "_XROOTPMAP_ID"));
  EXPECT_FALSE(root_id(display, "ESETROOT_PMAP_ID"));
  EXPECT_EQ(pictures.origin(), os::DesktopOrigin::Nobody);
  EXPECT_TRUE(pictures.paths().empty());
  EXPECT_FALSE(pixmap_exists(server.display().c_str(), *engines));
  EXPECT_TRUE(pixmap_exists(server.display().c_str(), *put_back));
  EXPECT_TRUE(pixmap_exists(server.display().c_str(), foreign));
  EXPECT_EQ(shown_pixel(display, 0, 0), bare[0]);
  EXPECT_EQ(shown_pixel(display, 1, 0), bare[1]);
  EXPECT_EQ(shown_pixel(display, 0, 1), bare[2]);
}

TEST_F(RootPicture, AnotherProgramsPictureComesBackAsItselfWhileItLivesAsCopied) {
  // The engine's picture over no other: nothing of another program's to put back.
  ASSERT_TRUE(pictures.set(plain(4, 3, 0x0000ff), "/b.png", {whole_screen()}));
  EXPECT_FALSE(pictures.put_back_other(plain(320, 240, 0xff0000)));

  // Another program's red picture, of the root's size and depth, alive while it is connected.
  Display* other = XOpenDisplay(server.display().c_str());
  const Pixmap theirs = XCreatePixmap(other, DefaultRootWindow(other), 320, 240, 24);
  GC gc = XCreateGC(other, theirs, 0, nullptr);
  XSetForeground(other, gc, 0xff0000);
  XFillRectangle(other, theirs, gc, 0, 0, 320, 240);
  set_as_background(other, theirs);
  auto saved = pictures.save_other(folder);
  ASSERT_TRUE(saved) << saved.error();
  auto copy = os::decode_picture(*saved);
  ASSERT_TRUE(copy) << copy.error();

  // Two pictures of the engine's follow it; the second frees the first.
  ASSERT_TRUE(pictures.set(plain(4, 3, 0x00ff00), "/c.png", {whole_screen()}));
  ASSERT_TRUE(pictures.set(plain(4, 3, 0x0000ff), "/b.png", {whole_screen()}));
  const auto engines = root_id(display, "_XROOTPMAP_ID");
  ASSERT_TRUE(engines);
  // A copy one pixel off is another picture.
  os::Picture touched = *copy;
  touched.pixels[4 * 330] ^= 1;
  EXPECT_FALSE(pictures.put_back_other(touched));
  EXPECT_EQ(root_id(display, "_XROOTPMAP_ID"), engines);
  ASSERT_TRUE(pictures.put_back_other(*copy));
  EXPECT_EQ(root_id(display, "_XROOTPMAP_ID"), theirs);
  EXPECT_EQ(root_id(display, "ESETROOT_PMAP_ID"), theirs);
  EXPECT_EQ(shown_pixel(display, 160, 120), 0xff0000u);
  EXPECT_EQ(pictures.origin(), os::DesktopOrigin::Other);
  EXPECT_TRUE(pictures.paths().empty());
  EXPECT_FALSE(pixmap_exists(server.display().c_str(), *engines));
  EXPECT_TRUE(pixmap_exists(server.display().c_str(), theirs));
  EXPECT_EQ(changes, 4);
  // Shown already: nothing of the engine's to take away.
  EXPECT_FALSE(pictures.put_back_other(*copy));

  // Drawn on since it was copied, or gone: the copy is all that is left of it, and nothing
  // changes.
  ASSERT_TRUE(pictures.set(plain(4, 3, 0x0000ff), "/b.png", {whole_screen()}));
  const auto again = root_id(display, "_XROOTPMAP_ID");
  XSetForeground(other, gc, 0x00ff00);
  XFillRectangle(other, theirs, gc, 0, 0, 1, 1);
  XSync(other, False);
  EXPECT_FALSE(pictures.put_back_other(*copy));
  XFreeGC(other, gc);
  XCloseDisplay(other);
  EXPECT_FALSE(pixmap_exists(server.display().c_str(), theirs));
  EXPECT_FALSE(pictures.put_back_other(*copy));
  EXPECT_EQ(root_id(display, "_XROOTPMAP_ID"), again);
  EXPECT_EQ(changes, 5);
}

}  // namespace
