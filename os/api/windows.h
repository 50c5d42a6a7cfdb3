#pragma once
// Top-level windows and their content views. A window is hidden until `order_front`; `close`
// takes it off the screen, `release` frees it (a released window is closed first). Levels are
// numbers: a higher level stacks above a lower one. Main thread only.

#include <cstdint>
#include <string>

#include "common/result.h"
#include "os/api/geometry.h"

namespace os {

using WindowId = std::uint64_t;
using ViewId = std::uint64_t;

// The window level keys the engine uses.
enum class LevelKey : int {
  Desktop = 2,
  Normal = 4,
  DesktopIcon = 18,
};

// The level of a key; unknown keys give the normal level.
int level_for_key(int key);

// Where a window appears: on every workspace and kept out of window overviews.
namespace collection {
inline constexpr unsigned kAllSpaces = 1;
inline constexpr unsigned kStationary = 16;
inline constexpr unsigned kIgnoresCycle = 64;
}  // namespace collection

class Windows {
 public:
  virtual ~Windows() = default;

  // A borderless window with `frame` as its content rectangle, hidden.
  virtual Result<WindowId> create_window(const Rect& frame) = 0;
  virtual void set_level(WindowId window, int level) = 0;
  virtual void set_ignores_mouse(WindowId window, bool ignores) = 0;
  virtual void set_has_shadow(WindowId window, bool shadow) = 0;
  virtual void set_collection_behavior(WindowId window, unsigned behavior) = 0;
  virtual void set_hides_on_deactivate(WindowId window, bool hides) = 0;
  virtual ViewId create_view(const Rect& frame) = 0;
  // Whether windows can let what lies below them show through their transparent parts (a
  // compositing manager runs). Asked when a window is made.
  virtual bool see_through_available() { return false; }
  // A window and a content view for it that let what lies below show through where the view is
  // transparent; plain ones where that is not available.
  virtual Result<WindowId> create_see_through_window(const Rect& frame) {
    return create_window(frame);
  }
  virtual ViewId create_see_through_view(const Rect& frame) { return create_view(frame); }
  virtual void set_content_view(WindowId window, ViewId view) = 0;
  // Shows the window at the front of its level without activating the engine.
  virtual void order_front(WindowId window) = 0;
  virtual void close(WindowId window) = 0;
  virtual void release(WindowId window) = 0;
};

}  // namespace os
