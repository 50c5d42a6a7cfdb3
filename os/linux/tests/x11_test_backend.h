#pragma once
// For test binaries with the pumping main: a private Xvfb with the X11 backend on it, installed as
// the process backend. The main thread uses the connection until the process ends, so the server
// is not stopped by id here: started with -terminate, it ends when the process's connections
// close.

#include <gtest/gtest.h>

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

}  // namespace xvfb
