/*
 * Wraps the Xlib and cairo calls that popup windows need, with no state of its own: each function
 * works on the display it is given. A menu window is made by create_menu_window on top of
 * create_popup, shown by map_grabbed and hidden by unmap_released, which gives back what the first
 * one grabbed. copy_image paints a prepared cairo image into such a window. root_rect and the
 * monitor functions supply the root coordinates used to place it.
 */
#include "engine/panel/native/x11_window.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <cairo-xlib.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "os/linux/x11_backend.h"

namespace panel::native {

// False for only_if_exists: a name the server does not know yet is created, not answered with
// None.
Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

void set_names(Display* display, Window window, const char* instance, const char* wm_class,
               const char* wm_name) {
  // XClassHint has non-const fields, but XSetClassHint only reads the strings, so the casts do not
  // lead to a write.
  XClassHint hint;
  hint.res_name = const_cast<char*>(instance);
  hint.res_class = const_cast<char*>(wm_class);
  XSetClassHint(display, window, &hint);
  XStoreName(display, window, wm_name);
}

void set_utf8_property(Display* display, Window window, const char* name, std::string_view bytes) {
  // Format 8 counts bytes and needs no terminator, so a string_view into a longer string works.
  XChangeProperty(display, window, atom(display, name), atom(display, "UTF8_STRING"), 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(bytes.data()),
                  static_cast<int>(bytes.size()));
}

Window create_popup(Display* display, int x, int y, int w, int h, unsigned long background) {
  XSetWindowAttributes attributes{};
  // The window manager neither places, decorates nor focuses such a window, so the code that shows
  // it has to do this itself.
  attributes.override_redirect = True;
  attributes.background_pixel = background;
  attributes.border_pixel = 0;
  // X rejects a zero width or height with BadValue, hence the minimum of 1.
  return XCreateWindow(display, DefaultRootWindow(display), x, y, std::max(1, w), std::max(1, h), 0,
                       CopyFromParent, InputOutput, CopyFromParent,
                       CWOverrideRedirect | CWBackPixel | CWBorderPixel, &attributes);
}

Window create_menu_window(Display* display, int w, unsigned long background, const char* instance,
                          const char* wm_name) {
  // Origin and height 1 are starting values; the window needs its real place and height before it
  // is of use.
  const Window window = create_popup(display, 0, 0, w, 1, background);
  set_names(display, window, instance, "Kestarad", wm_name);
  const Atom type = atom(display, "_NET_WM_WINDOW_TYPE_POPUP_MENU");
  // Xlib takes format 32 data as an array of long, even where long has 64 bits. Atom is an
  // unsigned long, so its address fits as it is.
  XChangeProperty(display, window, atom(display, "_NET_WM_WINDOW_TYPE"), XA_ATOM, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&type), 1);
  // These masks yield the events in kMenuEvents, plus FocusIn; a new event there needs its mask
  // here.
  XSelectInput(display, window,
               ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                   KeyPressMask | FocusChangeMask | LeaveWindowMask);
  return window;
}

void copy_image(Display* display, Window window, int w, int h, cairo_surface_t* image,
                double src_y) {
  // The default visual matches the windows of create_popup, which copy theirs from the root. A
  // window with another visual would need its own here.
  cairo_surface_t* target = cairo_xlib_surface_create(
      display, window, DefaultVisual(display, DefaultScreen(display)), w, h);
  cairo_t* cr = cairo_create(target);
  // SOURCE replaces the old pixels; the default operator would blend a translucent image over
  // them.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  // Shifts the image up: with src_y = 100, image row 100 lands on window row 0.
  cairo_set_source_surface(cr, image, 0, -src_y);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(target);
  cairo_surface_destroy(target);
}

namespace {

template <class Grab>
void grab_with_retries(Grab grab) {
  // Tries at least once, then about every 10 ms until 200 ms have passed, and lets the caller go
  // on even without the grab.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  while (grab() != GrabSuccess && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

void map_grabbed(Display* display, Window window) {
  XMapRaised(display, window);
  // A grab on a window that is not viewable fails, so the server must have handled the mapping
  // before the first try.
  XSync(display, False);
  grab_with_retries([&] {
    // With owner_events True, events over this client's own windows go to those windows; presses
    // elsewhere are reported to `window`, with coordinates relative to it.
    return XGrabPointer(display, window, True,
                        ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                        GrabModeAsync, None, None, CurrentTime);
  });
  grab_with_retries([&] {
    return XGrabKeyboard(display, window, True, GrabModeAsync, GrabModeAsync, CurrentTime);
  });
  XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
}

void unmap_released(Display* display, Window window) {
  XUngrabPointer(display, CurrentTime);
  XUngrabKeyboard(display, CurrentTime);
  XUnmapWindow(display, window);
  // None of these requests waits for a reply, so without the flush they could sit in the buffer
  // while the grabs stay in force.
  XFlush(display);
}

std::optional<RootRect> root_rect(Display* display, Window window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) return std::nullopt;
  int x = 0, y = 0;
  Window child;
  // The window may sit inside another one, where its attributes give a position relative to that
  // parent; translating its corner (0, 0) gives root coordinates.
  if (!XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child))
    return std::nullopt;
  return RootRect{x, y, attributes.width, attributes.height};
}

std::optional<MonitorArea> monitor_at(Display* display, std::optional<std::pair<int, int>> point) {
  const auto monitors = os::linux_x11::read_monitors(display);
  if (monitors.empty()) return std::nullopt;
  auto chosen = monitors.front();
  // Right and bottom edges are exclusive: with two 1920-wide monitors side by side, x = 1920
  // belongs to the second.
  if (point)
    for (const auto& m : monitors)
      if (point->first >= m.x && point->first < m.x + m.width && point->second >= m.y &&
          point->second < m.y + m.height) {
        chosen = m;
        break;
      }
  MonitorArea area{{chosen.x, chosen.y, chosen.width, chosen.height}, {}};
  area.work = area.monitor;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, DefaultRootWindow(display), atom(display, "_NET_WORKAREA"), 0, 4,
                         False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    if (format == 32 && count >= 4) {
      const auto* v = reinterpret_cast<const long*>(data);
      // Intersects the work area with the monitor. A monitor {0, 0, 1920, 1080} and a work area
      // {0, 32, 3840, 1048} give x from 0 to 1920 and y from 32 to 1080, so {0, 32, 1920, 1048}.
      const int x0 = std::max<int>(area.monitor.x, static_cast<int>(v[0]));
      const int y0 = std::max<int>(area.monitor.y, static_cast<int>(v[1]));
      const int x1 = std::min<int>(area.monitor.x + area.monitor.w, static_cast<int>(v[0] + v[2]));
      const int y1 = std::min<int>(area.monitor.y + area.monitor.h, static_cast<int>(v[1] + v[3]));
      // An empty intersection, as on a monitor outside the work area, keeps the whole monitor.
      if (x1 > x0 && y1 > y0) area.work = {x0, y0, x1 - x0, y1 - y0};
    }
    // Xlib allocated the data, so it is freed even when its format or count was not usable.
    XFree(data);
  }
  return area;
}

MonitorArea monitor_or_screen(Display* display, std::optional<std::pair<int, int>> point) {
  if (auto area = monitor_at(display, point)) return *area;
  const RootRect screen{0, 0, DisplayWidth(display, DefaultScreen(display)),
                        DisplayHeight(display, DefaultScreen(display))};
  return {screen, screen};
}

}  // namespace panel::native
