#pragma once
// The X11 backend: the main thread's event loop (the X connection and an eventfd for wakes), the
// screens from RandR and desktop-level windows. Without a display it still runs the loop, with
// no screens and no windows.
//
// XInitThreads() must be the first call of the program's main.

#include <X11/Xlib.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"
#include "os/api/event_loop.h"
#include "os/api/screens.h"
#include "os/api/windows.h"

namespace os::linux_x11 {

// The display named by DISPLAY. The error reads "no X display (DISPLAY is not set)" or
// "cannot open X display <name>".
Result<Display*> open_display();

// Protocol errors are logged as "kestarad: X error: <text> (request <code>)" and never end the
// process; a lost connection prints "kestarad: lost the connection to the X display", runs
// `on_lost` and ends the process with status 1.
void install_error_handlers(void (*on_lost)());

class X11Backend final : public EventLoop, public Screens, public Windows {
 public:
  // `display` may be null (no X); the backend owns it.
  explicit X11Backend(Display* display);
  ~X11Backend() override;
  X11Backend(const X11Backend&) = delete;
  X11Backend& operator=(const X11Backend&) = delete;

  Display* display() const { return display_; }

  // Main-thread code handles X events here: `handler` runs for each event of `type` on `window`
  // (for extension events, the extension's base plus the event number). Replaces the one before.
  using XHandler = std::function<void(const XEvent&)>;
  void on_x_event(::Window window, int type, XHandler handler);

  // --- EventLoop ---
  WaitResult wait_and_dispatch(std::chrono::milliseconds timeout) override;
  void wake() override;
  void on_reopen(std::function<void()> handler) override;

  // --- Screens ---
  std::vector<Screen> screens() override;
  void on_change(std::function<void()> handler) override;

  // --- Windows --- (a window id is the X window's id)
  Result<WindowId> create_window(const Rect& frame) override;
  void set_level(WindowId window, int level) override;
  void set_ignores_mouse(WindowId window, bool ignores) override;
  void set_has_shadow(WindowId window, bool shadow) override;
  void set_collection_behavior(WindowId window, unsigned behavior) override;
  void set_hides_on_deactivate(WindowId window, bool hides) override;
  ViewId create_view(const Rect& frame) override;
  void set_content_view(WindowId window, ViewId view) override;
  void order_front(WindowId window) override;
  void close(WindowId window) override;
  void release(WindowId window) override;

 private:
  struct Primary {
    int x = 0, y = 0, height = 0;
    double scale = 1;
  };

  void dispatch(XEvent& event);
  Primary primary();
  double scale();
  // Puts the engine's shown windows at the bottom of the stack, ordered by level.
  void restack();

  Display* display_;
  int wake_fd_;
  int randr_event_base_ = -1;
  std::map<std::pair<::Window, int>, XHandler> handlers_;
  std::function<void()> reopen_;
  std::function<void()> screens_changed_;
  std::map<WindowId, int> levels_;
  std::vector<WindowId> stack_;  // shown windows, bottom to top
};

}  // namespace os::linux_x11
