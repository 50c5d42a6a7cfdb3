// The X11 backend against a private Xvfb: the screens it reads and its event loop's waits.

// GoogleTest before Xlib, whose macros (None, Bool) would break it.
// clang-format off
#include <gtest/gtest.h>
#include "os/linux/x11_backend.h"
// clang-format on

#include <X11/Xatom.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "os/linux/tests/xvfb_fixture.h"

namespace {

using namespace std::chrono_literals;
using os::linux_x11::X11Backend;

class X11BackendTest : public testing::Test {
 protected:
  void SetUp() override {
    display = XOpenDisplay(server.display().c_str());
    ASSERT_NE(display, nullptr);
    backend = std::make_unique<X11Backend>(display);
  }

  xvfb::Server server;
  Display* display = nullptr;
  std::unique_ptr<X11Backend> backend;
};

TEST_F(X11BackendTest, OneScreenOfTheServersSize) {
  const auto screens = backend->screens();
  ASSERT_EQ(screens.size(), 1u);
  EXPECT_EQ(screens[0].frame, (os::Rect{0, 0, 320, 240}));
  EXPECT_EQ(screens[0].scale, 1.0);
  EXPECT_FALSE(screens[0].name.empty());
  EXPECT_GE(screens[0].max_fps, 0);
}

TEST_F(X11BackendTest, XftDpiScalesTheScreenIntoPoints) {
  const char resources[] = "Xft.dpi:\t192\n";
  XChangeProperty(display, DefaultRootWindow(display), XA_RESOURCE_MANAGER, XA_STRING, 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(resources),
                  sizeof resources - 1);
  XSync(display, False);
  const auto screens = backend->screens();
  ASSERT_EQ(screens.size(), 1u);
  EXPECT_EQ(screens[0].scale, 2.0);
  EXPECT_EQ(screens[0].frame, (os::Rect{0, 0, 160, 120}));
}

TEST_F(X11BackendTest, TheVisibleFrameLeavesOutTheStrutsOfDocksThatReachTheScreen) {
  const ::Window root = DefaultRootWindow(display);
  auto set = [&](::Window window, const char* name, Atom type, std::vector<long> values) {
    XChangeProperty(display, window, XInternAtom(display, name, False), type, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(values.data()),
                    static_cast<int>(values.size()));
  };
  auto dock = [&](::Window parent, const char* strut, std::vector<long> values) {
    const ::Window window = XCreateSimpleWindow(display, parent, 0, 0, 320, 30, 0, 0, 0);
    set(window, "_NET_WM_WINDOW_TYPE", XA_ATOM,
        {static_cast<long>(XInternAtom(display, "_NET_WM_WINDOW_TYPE_DOCK", False))});
    set(window, strut, XA_CARDINAL, values);
    return window;
  };
  // The 320x240 screen as two monitors side by side, in points.
  os::Screen left, right;
  left.frame = {0, 0, 160, 240};
  right.frame = {160, 0, 160, 240};
  EXPECT_FALSE(backend->visible_frame(left));  // nobody says anything
  // A window manager's one work area for the whole desktop says nothing of either monitor.
  set(root, "_NET_WORKAREA", XA_CARDINAL, {0, 30, 320, 210});
  XSync(display, False);
  EXPECT_FALSE(backend->visible_frame(left));

  // A 30-pixel panel along the top of the left monitor only; an unmapped one reserves nothing.
  XMapWindow(display, dock(root, "_NET_WM_STRUT_PARTIAL", {0, 0, 30, 0, 0, 0, 0, 0, 0, 159, 0, 0}));
  dock(root, "_NET_WM_STRUT_PARTIAL", {50, 0, 0, 0, 0, 239, 0, 0, 0, 0, 0, 0});
  XSync(display, False);
  EXPECT_EQ(backend->visible_frame(left), (os::Rect{0, 0, 160, 210}));
  EXPECT_FALSE(backend->visible_frame(right));

  // The older strut reserves a whole edge, here 20 pixels along the bottom of both monitors; its
  // dock sits in a window manager's frame, the client carrying WM_STATE.
  const ::Window frame = XCreateSimpleWindow(display, root, 0, 210, 320, 30, 0, 0, 0);
  const ::Window client = dock(frame, "_NET_WM_STRUT", {0, 0, 0, 20});
  set(client, "WM_STATE", XInternAtom(display, "WM_STATE", False), {1, 0});
  XMapWindow(display, client);
  XMapWindow(display, frame);
  XSync(display, False);
  EXPECT_EQ(backend->visible_frame(left), (os::Rect{0, 20, 160, 190}));
  EXPECT_EQ(backend->visible_frame(right), (os::Rect{160, 20, 160, 220}));
}

TEST_F(X11BackendTest, WakeEndsTheWaitAsAWake) {
  std::thread waker([&] {
    std::this_thread::sleep_for(50ms);
    backend->wake();
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(backend->wait_and_dispatch(10s), os::WaitResult::Wake);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  waker.join();
  EXPECT_EQ(backend->wait_and_dispatch(20ms), os::WaitResult::Timeout);
}

TEST_F(X11BackendTest, AWatchedFdRunsItsHandlerUntilUnwatched) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int runs = 0;
  backend->watch_fd(fds[0], [&] {
    char byte;
    ASSERT_EQ(read(fds[0], &byte, 1), 1);
    ++runs;
  });
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  EXPECT_EQ(backend->wait_and_dispatch(2s), os::WaitResult::Event);
  EXPECT_EQ(runs, 1);
  backend->watch_fd(fds[0], {});
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  EXPECT_EQ(backend->wait_and_dispatch(100ms), os::WaitResult::Timeout);
  EXPECT_EQ(runs, 1);
  close(fds[0]);
  close(fds[1]);
}

TEST_F(X11BackendTest, AnXEventReachesItsHandler) {
  auto made = backend->create_window(os::Rect{0, 0, 10, 10});
  ASSERT_TRUE(made);
  const ::Window window = *made;
  XSelectInput(display, window, StructureNotifyMask);
  int mapped = 0;
  backend->on_x_event(window, MapNotify, [&](const XEvent&) { ++mapped; });
  backend->order_front(*made);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (mapped == 0 && std::chrono::steady_clock::now() < deadline)
    backend->wait_and_dispatch(100ms);
  EXPECT_EQ(mapped, 1);
}

}  // namespace
