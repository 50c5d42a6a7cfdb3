#pragma once
// The edges of the X screen that dock windows (panels) reserve with their struts, read per
// monitor as window managers read them: _NET_WM_STRUT_PARTIAL, else _NET_WM_STRUT (a whole
// edge). Main thread: it reads through the backend's connection.

#include <X11/Xlib.h>

#include <optional>

namespace os::linux_x11 {

// A rectangle in root pixels, y down: [x0, x1) by [y0, y1).
struct PixelBox {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// `monitor` less what the struts of the viewable dock windows reserve across it (a window
// manager's frame around a dock is looked through); none when no strut reaches the monitor.
std::optional<PixelBox> free_of_struts(Display* display, const PixelBox& monitor);

}  // namespace os::linux_x11
