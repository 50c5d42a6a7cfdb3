#pragma once
// Small Xlib steps shared by the tray icon, the panel and the tooltip windows.

#include <X11/Xlib.h>
#include <cairo.h>

#include <optional>
#include <string>
#include <string_view>

namespace panel::native {

Atom atom(Display* display, const char* name);

// WM_CLASS (instance, class) and WM_NAME.
void set_names(Display* display, Window window, const char* instance, const char* wm_class,
               const char* wm_name);

// A UTF8_STRING property of format 8 holding `bytes` as they are.
void set_utf8_property(Display* display, Window window, const char* name, std::string_view bytes);

// An override-redirect window of the default visual with a solid background.
Window create_popup(Display* display, int x, int y, int w, int h, unsigned long background);

// A popup menu window (the panel, the scene menu): a popup named with `instance` and `wm_name`
// (class "Kestarad"), of type _NET_WM_WINDOW_TYPE_POPUP_MENU, selecting `kMenuEvents`.
Window create_menu_window(Display* display, int w, unsigned long background, const char* instance,
                          const char* wm_name);
inline constexpr int kMenuEvents[] = {Expose,      ButtonPress, ButtonRelease, MotionNotify,
                                      LeaveNotify, KeyPress,    FocusOut};

// Copies `image` to the window with its top at image row `src_y`.
void copy_image(Display* display, Window window, int w, int h, cairo_surface_t* image,
                double src_y);

// Opening a popup: maps and raises it, then grabs pointer (presses, releases, motion) and
// keyboard, each retried for up to 200 ms while another client holds one, and takes the focus.
// Closing one: releases the grabs and unmaps it.
void map_grabbed(Display* display, Window window);
void unmap_released(Display* display, Window window);

// A rectangle in root coordinates.
struct RootRect {
  int x = 0, y = 0, w = 0, h = 0;
};

// The window's place on the root window; none when it cannot be read.
std::optional<RootRect> root_rect(Display* display, Window window);

// The monitor holding the point (the primary one when none does), and its usable part: the first
// rectangle of the root's _NET_WORKAREA inside it, else the monitor. None without monitors.
struct MonitorArea {
  RootRect monitor;
  RootRect work;
};
std::optional<MonitorArea> monitor_at(Display* display, std::optional<std::pair<int, int>> point);
// The same, with the whole screen as monitor and work area when there are no monitors.
MonitorArea monitor_or_screen(Display* display, std::optional<std::pair<int, int>> point);

}  // namespace panel::native
