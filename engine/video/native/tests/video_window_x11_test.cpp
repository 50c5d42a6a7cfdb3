// The desktop window on a private Xvfb, through the pump: what it covers, what it says about
// itself, and that clicks pass through it.

// GoogleTest before Xlib, whose macros (None, Bool) would break it.
// clang-format off
#include <gmock/gmock.h>
#include <gtest/gtest.h>
// clang-format on

#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
#include <poll.h>

#include <chrono>
#include <optional>
#include <thread>

#include "engine/process/native/main_thread.h"
#include "engine/process/native/testing/pump_main.h"
#include "engine/stills/native/workspace.h"
#include "engine/video/native/video_window.h"
#include "os/linux/tests/x11_test_backend.h"

void install_test_backend() { xvfb::test_backend(); }

namespace {

constexpr unsigned long kRootColour = 0x0000ff;
constexpr unsigned long kWallpaperColour = 0xff0000;

class DesktopWindowX11 : public testing::Test {
 protected:
  void SetUp() override {
    probe.emplace(kRootColour);
    display = probe->display();
    root = probe->root();
  }

  unsigned long pixel(int x, int y) const { return probe->pixel(x, y); }

  std::vector<unsigned long> probes() {
    return {pixel(160, 120), pixel(0, 0), pixel(319, 0), pixel(0, 239), pixel(319, 239)};
  }

  std::vector<long> property(::Window window, const char* name, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 64, False, type,
                       &actual, &format, &count, &after, &data);
    // Format-32 items arrive as longs; only their low 32 bits travel.
    std::vector<long> values;
    for (unsigned long i = 0; i < count; ++i)
      values.push_back(reinterpret_cast<long*>(data)[i] & 0xffffffffL);
    if (data) XFree(data);
    return values;
  }

  long atom(const char* name) { return static_cast<long>(XInternAtom(display, name, False)); }

  // A shown wallpaper window painted in kWallpaperColour.
  video_window::MainThreadWindow shown_window() {
    auto ids = workspace::screen_ids();
    EXPECT_TRUE(ids && ids->size() == 1u);
    auto made =
        main_thread::run_on_main([&] { return video_window::desktop_window(ids->front()); });
    EXPECT_TRUE(made && *made);
    const auto window = made->value().window;
    XSetWindowBackground(display, window, kWallpaperColour);
    XSync(display, False);
    EXPECT_THAT(probes(), testing::Each(kRootColour));  // hidden so far
    video_window::MainThreadWindow holder(window);
    EXPECT_TRUE(video_window::order_front(holder));
    return holder;
  }

  std::optional<xvfb::RootProbe> probe;
  Display* display = nullptr;
  ::Window root = 0;
};

TEST(WorkspaceX11, OneScreenOfTheServersSize) {
  auto ids = workspace::screen_ids();
  ASSERT_TRUE(ids);
  ASSERT_EQ(ids->size(), 1u);
  EXPECT_THAT(ids->front(), testing::MatchesRegex("[1-9][0-9]*|screen-0"));
  const auto infos = workspace::screen_infos();
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].width_px, 320u);
  EXPECT_EQ(infos[0].height_px, 240u);
}

TEST_F(DesktopWindowX11, CoversTheScreenOnceOrderedFront) {
  auto holder = shown_window();
  // Mapping is asynchronous to this connection: wait (bounded) for the server to paint.
  for (int i = 0; i < 200 && pixel(160, 120) != kWallpaperColour; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_THAT(probes(), testing::Each(kWallpaperColour));
  holder.reset();
  for (int i = 0; i < 200 && pixel(160, 120) != kRootColour; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_THAT(probes(), testing::Each(kRootColour));
}

// Override-redirect, so no window manager frames, moves or restacks it; typed as the desktop for
// compositors and window lists; without input.
TEST_F(DesktopWindowX11, IsADesktopWindowThatNoWindowManagerTakes) {
  auto holder = shown_window();
  const ::Window window = *holder.get();
  EXPECT_THAT(property(window, "_NET_WM_WINDOW_TYPE", XA_ATOM),
              testing::ElementsAre(atom("_NET_WM_WINDOW_TYPE_DESKTOP")));
  XWindowAttributes attributes;
  XGetWindowAttributes(display, window, &attributes);
  EXPECT_TRUE(attributes.override_redirect);
  int count = -1, ordering = 0;
  XRectangle* input = XShapeGetRectangles(display, window, ShapeInput, &count, &ordering);
  EXPECT_EQ(count, 0);
  if (input) XFree(input);
}

TEST_F(DesktopWindowX11, AClickAtTheCentreReachesTheRoot) {
  auto holder = shown_window();
  XSelectInput(display, root, ButtonPressMask);
  XTestFakeMotionEvent(display, -1, 160, 120, 0);
  XTestFakeButtonEvent(display, 1, True, 0);
  XTestFakeButtonEvent(display, 1, False, 0);
  XSync(display, False);
  pollfd readable{ConnectionNumber(display), POLLIN, 0};
  for (int i = 0; i < 100 && XPending(display) == 0; ++i) ::poll(&readable, 1, 100);
  ASSERT_GT(XPending(display), 0);
  XEvent event;
  XNextEvent(display, &event);
  EXPECT_EQ(event.type, ButtonPress);
  EXPECT_EQ(event.xbutton.window, root);
  EXPECT_EQ(event.xbutton.subwindow, 0u);
}

}  // namespace
