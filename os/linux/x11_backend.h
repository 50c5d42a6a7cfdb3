#pragma once
// The X11 backend: the main thread's event loop (the X connection and an eventfd for wakes), the
// screens from RandR and desktop-level windows. Without a display it still runs the loop, with
// no screens and no windows.
//
// XInitThreads() must be the first call of the program's main.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"
#include "os/api/event_loop.h"
#include "os/api/screens.h"
#include "os/api/windows.h"
#include "os/linux/x11_desktop_stack.h"

namespace os::linux_x11 {

// The display named by DISPLAY. The error reads "no X display (DISPLAY is not set)" or
// "cannot open X display <name>".
Result<Display*> open_display();

// Protocol errors are logged as "kestarad: X error: <text> (request <code>)" and never end the
// process; a lost connection prints "kestarad: lost the connection to the X display", runs
// `on_lost` and ends the process with status 1.
void install_error_handlers(void (*on_lost)());

// Protocol errors on `display` are expected (a window that vanished between two queries) and are
// neither logged nor fatal; the request's own status tells its caller. Sets the logging handler
// when none of ours is installed yet.
void expect_errors_on(Display* display);

// Main thread: runs `requests` with their protocol errors caught instead of logged, around one
// XSync; the first error's code, 0 when there was none.
int first_error_of(Display* display, const std::function<void()>& requests);

// The atom of `name`, made when the server has none yet.
Atom intern_atom(Display* display, const char* name);

// A monitor in X pixels, in root coordinates (y down).
struct Monitor {
  std::uint32_t display_id = 0;
  int x = 0, y = 0, width = 0, height = 0;
  std::string name;
  int max_fps = 0;
};

// The monitors, the primary first; the whole screen when RandR names none.
std::vector<Monitor> read_monitors(Display* display);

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
  // A handler for window 0 takes the events of `type` that no window's own handler takes. An
  // empty handler removes the one before.
  using XHandler = std::function<void(const XEvent&)>;
  void on_x_event(::Window window, int type, XHandler handler);
  // Adds `mask` to what this client selects on the root window: X keeps one mask per client
  // and window, so every selection goes through this union.
  void select_root_input(long mask);
  // A rectangle in points (as `Screen::frame`) in root pixels, y down: x, y, width, height.
  struct RootRect {
    int x = 0, y = 0;
    unsigned width = 1, height = 1;
  };
  RootRect root_rect(const Rect& frame);
  // Main thread: runs `listener` after each change of the screens (RandR screen, CRTC or output
  // change), after the `on_change` handler.
  void add_screen_listener(std::function<void()> listener);
  // Main thread: the loop's wait also watches `fd` and runs `handler` there when it is readable
  // (the handler reads it). An empty handler stops watching the fd.
  void watch_fd(int fd, std::function<void()> handler);

  // --- EventLoop ---
  WaitResult wait_and_dispatch(std::chrono::milliseconds timeout) override;
  void wake() override;
  void on_reopen(std::function<void()> handler) override;

  // --- Screens ---
  std::vector<Screen> screens() override;
  // The screen less the struts of the mapped dock windows that reach it; none when no dock does.
  std::optional<Rect> visible_frame(const Screen& screen) override;
  void on_change(std::function<void()> handler) override;

  // --- Windows --- (a window id is the X window's id)
  Result<WindowId> create_window(const Rect& frame) override;
  void set_level(WindowId window, int level) override;
  void set_ignores_mouse(WindowId window, bool ignores) override;
  void set_has_shadow(WindowId window, bool shadow) override;
  void set_collection_behavior(WindowId window, unsigned behavior) override;
  void set_hides_on_deactivate(WindowId window, bool hides) override;
  ViewId create_view(const Rect& frame) override;
  // A compositing manager owns _NET_WM_CM_S<screen> and the server has a 32-bit visual.
  bool see_through_available() override;
  // The same with the 32-bit ARGB visual and a transparent background.
  Result<WindowId> create_see_through_window(const Rect& frame) override;
  ViewId create_see_through_view(const Rect& frame) override;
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
  // The 32-bit TrueColor visual, when the server has one.
  std::optional<XVisualInfo> argb_visual();
  // How a window is made: the parent's depth and visual with the background pixmap given, or the
  // ARGB visual with a transparent background.
  struct Look {
    int depth = CopyFromParent;
    Visual* visual = CopyFromParent;
    unsigned long mask = CWBackPixmap;
  };
  // Fills `attributes` for the ARGB visual; the plain look without one.
  Look transparent_look(XSetWindowAttributes& attributes);
  Result<WindowId> make_window(const Rect& frame, bool see_through);
  ViewId make_view(const Rect& frame, bool see_through);
  // Selects the root's events the desktop stack follows, or stops them.
  void follow_desktop_stack(bool follow);

  Display* display_;
  DesktopStack desktop_stack_;
  int wake_fd_;
  int randr_event_base_ = -1;
  std::map<std::pair<::Window, int>, XHandler> handlers_;
  std::function<void()> reopen_;
  std::function<void()> screens_changed_;
  std::vector<std::function<void()>> screen_listeners_;
  std::map<int, std::function<void()>> watched_fds_;
  long root_mask_ = NoEventMask;
};

}  // namespace os::linux_x11
