#pragma once
// OpenGL under X11 through GLX. A GL view is a child window of the desktop window with the visual
// of a double-buffered RGBA8 FBConfig. A GLX context works only on the connection it was made on,
// so each context opens a connection of its own, used by its thread alone and closed with it.

#include <X11/Xlib.h>

#include "os/api/gl.h"

namespace os::linux_x11 {

class X11Gl final : public Gl {
 public:
  // `display` is the main thread's connection; contexts connect to the same display by name.
  explicit X11Gl(Display* display) : display_(display) {}

  Result<ViewId> create_gl_view(WindowId window) override;
  Result<std::unique_ptr<GlContext>> create_context(ViewId view) override;

 private:
  Display* display_;
};

}  // namespace os::linux_x11
