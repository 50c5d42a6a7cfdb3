#include "os/linux/x11_workspace.h"

#include <X11/extensions/scrnsaver.h>

#include <vector>

#include "common/notify/notify.h"

namespace os::linux_x11 {

X11Workspace::X11Workspace(X11Backend& backend, X11Queries& queries)
    : backend_(backend), queries_(queries) {
  Display* display = backend_.display();
  if (!display) return;
  const ::Window root = DefaultRootWindow(display);
  const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  const Atom desktop = XInternAtom(display, "_NET_CURRENT_DESKTOP", False);
  backend_.select_root_input(PropertyChangeMask);
  backend_.on_x_event(root, PropertyNotify, [this, active, desktop](const XEvent& event) {
    if (event.xproperty.atom == active) post(WorkspaceSignal::AppActivated);
    if (event.xproperty.atom == desktop) post(WorkspaceSignal::SpaceChanged);
  });
  int saver_base = 0, saver_error = 0;
  if (XScreenSaverQueryExtension(display, &saver_base, &saver_error)) {
    XScreenSaverSelectInput(display, root, ScreenSaverNotifyMask);
    // The event names the saver's own window: taken for any window.
    backend_.on_x_event(0, saver_base + ScreenSaverNotify, [this](const XEvent& event) {
      const auto& saver = reinterpret_cast<const XScreenSaverNotifyEvent&>(event);
      // Other programs (the wallpaper extension) learn of it by name; a hint, so a failed post
      // changes nothing here.
      if (saver.state == ScreenSaverOn) {
        (void)notify::post("com.apple.screenIsLocked");
        post(WorkspaceSignal::SessionResigned);
      }
      if (saver.state == ScreenSaverOff) {
        (void)notify::post("com.apple.screenIsUnlocked");
        post(WorkspaceSignal::SessionActivated);
      }
    });
  }
  backend_.add_screen_listener([this] { post(WorkspaceSignal::ScreenParameters); });
  XSync(display, False);  // selected before anyone acts on the display
}

Result<SubscriptionId> X11Workspace::subscribe(std::function<void(WorkspaceSignal)> handler) {
  if (!backend_.display()) return Err("no X display");
  const SubscriptionId id = next_++;
  subscribers_[id] = std::move(handler);
  return id;
}

void X11Workspace::unsubscribe(SubscriptionId id) { subscribers_.erase(id); }

void X11Workspace::post(WorkspaceSignal signal) {
  // A handler may unsubscribe: run over a copy.
  std::vector<std::function<void(WorkspaceSignal)>> handlers;
  for (const auto& [id, handler] : subscribers_) handlers.push_back(handler);
  for (const auto& handler : handlers) handler(signal);
}

}  // namespace os::linux_x11
