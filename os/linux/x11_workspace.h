#pragma once
// The workspace on X: the active window's class as the frontmost app, and signals from X events
// read on the main thread: _NET_ACTIVE_WINDOW (app activation), _NET_CURRENT_DESKTOP and the
// active window's _NET_WM_STATE and its frame starting or ending to cover a display (space: full
// screen entered or left is a space of its own elsewhere, and here the same window may do it while
// it keeps the focus), the screen saver's on
// and off (session resigned and active again, like a lock; also posted as the notifications
// "com.apple.screenIsLocked" and "com.apple.screenIsUnlocked"), RandR changes (screen
// parameters) and the desktop's appearance. Power-state signals never come.

#include <map>

#include "os/api/workspace.h"
#include "os/linux/desktop_appearance.h"
#include "os/linux/x11_backend.h"
#include "os/linux/x11_queries.h"

namespace os::linux_x11 {

class X11Workspace final : public Workspace {
 public:
  // Main thread, once the backend is made: selects the root events it needs.
  X11Workspace(X11Backend& backend, X11Queries& queries, DesktopAppearance& appearance);
  ~X11Workspace() override;

  std::optional<std::string> frontmost_app() override { return queries_.active_window_class(); }
  Result<SubscriptionId> subscribe(std::function<void(WorkspaceSignal)> handler) override;
  void unsubscribe(SubscriptionId id) override;

 private:
  void post(WorkspaceSignal signal);
  // Follows the state of the root's active window from now on, and no longer the one before.
  void follow_active_window();
  void stop_following();
  void followed_gone();
  // Adds property and structure events to what this client selects on `window`, keeping the
  // mask before in `mask_before`; false when the window is gone.
  bool select_structure(::Window window, long& mask_before);
  bool frame_covers_a_display();
  void geometry_changed();

  X11Backend& backend_;
  X11Queries& queries_;
  DesktopAppearance& appearance_;
  std::map<SubscriptionId, std::function<void(WorkspaceSignal)>> subscribers_;
  SubscriptionId next_ = 1;
  // The active window, its frame (None when it has none of its own), what this client selected
  // on each before following them, and whether the frame covers a display.
  ::Window followed_ = None, frame_ = None;
  long followed_mask_ = NoEventMask, frame_mask_ = NoEventMask;
  bool covers_ = false;
};

}  // namespace os::linux_x11
