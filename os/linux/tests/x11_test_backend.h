#pragma once
// For test binaries with the pumping main: a private Xvfb with the X11 backend on it, installed as
// the process backend. The main thread uses the connection until the process ends, so the server
// is never stopped here: it ends with the process (see xvfb_fixture.h).

#include <gtest/gtest.h>

#include <X11/Xutil.h>

#include <stdexcept>

#include "os/api/backend.h"
#include "os/linux/tests/xvfb_fixture.h"
#include "os/linux/x11_backend.h"
#include "os/linux/x11_gl.h"

namespace xvfb {

struct TestBackend {
  Server server;
  os::linux_x11::X11Backend backend{XOpenDisplay(server.display().c_str())};
  os::SystemClock clock;
  os::linux_x11::X11Gl gl{backend.display()};
};

// Made on first use; `loop` replaces the backend's own event loop when given (a wrapper of it).
inline TestBackend& test_backend(os::EventLoop* loop = nullptr) {
  static TestBackend* const made = [loop] {
    XInitThreads();
    auto* fresh = new TestBackend;  // the main thread uses it until the process ends
    if (fresh->backend.display() == nullptr) throw std::runtime_error("xvfb: cannot connect");
    os::install(os::Backend{loop ? loop : &fresh->backend, &fresh->backend, &fresh->backend,
                            &fresh->clock, &fresh->gl});
    return fresh;
  }();
  return *made;
}

// The test's own connection beside the backend's: paints the root one colour, so a test can tell
// the root from what is drawn over it, and reads the screen's pixels back.
class RootProbe {
 public:
  explicit RootProbe(unsigned long colour)
      : display_(XOpenDisplay(test_backend().server.display().c_str())) {
    if (display_ == nullptr) throw std::runtime_error("xvfb: cannot connect");
    root_ = DefaultRootWindow(display_);
    XSetWindowBackground(display_, root_, colour);
    XClearWindow(display_, root_);
    XSync(display_, False);
  }
  ~RootProbe() { XCloseDisplay(display_); }
  RootProbe(const RootProbe&) = delete;
  RootProbe& operator=(const RootProbe&) = delete;

  Display* display() const { return display_; }
  ::Window root() const { return root_; }

  // The 0xRRGGBB value on screen at (x, y).
  unsigned long pixel(int x, int y) const {
    XSync(display_, False);
    XImage* image = XGetImage(display_, root_, x, y, 1, 1, AllPlanes, ZPixmap);
    const unsigned long value = XGetPixel(image, 0, 0) & 0xffffff;
    XDestroyImage(image);
    return value;
  }

 private:
  Display* display_;
  ::Window root_ = 0;
};

}  // namespace xvfb
