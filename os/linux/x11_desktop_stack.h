#pragma once
// Where the engine's desktop-level windows stand among the root's children. Each shown window goes
// directly above the topmost viewable desktop window of another program that overlaps it (a window
// typed _NET_WM_WINDOW_TYPE_DESKTOP, such as a file manager's icon window, or the frame a window
// manager put around one), else to the very bottom; several of ours over one place keep their
// level order, then the order they were shown in. They are override-redirect windows, so no window
// manager moves them; what other clients do to the stack (a desktop window mapped, restacked,
// moved, replaced or gone, a window manager that starts, reparents its clients or dies) arrives as
// the root's substructure events, and the stack is checked again once a burst of them is handled.
// Main thread only.

#include <X11/Xlib.h>

#include <map>
#include <vector>

namespace os::linux_x11 {

class DesktopStack {
 public:
  // The root's events the stack follows while a window is shown; the owner selects them and
  // hands them to `note`.
  static constexpr long kRootEvents = SubstructureNotifyMask;
  static constexpr int kEventTypes[] = {MapNotify,     UnmapNotify,    ConfigureNotify,
                                        DestroyNotify, ReparentNotify, CirculateNotify};

  explicit DesktopStack(Display* display) : display_(display) {}

  // Whether no window is shown: then the root's events need not be followed.
  bool empty() const { return shown_.empty(); }
  // `window` is shown, at the front of its level; it takes its place at once.
  void show(::Window window);
  void set_level(::Window window, int level);
  // `window` is hidden (`forget` false) or destroyed.
  void hide(::Window window, bool forget);
  // One of the root's events of `kEventTypes`.
  void note(const XEvent& event);
  // Restacks when the events noted since the last check may have moved something; whether it
  // checked.
  bool settle_if_changed();

 private:
  struct Top {
    ::Window window = 0;
    bool viewable = false;
    int x = 0, y = 0, width = 0, height = 0;
    bool desktop = false;  // a viewable desktop window of another client
  };
  // Reads the root's children and puts the shown windows in place when they are not there.
  void settle();
  bool is_desktop(::Window top);

  Display* display_;
  std::map<::Window, int> levels_;
  std::vector<::Window> shown_;       // bottom to top as shown, before the level order
  std::vector<::Window> children_;    // the root's children as last read, bottom to top
  std::vector<::Window> desktops_;    // the desktop windows of others at the last check
  std::map<::Window, bool> desktop_;  // whether a top-level window is a desktop window
  bool changed_ = false;
};

}  // namespace os::linux_x11
