#pragma once
// The workspace on X: the active window's class as the frontmost app, and signals from X events
// read on the main thread: _NET_ACTIVE_WINDOW (app activation), _NET_CURRENT_DESKTOP (space),
// the screen saver's on and off (session resigned and active again, like a lock; also posted as
// the notifications "com.apple.screenIsLocked" and "com.apple.screenIsUnlocked") and RandR
// changes (screen parameters). Appearance and power-state signals never come.

#include <map>

#include "os/api/workspace.h"
#include "os/linux/x11_backend.h"
#include "os/linux/x11_queries.h"

namespace os::linux_x11 {

class X11Workspace final : public Workspace {
 public:
  // Main thread, once the backend is made: selects the root events it needs.
  X11Workspace(X11Backend& backend, X11Queries& queries);

  std::optional<std::string> frontmost_app() override { return queries_.active_window_class(); }
  Result<SubscriptionId> subscribe(std::function<void(WorkspaceSignal)> handler) override;
  void unsubscribe(SubscriptionId id) override;

 private:
  void post(WorkspaceSignal signal);

  X11Backend& backend_;
  X11Queries& queries_;
  std::map<SubscriptionId, std::function<void(WorkspaceSignal)>> subscribers_;
  SubscriptionId next_ = 1;
};

}  // namespace os::linux_x11
