#pragma once
// Queries of the X server made off the main thread, on a second connection of their own behind a
// mutex: user idle time, the window list, the display rectangles, the active window's class, and
// the screen-saver suspension that keeps the display awake. Without a display every query answers
// none (or fails with -1).

#include <X11/Xlib.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "os/api/process_table.h"
#include "os/api/system_info.h"

namespace os::linux_x11 {

// A property's 32-bit items (longs on the client side); empty when absent or on an error.
std::vector<unsigned long> property_items(Display* display, ::Window window, const char* name,
                                          Atom type);

// The client window of a top-level window: itself when a window manager does not frame it, else
// the window inside its frame that carries WM_STATE (the frame itself when none does).
::Window client_of(Display* display, ::Window frame);

// The child of the root that holds `window` (itself when it is one; its frame under a reparenting
// window manager); 0 when the window is gone.
::Window frame_of(Display* display, ::Window window);

class X11Queries {
 public:
  // `display` may be null; the queries own it.
  explicit X11Queries(Display* display);
  ~X11Queries();
  X11Queries(const X11Queries&) = delete;
  X11Queries& operator=(const X11Queries&) = delete;

  // Milliseconds since the last input, from the screen-saver extension.
  std::optional<double> seconds_since_input();
  // The managed top-level windows that are viewable, front to back (see the .cpp for the rules);
  // `processes` names the process a window gives as its own.
  std::optional<std::vector<WindowInfo>> windows(ProcessTable& processes);
  std::optional<std::vector<Rect>> monitors();
  // The WM_CLASS class of the root's _NET_ACTIVE_WINDOW; none when there is none or it is gone.
  std::optional<std::string> active_window_class();
  // Suspends (true) or resumes the screen saver and display power management for as long as this
  // connection lives; false without a display or the extension.
  bool suspend_saver(bool suspend);

 private:
  Display* display_;
  std::mutex mutex_;
};

}  // namespace os::linux_x11
