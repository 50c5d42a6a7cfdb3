// GoogleTest before Xlib, whose macros (None, Bool) would break it.
// clang-format off
#include <gtest/gtest.h>
#include "os/linux/x11_lock_screen.h"
// clang-format on

#include <X11/Xutil.h>
#include <X11/extensions/scrnsaver.h>

#include "os/linux/tests/xvfb_fixture.h"

namespace {

using os::linux_x11::X11LockScreen;

// The engine's lock screen on a private server, and a second client: another program that may
// hold the saver, and the probe that reads the screen.
struct SaverWorld {
  xvfb::Server server;
  os::linux_x11::X11Backend backend{XOpenDisplay(server.display().c_str())};
  X11LockScreen lock{backend};
  Display* peer = XOpenDisplay(server.display().c_str());

  ~SaverWorld() { XCloseDisplay(peer); }

  void saver(int mode) {
    XForceScreenSaver(peer, mode);
    XSync(peer, False);
  }
  // The 0xRRGGBB value on screen at (x, y).
  unsigned long pixel(int x, int y) {
    // The lock screen only flushes what it draws: the server has it once its connection syncs.
    XSync(backend.display(), False);
    XSync(peer, False);
    XImage* image = XGetImage(peer, DefaultRootWindow(peer), x, y, 1, 1, AllPlanes, ZPixmap);
    const unsigned long value = XGetPixel(image, 0, 0) & 0xffffff;
    XDestroyImage(image);
    return value;
  }
};

TEST(X11LockScreen, TheSaverIsOursUnlessAnotherProgramHoldsIt) {
  SaverWorld w;
  ASSERT_TRUE(w.lock.available());
  XSetWindowAttributes attributes{};
  const ::Window root = DefaultRootWindow(w.peer);
  XScreenSaverSetAttributes(w.peer, root, 0, 0, 320, 240, 0, CopyFromParent, InputOutput,
                            static_cast<Visual*>(CopyFromParent), 0, &attributes);
  XSync(w.peer, False);
  auto refused = w.lock.show_desktop_picture();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the X screen saver belongs to another program");

  XScreenSaverUnsetAttributes(w.peer, root);
  XSync(w.peer, False);
  ASSERT_TRUE(w.lock.show_desktop_picture());
  EXPECT_FALSE(w.lock.showing());
  w.saver(ScreenSaverActive);
  EXPECT_TRUE(w.lock.showing());
  w.saver(ScreenSaverReset);
  EXPECT_FALSE(w.lock.showing());

  // Released, the saver is free for others again.
  w.lock.release();
  XScreenSaverSetAttributes(w.peer, root, 0, 0, 320, 240, 0, CopyFromParent, InputOutput,
                            static_cast<Visual*>(CopyFromParent), 0, &attributes);
  w.saver(ScreenSaverActive);
  EXPECT_FALSE(w.lock.showing());
}

TEST(X11LockScreen, TheOverlayShowsOverTheSaverUntilRemoved) {
  SaverWorld w;
  ASSERT_TRUE(w.lock.show_desktop_picture());
  w.saver(ScreenSaverActive);
  ASSERT_TRUE(w.lock.showing());
  EXPECT_EQ(w.pixel(30, 30), 0x000000u);  // no desktop picture: black

  // A 20x20 opaque red square at (20, 20) of the only screen.
  os::OverlayImage image{20, 20, {20, 20, 80, std::vector<std::uint8_t>(20 * 80)}};
  for (std::size_t i = 0; i < image.picture.pixels.size(); i += 4) {
    image.picture.pixels[i + 2] = 0xff;  // premultiplied BGRA in memory: red
    image.picture.pixels[i + 3] = 0xff;
  }
  const os::Rect screen = w.backend.screens().front().frame;
  w.lock.set_overlay({{screen, image}});
  EXPECT_EQ(w.pixel(30, 30), 0xff0000u);
  EXPECT_EQ(w.pixel(50, 50), 0x000000u);

  w.lock.set_overlay({});
  EXPECT_EQ(w.pixel(30, 30), 0x000000u);
  w.saver(ScreenSaverReset);
  w.lock.release();
}

}  // namespace
