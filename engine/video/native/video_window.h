#pragma once
// The desktop-level wallpaper window: a borderless window covering one whole screen, one level
// below the desktop icons, letting every mouse event through, on every workspace. The video hosts
// and the still windows build theirs with `desktop_window` inside their own main-thread jobs; the
// video hosts show them with `order_front`. `MainThreadWindow` closes its window on the main
// thread when it is dropped, from any thread.

#include <optional>
#include <string>
#include <utility>

#include "common/result.h"
#include "engine/core/media.h"
#include "engine/core/renderer.h"
#include "os/api/geometry.h"
#include "os/api/windows.h"

namespace video_window {

struct DesktopWindow {
  os::WindowId window = 0;
  os::ViewId view = 0;  // the window's content view
  os::Rect frame;       // the screen's frame, which is also the content rectangle
  double scale = 1;
};

// A hidden desktop window on `screen`, or the not-found text. A `see_through` one lets what lies
// below show through its view's transparent parts where the system can. Main thread only.
Result<DesktopWindow> desktop_window(const ScreenId& screen, bool see_through = false);

// `screen ScreenId("…") not found; the display may have been unplugged`, the id escaped as a
// debug string.
std::string not_found_text(const ScreenId& screen);

// Holds one window; empty while the window is lent to a main-thread job or after a failure.
class MainThreadWindow {
 public:
  MainThreadWindow() = default;
  explicit MainThreadWindow(os::WindowId window) : window_(window) {}
  MainThreadWindow(MainThreadWindow&& other) noexcept : window_(std::exchange(other.window_, {})) {}
  MainThreadWindow& operator=(MainThreadWindow&& other) noexcept;
  ~MainThreadWindow() { reset(); }

  std::optional<os::WindowId> get() const { return window_; }
  std::optional<os::WindowId> take() { return std::exchange(window_, std::nullopt); }
  // Closes and releases the held window (if any) on the main thread and holds `window` instead.
  void reset(std::optional<os::WindowId> window = std::nullopt);

 private:
  std::optional<os::WindowId> window_;
};

// Shows the held window in front of its level without activating the engine. Called off the
// main thread; on any pump failure the window is closed and the holder stays empty.
Result<void, RenderError> order_front(MainThreadWindow& holder);

}  // namespace video_window
