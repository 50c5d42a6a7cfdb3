/*
 * Answers questions about monitors and the screen saver over an X connection of its own. Each
 * query locks the mutex, so calls from different threads take turns on the connection. A monitor's
 * id is the RandR id of its first output, the same in both monitor methods, so the result of one
 * can be passed to the other.
 */
#include "extension/platform/x11/x11_session.h"

#include <X11/extensions/Xrandr.h>
#include <X11/extensions/scrnsaver.h>

namespace ext::x11 {

std::shared_ptr<X11Session> X11Session::open() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return nullptr;
  return std::make_shared<X11Session>(display);
}

X11Session::~X11Session() { XCloseDisplay(display_); }

bool X11Session::saver_on() {
  std::lock_guard lock(mutex_);
  XScreenSaverInfo* info = XScreenSaverAllocInfo();
  if (info == nullptr) return false;
  // The query returns zero when the server lacks the screen saver extension, which counts as not
  // on.
  const bool on = XScreenSaverQueryInfo(display_, DefaultRootWindow(display_), info) != 0 &&
                  info->state == ScreenSaverOn;
  XFree(info);
  return on;
}

Rect X11Session::monitor_bounds(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(display_, DefaultRootWindow(display_), True, &count);
  // Stays as constructed when no active monitor has this id.
  Rect found;
  for (int i = 0; monitors != nullptr && i < count; ++i)
    if (monitors[i].noutput > 0 && static_cast<std::uint32_t>(monitors[i].outputs[0]) == id)
      found = {static_cast<double>(monitors[i].x), static_cast<double>(monitors[i].y),
               static_cast<double>(monitors[i].width), static_cast<double>(monitors[i].height)};
  if (monitors != nullptr) XRRFreeMonitors(monitors);
  return found;
}

std::uint32_t X11Session::main_display_id() {
  std::lock_guard lock(mutex_);
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(display_, DefaultRootWindow(display_), True, &count);
  std::uint32_t id = 0;
  for (int i = 0; monitors != nullptr && i < count; ++i) {
    if (monitors[i].noutput == 0) continue;
    // The first monitor with an output is provisional and a primary one replaces it: outputs 65
    // and 70, with 70 primary, give 70. The result is 0 when there is none.
    if (id == 0 || monitors[i].primary) id = static_cast<std::uint32_t>(monitors[i].outputs[0]);
    if (monitors[i].primary) break;
  }
  if (monitors != nullptr) XRRFreeMonitors(monitors);
  return id;
}

}  // namespace ext::x11
