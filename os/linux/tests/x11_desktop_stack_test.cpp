// The engine's desktop-level windows among other clients' windows on a private Xvfb without a
// window manager: they stand directly above another program's desktop window that overlaps them,
// else at the very bottom, and follow that window as it is mapped, restacked and destroyed.

// GoogleTest before Xlib, whose macros (None, Bool) would break it.
// clang-format off
#include <gtest/gtest.h>
#include "os/linux/x11_backend.h"
// clang-format on

#include <X11/Xatom.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "os/linux/tests/xvfb_fixture.h"

namespace {

using namespace std::chrono_literals;
using os::linux_x11::X11Backend;

class DesktopStackTest : public testing::Test {
 protected:
  void SetUp() override {
    Display* mine = XOpenDisplay(server.display().c_str());
    ASSERT_NE(mine, nullptr);
    backend = std::make_unique<X11Backend>(mine);
    other = XOpenDisplay(server.display().c_str());
    ASSERT_NE(other, nullptr);
  }
  void TearDown() override {
    if (other) XCloseDisplay(other);
  }

  // A window of another client, mapped; a desktop window when `desktop`.
  ::Window peer_window(int x, int y, unsigned width, unsigned height, bool desktop) {
    const ::Window window =
        XCreateSimpleWindow(other, DefaultRootWindow(other), x, y, width, height, 0, 0, 0);
    if (desktop) {
      const Atom type = XInternAtom(other, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
      XChangeProperty(other, window, XInternAtom(other, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                      PropModeReplace, reinterpret_cast<const unsigned char*>(&type), 1);
    }
    XMapWindow(other, window);
    XSync(other, False);
    return window;
  }

  // One of the engine's windows over `frame` (points, y up) at `level`, shown.
  ::Window engine_window(const os::Rect& frame, int level) {
    const auto made = backend->create_window(frame);
    EXPECT_TRUE(made);
    backend->set_level(*made, level);
    backend->order_front(*made);
    return static_cast<::Window>(*made);
  }

  // The root's children among `watched`, bottom to top, once the backend has handled what came.
  std::vector<::Window> stack_of(const std::vector<::Window>& watched) {
    XSync(other, False);
    while (backend->wait_and_dispatch(50ms) != os::WaitResult::Timeout) {
    }
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    std::vector<::Window> order;
    XQueryTree(other, DefaultRootWindow(other), &root, &parent, &children, &count);
    for (unsigned i = 0; i < count; ++i)
      if (std::find(watched.begin(), watched.end(), children[i]) != watched.end())
        order.push_back(children[i]);
    if (children) XFree(children);
    return order;
  }

  xvfb::Server server;
  std::unique_ptr<X11Backend> backend;
  Display* other = nullptr;
};

TEST_F(DesktopStackTest, OursStandOnTheDesktopWindowTheyOverlapAndFollowIt) {
  // The 320x240 screen as two halves; another program's desktop window on the left half only.
  const ::Window left_desktop = peer_window(0, 0, 160, 240, true);
  const ::Window normal = peer_window(20, 20, 100, 100, false);
  const ::Window left = engine_window({0, 0, 160, 240}, 5);
  const ::Window right = engine_window({160, 0, 160, 240}, 5);
  const ::Window left_overlay = engine_window({0, 0, 160, 240}, 6);
  EXPECT_EQ(stack_of({left_desktop, normal, left, right, left_overlay}),
            (std::vector<::Window>{right, left_desktop, left, left_overlay, normal}));

  // A desktop window over the whole screen mapped later lands on top, as it does without a
  // window manager: ours follow it; lowered to the bottom, it keeps only the right one, as the
  // left ones stand on the desktop window of their half again.
  const ::Window whole_desktop = peer_window(0, 0, 320, 240, true);
  const std::vector<::Window> all{left_desktop, normal, left, right, left_overlay, whole_desktop};
  EXPECT_EQ(stack_of(all), (std::vector<::Window>{left_desktop, normal, whole_desktop, left, right,
                                                  left_overlay}));
  XLowerWindow(other, whole_desktop);
  EXPECT_EQ(stack_of(all), (std::vector<::Window>{whole_desktop, right, left_desktop, left,
                                                  left_overlay, normal}));

  // Raised above the left one, ours stay on top of both; a normal window lowered to the very
  // bottom stays under ours.
  XRaiseWindow(other, whole_desktop);
  XLowerWindow(other, normal);
  EXPECT_EQ(stack_of(all), (std::vector<::Window>{normal, left_desktop, whole_desktop, left, right,
                                                  left_overlay}));

  // Destroyed or unmapped: ours go down to the next desktop window, else to the very bottom.
  XDestroyWindow(other, whole_desktop);
  EXPECT_EQ(stack_of({left_desktop, normal, left, right, left_overlay}),
            (std::vector<::Window>{right, normal, left_desktop, left, left_overlay}));
  XUnmapWindow(other, left_desktop);
  XRaiseWindow(other, normal);
  EXPECT_EQ(stack_of({normal, left, right, left_overlay}),
            (std::vector<::Window>{left, right, left_overlay, normal}));
}

TEST_F(DesktopStackTest, AWindowManagersFrameAroundADesktopWindowIsLookedThrough) {
  // A frame as window managers make them: the client inside carries the type and WM_STATE.
  const ::Window frame = peer_window(0, 0, 320, 240, false);
  const ::Window client = XCreateSimpleWindow(other, frame, 0, 0, 320, 240, 0, 0, 0);
  const Atom type = XInternAtom(other, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
  XChangeProperty(other, client, XInternAtom(other, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&type), 1);
  const long state[2] = {1, 0};
  const Atom wm_state = XInternAtom(other, "WM_STATE", False);
  XChangeProperty(other, client, wm_state, wm_state, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(state), 2);
  XMapWindow(other, client);
  XLowerWindow(other, frame);
  const ::Window normal = peer_window(0, 0, 50, 50, false);
  const ::Window ours = engine_window({0, 0, 320, 240}, 0);
  EXPECT_EQ(stack_of({frame, normal, ours}), (std::vector<::Window>{frame, ours, normal}));
}

}  // namespace
