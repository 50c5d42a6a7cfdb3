/*
 * Answers questions about windows, monitors and idle time by reading window properties and the
 * window tree over a connection that X11Queries owns. Its public methods each take the mutex
 * first, so one query's requests are not mixed with another's; the free helpers take no lock and
 * rely on their caller for that. windows() ties the helpers together: it gathers client windows
 * bottom to top, climbs from each to its top-level frame, then reads names and state from the
 * client but geometry from the frame. Windows can vanish between two requests, so a failed lookup
 * skips the window or leaves a field at its fallback.
 */
#include "os/linux/x11_queries.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/scrnsaver.h>

#include <algorithm>
#include <cstdint>

#include "os/linux/x11_backend.h"

namespace os::linux_x11 {
namespace {

std::optional<std::string> text_property(Display* display, ::Window window, const char* name,
                                         Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<std::string> text;
  // The length counts 32-bit units, so at most 256 KiB of text is read and anything longer is cut
  // there. The count, not a terminator, sets the string's length.
  if (XGetWindowProperty(display, window, intern_atom(display, name), 0, 1 << 16, False, type,
                         &actual, &format, &count, &after, &data) == Success &&
      data != nullptr && format == 8)
    text.emplace(reinterpret_cast<const char*>(data), count);
  if (data) XFree(data);
  return text;
}

std::optional<std::string> class_of(Display* display, ::Window window) {
  XClassHint hint{};
  if (!XGetClassHint(display, window, &hint)) return std::nullopt;
  std::optional<std::string> found;
  if (hint.res_class) found = hint.res_class;
  // Xlib allocates both strings, so the unused res_name has to be freed as well.
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return found;
}

bool has_atom(const std::vector<unsigned long>& items, Atom wanted) {
  return std::find(items.begin(), items.end(), wanted) != items.end();
}

bool has_wm_state(Display* display, ::Window window) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom wm_state = intern_atom(display, "WM_STATE");
  // A read of length 0 fetches no contents, only the property's type; None as the type means that
  // the window has no such property.
  const bool found = XGetWindowProperty(display, window, wm_state, 0, 0, False, AnyPropertyType,
                                        &actual, &format, &count, &after, &data) == Success &&
                     actual != None;
  if (data) XFree(data);
  return found;
}

}  // namespace

// The client window of a top-level frame: the one with WM_STATE, depth first, else the frame.
::Window client_of(Display* display, ::Window frame) {
  if (has_wm_state(display, frame)) return frame;
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  ::Window found = 0;
  if (XQueryTree(display, frame, &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count && found == 0; ++i) {
      const ::Window inner = client_of(display, children[i]);
      // The recursive call returns its own argument when it finds nothing, so a different id means
      // a client deeper down, while the same id counts only if that child carries WM_STATE itself.
      // For a frame holding A, which holds client C, client_of(A) gives C and the search stops.
      if (inner != children[i] || has_wm_state(display, inner)) found = inner;
    }
    if (children) XFree(children);
  }
  return found ? found : frame;
}

namespace {

// The monitor that `bounds` overlaps most, none when it overlaps none.
std::optional<Rect> monitor_under(Display* display, const Rect& bounds) {
  // Takes the overlap of the two rectangles on each axis. Bounds from x 1800 to 2200 over monitors
  // 0 to 1920 and 1920 to 3840 overlap by 120 and 280, so at equal heights the second wins.
  // Monitors that only touch are passed over, and on a tie the one listed first stays.
  std::optional<Rect> best;
  double best_area = 0;
  for (const Monitor& m : read_monitors(display)) {
    const double width =
        std::min(bounds.x + bounds.width, double(m.x + m.width)) - std::max(bounds.x, double(m.x));
    const double height = std::min(bounds.y + bounds.height, double(m.y + m.height)) -
                          std::max(bounds.y, double(m.y));
    if (width <= 0 || height <= 0 || width * height <= best_area) continue;
    best_area = width * height;
    best = Rect{double(m.x), double(m.y), double(m.width), double(m.height)};
  }
  return best;
}

}  // namespace

::Window frame_of(Display* display, ::Window window) {
  // Climbs parent by parent until the next one up is the root. The root itself has parent 0 and is
  // returned as it is.
  for (;;) {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return 0;
    // Only the parent matters here, but Xlib allocates the child list at every step.
    if (children) XFree(children);
    if (parent == root || parent == 0) return window;
    window = parent;
  }
}

std::vector<unsigned long> property_items(Display* display, ::Window window, const char* name,
                                          Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> items;
  if (XGetWindowProperty(display, window, intern_atom(display, name), 0, 1 << 16, False, type,
                         &actual, &format, &count, &after, &data) == Success &&
      data != nullptr && format == 32) {
    // Xlib hands out format 32 items as longs, 8 bytes each on 64-bit Linux, so reading them as
    // 32-bit integers would split every value in two.
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    items.assign(values, values + count);
  }
  if (data) XFree(data);
  return items;
}

X11Queries::X11Queries(Display* display) : display_(display) {
  // Other programs' windows may be gone by the time a request reaches the server, and Xlib's
  // default handler ends the process on such an error.
  if (display_) expect_errors_on(display_);
}

X11Queries::~X11Queries() {
  if (display_) XCloseDisplay(display_);
}

std::optional<double> X11Queries::seconds_since_input() {
  std::lock_guard lock(mutex_);
  if (!display_) return std::nullopt;
  int event_base = 0, error_base = 0;
  if (!XScreenSaverQueryExtension(display_, &event_base, &error_base)) return std::nullopt;
  XScreenSaverInfo* info = XScreenSaverAllocInfo();
  if (!info) return std::nullopt;
  std::optional<double> seconds;
  // The server reports idle time in milliseconds: 90500 becomes 90.5 seconds.
  if (XScreenSaverQueryInfo(display_, DefaultRootWindow(display_), info))
    seconds = static_cast<double>(info->idle) / 1000.0;
  XFree(info);
  return seconds;
}

// Rules: the window manager's _NET_CLIENT_LIST_STACKING when it sets one, else the viewable
// InputOutput children of the root resolved to their clients. Owner: the WM_CLASS class; name:
// _NET_WM_NAME, else WM_NAME; alpha: _NET_WM_WINDOW_OPACITY; bounds: the top-level frame, but the
// monitor it overlaps most for the active window in _NET_WM_STATE_FULLSCREEN (the manager may
// resize it only after setting the state); layer -1 for desktop windows, 100 for override-redirect
// and "above" windows, else 0; process: the name of _NET_WM_PID's process; role: WM_WINDOW_ROLE.
std::optional<std::vector<WindowInfo>> X11Queries::windows(ProcessTable& processes) {
  std::lock_guard lock(mutex_);
  if (!display_) return std::nullopt;
  const ::Window root = DefaultRootWindow(display_);
  // Bottom to top.
  std::vector<::Window> clients;
  for (const unsigned long window :
       property_items(display_, root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW))
    clients.push_back(window);
  if (clients.empty()) {
    ::Window root_return = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    // XQueryTree lists children bottom to top, the same order as the stacking property, so the
    // loop below can treat both sources alike.
    if (!XQueryTree(display_, root, &root_return, &parent, &children, &count)) return std::nullopt;
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes attributes{};
      // A child destroyed since the tree was read is skipped rather than failing the whole query.
      if (!XGetWindowAttributes(display_, children[i], &attributes)) continue;
      if (attributes.map_state != IsViewable || attributes.c_class != InputOutput) continue;
      clients.push_back(client_of(display_, children[i]));
    }
    if (children) XFree(children);
  }
  const Atom desktop = intern_atom(display_, "_NET_WM_WINDOW_TYPE_DESKTOP");
  const Atom above = intern_atom(display_, "_NET_WM_STATE_ABOVE");
  const Atom fullscreen = intern_atom(display_, "_NET_WM_STATE_FULLSCREEN");
  const auto active = property_items(display_, root, "_NET_ACTIVE_WINDOW", XA_WINDOW);
  const Atom utf8 = intern_atom(display_, "UTF8_STRING");
  std::vector<WindowInfo> found;
  // Walked in reverse, since the result runs front to back.
  for (auto it = clients.rbegin(); it != clients.rend(); ++it) {
    const ::Window client = *it;
    const ::Window frame = frame_of(display_, client);
    XWindowAttributes attributes{};
    // The frame is a direct child of the root, so its x and y are already root coordinates; a
    // client inside a frame would report its offset within that frame. An unmapped frame, such as
    // that of a minimized window, is left out.
    if (frame == 0 || !XGetWindowAttributes(display_, frame, &attributes) ||
        attributes.map_state != IsViewable)
      continue;
    WindowInfo info;
    info.owner = class_of(display_, client).value_or("");
    // The fallback applies only when the first property cannot be read: an empty _NET_WM_NAME
    // still wins over WM_NAME.
    info.name = text_property(display_, client, "_NET_WM_NAME", utf8)
                    .value_or(text_property(display_, client, "WM_NAME", XA_STRING).value_or(""));
    const auto pid = property_items(display_, client, "_NET_WM_PID", XA_CARDINAL);
    // The window sets this value itself, so zero and anything above 2147483647 are dropped before
    // the cast.
    if (!pid.empty() && pid[0] > 0 && pid[0] <= INT32_MAX)
      info.process = processes.name(static_cast<Pid>(pid[0])).value_or("");
    info.role = text_property(display_, client, "WM_WINDOW_ROLE", XA_STRING).value_or("");
    const auto opacity = property_items(display_, client, "_NET_WM_WINDOW_OPACITY", XA_CARDINAL);
    // Xlib may sign-extend a 32-bit item into the long, so the mask drops the upper half.
    // 0xFFFFFFFF gives 1.0 and 0x7FFFFFFF about 0.5; without the property alpha keeps its default.
    if (!opacity.empty()) info.alpha = static_cast<double>(opacity[0] & 0xFFFFFFFF) / 0xFFFFFFFF;
    info.bounds =
        Rect{static_cast<double>(attributes.x), static_cast<double>(attributes.y),
             static_cast<double>(attributes.width), static_cast<double>(attributes.height)};
    const auto state = property_items(display_, client, "_NET_WM_STATE", XA_ATOM);
    if (has_atom(state, fullscreen) && !active.empty() && active[0] == client)
      info.bounds = monitor_under(display_, info.bounds).value_or(info.bounds);
    // Tested first, so a desktop window stays at -1 even if it is also override-redirect or marked
    // above.
    if (has_atom(property_items(display_, client, "_NET_WM_WINDOW_TYPE", XA_ATOM), desktop))
      info.layer = -1;
    else if (attributes.override_redirect || has_atom(state, above))
      info.layer = 100;
    found.push_back(std::move(info));
  }
  return found;
}

std::optional<std::vector<Rect>> X11Queries::monitors() {
  std::lock_guard lock(mutex_);
  if (!display_) return std::nullopt;
  std::vector<Rect> rects;
  for (const Monitor& m : read_monitors(display_))
    rects.push_back(Rect{static_cast<double>(m.x), static_cast<double>(m.y),
                         static_cast<double>(m.width), static_cast<double>(m.height)});
  return rects;
}

std::optional<std::string> X11Queries::active_window_class() {
  std::lock_guard lock(mutex_);
  if (!display_) return std::nullopt;
  const auto active =
      property_items(display_, DefaultRootWindow(display_), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  // A window id of 0 here means that no window is active; asking for its class would only raise an
  // X error.
  if (active.empty() || active[0] == 0) return std::nullopt;
  return class_of(display_, active[0]);
}

bool X11Queries::suspend_saver(bool suspend) {
  std::lock_guard lock(mutex_);
  if (!display_) return false;
  int event_base = 0, error_base = 0;
  if (!XScreenSaverQueryExtension(display_, &event_base, &error_base)) return false;
  // The server counts suspensions per connection, so each call with true needs its own call with
  // false before the saver can run again.
  XScreenSaverSuspend(display_, suspend ? True : False);
  // Waits until the server has handled the request, so the change is in force on return.
  XSync(display_, False);
  return true;
}

}  // namespace os::linux_x11
