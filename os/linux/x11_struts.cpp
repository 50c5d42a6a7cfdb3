#include "os/linux/x11_struts.h"

#include <X11/Xatom.h>

#include <algorithm>
#include <vector>

#include "os/linux/x11_backend.h"
#include "os/linux/x11_queries.h"

namespace os::linux_x11 {
namespace {

// The struts of `client` as the twelve values of _NET_WM_STRUT_PARTIAL (left, right, top,
// bottom, then the first and last pixel each of them spans); empty when it reserves nothing.
std::vector<double> struts_of(Display* display, ::Window client, double width, double height) {
  const auto partial = property_items(display, client, "_NET_WM_STRUT_PARTIAL", XA_CARDINAL);
  if (partial.size() >= 12) return {partial.begin(), partial.begin() + 12};
  const auto whole = property_items(display, client, "_NET_WM_STRUT", XA_CARDINAL);
  if (whole.size() < 4) return {};
  return {static_cast<double>(whole[0]),
          static_cast<double>(whole[1]),
          static_cast<double>(whole[2]),
          static_cast<double>(whole[3]),
          0,
          height - 1,
          0,
          height - 1,
          0,
          width - 1,
          0,
          width - 1};
}

}  // namespace

std::optional<PixelBox> free_of_struts(Display* display, const PixelBox& monitor) {
  const ::Window root = DefaultRootWindow(display);
  PixelBox free = monitor;
  bool reached = false;
  // Windows of other clients may vanish while they are read: such errors are expected.
  first_error_of(display, [&] {
    XWindowAttributes screen{};
    ::Window root_back = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XGetWindowAttributes(display, root, &screen) ||
        !XQueryTree(display, root, &root_back, &parent, &children, &count))
      return;
    const double w = screen.width, h = screen.height;
    const auto dock = intern_atom(display, "_NET_WM_WINDOW_TYPE_DOCK");
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes attributes{};
      if (!XGetWindowAttributes(display, children[i], &attributes) ||
          attributes.map_state != IsViewable)
        continue;
      const ::Window client = client_of(display, children[i]);
      const auto types = property_items(display, client, "_NET_WM_WINDOW_TYPE", XA_ATOM);
      if (std::find(types.begin(), types.end(), dock) == types.end()) continue;
      const auto s = struts_of(display, client, w, h);
      if (s.empty()) continue;
      // Each edge's reserved rectangle, and what it leaves of the monitor when it reaches it.
      const struct {
        PixelBox reserved;
        double PixelBox::*side;
        double limit;
        bool low;
      } edges[] = {
          {{0, s[4], s[0], s[5] + 1}, &PixelBox::x0, s[0], true},
          {{w - s[1], s[6], w, s[7] + 1}, &PixelBox::x1, w - s[1], false},
          {{s[8], 0, s[9] + 1, s[2]}, &PixelBox::y0, s[2], true},
          {{s[10], h - s[3], s[11] + 1, h}, &PixelBox::y1, h - s[3], false},
      };
      for (const auto& edge : edges) {
        const PixelBox& r = edge.reserved;
        if (r.x0 >= monitor.x1 || monitor.x0 >= r.x1 || r.y0 >= monitor.y1 || monitor.y0 >= r.y1)
          continue;
        reached = true;
        double& side = free.*edge.side;
        side = edge.low ? std::max(side, edge.limit) : std::min(side, edge.limit);
      }
    }
    if (children) XFree(children);
  });
  if (!reached) return std::nullopt;
  return free;
}

}  // namespace os::linux_x11
