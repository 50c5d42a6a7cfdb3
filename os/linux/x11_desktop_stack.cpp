#include "os/linux/x11_desktop_stack.h"

#include <X11/Xatom.h>

#include <algorithm>
#include <iterator>

#include "os/linux/x11_backend.h"
#include "os/linux/x11_queries.h"

namespace os::linux_x11 {
namespace {

bool contains(const std::vector<::Window>& windows, ::Window window) {
  return std::find(windows.begin(), windows.end(), window) != windows.end();
}

}  // namespace

void DesktopStack::show(::Window window) {
  if (shown_.empty()) desktop_.clear();  // the root's events were not followed
  std::erase(shown_, window);
  shown_.push_back(window);
  levels_.try_emplace(window, 0);
  settle();
}

void DesktopStack::set_level(::Window window, int level) {
  levels_[window] = level;
  changed_ = true;
}

void DesktopStack::hide(::Window window, bool forget) {
  std::erase(shown_, window);
  if (forget) levels_.erase(window);
}

void DesktopStack::note(const XEvent& event) {
  switch (event.type) {
    case ConfigureNotify: {
      // Most of these are windows moved or resized in place: they matter only when the window
      // went elsewhere in the stack or is a desktop window that ours may stand over.
      const XConfigureEvent& c = event.xconfigure;
      const auto at = std::find(children_.begin(), children_.end(), c.window);
      const ::Window below =
          at == children_.end() || at == children_.begin() ? None : *std::prev(at);
      if (at == children_.end() || below != c.above || contains(desktops_, c.window))
        changed_ = true;
      return;
    }
    case MapNotify:
      desktop_.erase(event.xmap.window);  // its type may have changed while it was unmapped
      break;
    case DestroyNotify:
      desktop_.erase(event.xdestroywindow.window);
      break;
    case ReparentNotify:
      desktop_.clear();  // a frame gained or lost its client
      break;
    default:
      break;
  }
  changed_ = true;
}

bool DesktopStack::settle_if_changed() {
  if (!changed_) return false;
  settle();
  return true;
}

bool DesktopStack::is_desktop(::Window top) {
  if (const auto known = desktop_.find(top); known != desktop_.end()) return known->second;
  auto types = property_items(display_, top, "_NET_WM_WINDOW_TYPE", XA_ATOM);
  if (types.empty())
    types = property_items(display_, client_of(display_, top), "_NET_WM_WINDOW_TYPE", XA_ATOM);
  const bool desktop =
      std::find(types.begin(), types.end(), intern_atom(display_, "_NET_WM_WINDOW_TYPE_DESKTOP")) !=
      types.end();
  desktop_[top] = desktop;
  return desktop;
}

void DesktopStack::settle() {
  changed_ = false;
  if (!display_ || shown_.empty()) return;
  std::vector<Top> tops;
  // Windows of other clients may vanish while they are read: such errors are expected.
  first_error_of(display_, [&] {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count))
      return;
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes a{};
      if (XGetWindowAttributes(display_, children[i], &a))
        tops.push_back(Top{children[i], a.map_state == IsViewable, a.x, a.y,
                           a.width + 2 * a.border_width, a.height + 2 * a.border_width});
      else
        tops.push_back(Top{children[i]});
    }
    if (children) XFree(children);
    for (Top& top : tops)
      if (top.viewable && !contains(shown_, top.window)) top.desktop = is_desktop(top.window);
  });
  children_.clear();
  desktops_.clear();
  for (const Top& top : tops) {
    children_.push_back(top.window);
    if (top.desktop) desktops_.push_back(top.window);
  }

  // Ours in their wanted order, each with the window it stands on (None: the bottom).
  std::vector<::Window> wanted = shown_;
  std::stable_sort(wanted.begin(), wanted.end(),
                   [&](::Window a, ::Window b) { return levels_[a] < levels_[b]; });
  std::map<::Window, ::Window> anchor;
  for (const ::Window window : wanted) {
    const auto mine = std::find_if(tops.begin(), tops.end(),
                                   [&](const Top& top) { return top.window == window; });
    anchor[window] = None;
    if (mine == tops.end()) continue;
    for (auto other = tops.rbegin(); other != tops.rend(); ++other) {
      if (!other->desktop) continue;
      const bool overlaps = other->x < mine->x + mine->width && mine->x < other->x + other->width &&
                            other->y < mine->y + mine->height && mine->y < other->y + other->height;
      if (!overlaps) continue;
      anchor[window] = other->window;
      break;
    }
  }
  auto group = [&](::Window base) {
    std::vector<::Window> windows;
    for (const ::Window window : wanted)
      if (anchor[window] == base) windows.push_back(window);
    return windows;
  };

  // The order of ours and the viewable windows of others, as wanted and as it stands.
  std::vector<::Window> desired = group(None), actual;
  for (const Top& top : tops) {
    if (contains(shown_, top.window)) {
      actual.push_back(top.window);
    } else if (top.viewable) {
      actual.push_back(top.window);
      desired.push_back(top.window);
      if (top.desktop) std::ranges::copy(group(top.window), std::back_inserter(desired));
    }
  }
  if (desired == actual) return;

  const int error = first_error_of(display_, [&] {
    // Lowering from the top down leaves the first at the very bottom.
    const auto bottom = group(None);
    for (auto it = bottom.rbegin(); it != bottom.rend(); ++it) XLowerWindow(display_, *it);
    for (const ::Window base : desktops_) {
      ::Window below = base;
      for (const ::Window window : group(base)) {
        XWindowChanges changes{};
        changes.sibling = below;
        changes.stack_mode = Above;
        XConfigureWindow(display_, window, CWSibling | CWStackMode, &changes);
        below = window;
      }
    }
  });
  // A window vanished on the way: its events follow, and the stack is checked again after them.
  if (error != 0) changed_ = true;
}

}  // namespace os::linux_x11
