#pragma once
// OpenGL drawing into a window. The view is made on the main thread; each drawing thread makes
// its own context for it, which only that thread uses.

#include <memory>
#include <string>

#include "common/result.h"
#include "os/api/windows.h"

namespace os {

inline constexpr const char* kNoPixelFormat = "could not create an OpenGL pixel format for video";
inline constexpr const char* kNoContext = "could not create an OpenGL context for video";

// A 3.2 core context bound to one view, owned by the thread that made it. Destroying it makes it
// not current and frees it.
class GlContext {
 public:
  virtual ~GlContext() = default;
  // Makes the context current on the calling thread, drawing into its view.
  virtual bool make_current() = 0;
  // Presents the back buffer.
  virtual void flush_buffer() = 0;
  virtual void clear_current() = 0;
};

class Gl {
 public:
  virtual ~Gl() = default;
  // Main thread: a view filling `window`'s content, double buffered RGBA8, letting every mouse
  // event through; it goes with the window. Fails with `kNoPixelFormat`.
  virtual Result<ViewId> create_gl_view(WindowId window) = 0;
  // Any thread but the main one: a context for `view`, current on no thread yet. Fails with
  // `kNoContext`.
  virtual Result<std::unique_ptr<GlContext>> create_context(ViewId view) = 0;
};

}  // namespace os
