#include "os/linux/x11_workspace.h"

#include <X11/Xatom.h>
#include <X11/extensions/scrnsaver.h>

#include <vector>

#include "common/notify/notify.h"

namespace os::linux_x11 {

X11Workspace::X11Workspace(X11Backend& backend, X11Queries& queries,
                           DesktopAppearance& appearance)
    : backend_(backend), queries_(queries), appearance_(appearance) {
  appearance_.on_change([this] { post(WorkspaceSignal::Appearance); });
  Display* display = backend_.display();
  if (!display) return;
  const ::Window root = DefaultRootWindow(display);
  const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  const Atom desktop = XInternAtom(display, "_NET_CURRENT_DESKTOP", False);
  backend_.select_root_input(PropertyChangeMask);
  backend_.on_x_event(root, PropertyNotify, [this, active, desktop](const XEvent& event) {
    if (event.xproperty.atom == active) {
      follow_active_window();
      post(WorkspaceSignal::AppActivated);
    }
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
  follow_active_window();
  XSync(display, False);  // selected before anyone acts on the display
}

X11Workspace::~X11Workspace() {
  appearance_.on_change({});
  stop_following();
}

void X11Workspace::follow_active_window() {
  Display* display = backend_.display();
  const auto items = property_items(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW",
                                    XA_WINDOW);
  const ::Window active = items.empty() ? None : items[0];
  if (active == followed_) return;
  stop_following();
  if (active == None) return;
  // The window may be gone already: then it is not followed. A reparenting manager moves and
  // resizes the window's frame, which is followed too.
  if (!select_structure(active, followed_mask_)) return;
  followed_ = active;
  ::Window frame = 0;
  first_error_of(display, [&] { frame = frame_of(display, active); });
  if (frame != 0 && frame != active && select_structure(frame, frame_mask_)) frame_ = frame;
  covers_ = frame_covers_a_display();
  const Atom state = intern_atom(display, "_NET_WM_STATE");
  backend_.on_x_event(active, PropertyNotify, [this, state](const XEvent& event) {
    if (event.xproperty.atom == state) post(WorkspaceSignal::SpaceChanged);
  });
  backend_.on_x_event(active, DestroyNotify, [this](const XEvent& event) {
    if (event.xdestroywindow.window == followed_) followed_gone();
  });
  for (const ::Window window : {active, frame_})
    if (window != None)
      backend_.on_x_event(window, ConfigureNotify, [this](const XEvent&) { geometry_changed(); });
}

bool X11Workspace::select_structure(::Window window, long& mask_before) {
  // The engine's own windows keep what they selected.
  Display* display = backend_.display();
  XWindowAttributes attributes{};
  const int error = first_error_of(display, [&] {
    if (!XGetWindowAttributes(display, window, &attributes)) return;
    XSelectInput(display, window,
                 attributes.your_event_mask | PropertyChangeMask | StructureNotifyMask);
  });
  mask_before = attributes.your_event_mask;
  return error == 0;
}

bool X11Workspace::frame_covers_a_display() {
  Display* display = backend_.display();
  XWindowAttributes frame{};
  if (first_error_of(display, [&] {
        XGetWindowAttributes(display, frame_ != None ? frame_ : followed_, &frame);
      }) != 0)
    return false;
  const Rect bounds{double(frame.x), double(frame.y), double(frame.width), double(frame.height)};
  for (const Monitor& m : read_monitors(display))
    if (covers(bounds, Rect{double(m.x), double(m.y), double(m.width), double(m.height)}))
      return true;
  return false;
}

void X11Workspace::geometry_changed() {
  // Managers set the full-screen state before or after the resize, and leave it while the window
  // still covers the display: a window that starts or stops covering one asks again.
  const bool now = frame_covers_a_display();
  if (now == covers_) return;
  covers_ = now;
  post(WorkspaceSignal::SpaceChanged);
}

void X11Workspace::followed_gone() {
  // Removes the handler that runs this: nothing of it is touched afterwards.
  stop_following();
  post(WorkspaceSignal::SpaceChanged);  // a full-screen window that went takes its pause along
}

void X11Workspace::stop_following() {
  if (followed_ == None) return;
  backend_.on_x_event(followed_, PropertyNotify, {});
  backend_.on_x_event(followed_, DestroyNotify, {});
  backend_.on_x_event(followed_, ConfigureNotify, {});
  // Fails, unseen, for a window that is gone already.
  Display* display = backend_.display();
  first_error_of(display, [&] { XSelectInput(display, followed_, followed_mask_); });
  followed_ = None;
  if (frame_ == None) return;
  backend_.on_x_event(frame_, ConfigureNotify, {});
  first_error_of(display, [&] { XSelectInput(display, frame_, frame_mask_); });
  frame_ = None;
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
