/*
 * Keeps an icon in the X11 system tray and reports clicks on it. The constructor chooses a visual,
 * makes the window, registers the event handlers and then looks for a tray; dock() sends the
 * request, and the ReparentNotify that answers it sets docked_. When the tray's window is
 * destroyed, manager_gone() resets this state and searches again, and a MANAGER message docks the
 * icon with a tray that starts later. manager_ is the tray being followed, zero when there is
 * none.
 */
#include "engine/panel/native/tray_icon.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <cairo-xlib.h>
#include <fmt/format.h>

#include "engine/session/diagnostics.h"

namespace panel::native {
namespace {

using session::stderr_line;

constexpr long kRequestDock = 0;
constexpr long kXembedMapped = 1;

// The mark: two stacked waves, each a closed figure of cubic segments in a 288-unit box at 112.
struct Segment {
  double c1x, c1y, c2x, c2y, x, y;
};
struct Wave {
  double x, y;
  Segment segments[7];
};
// Each segment starts where the one before it ended, and the last ends on the wave's own (x, y),
// so the figure meets itself before it is closed.
constexpr Wave kWaves[2] = {
    {155,
     255,
     {{169, 216, 199, 197, 225, 202},
      {250, 204, 272, 227, 300, 227},
      {323, 227, 341, 211, 354, 192},
      {366, 176, 389, 192, 378, 209},
      {356, 246, 330, 258, 303, 258},
      {272, 258, 248, 234, 222, 231},
      {195, 227, 175, 239, 155, 255}}},
    {134,
     301,
     {{159, 266, 184, 253, 211, 254},
      {242, 254, 266, 282, 296, 282},
      {319, 283, 340, 273, 357, 257},
      {346, 291, 324, 309, 298, 311},
      {266, 314, 243, 290, 216, 286},
      {190, 280, 170, 297, 159, 317},
      {149, 336, 122, 323, 134, 301}}},
};

// Reads a property that holds exactly one 32-bit item; one that is absent, of another type or of
// another length gives nullopt. Xlib hands out format 32 data as an array of long, even where long
// has 64 bits, hence the cast.
std::optional<long> cardinal(Display* display, Window window, Atom property, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<long> value;
  if (XGetWindowProperty(display, window, property, 0, 1, False, type, &actual, &format, &count,
                         &after, &data) == Success &&
      data != nullptr) {
    if (format == 32 && count == 1) value = *reinterpret_cast<long*>(data);
    XFree(data);
  }
  return value;
}

}  // namespace

TrayIcon::TrayIcon(os::linux_x11::X11Backend& backend, std::function<void()> on_click)
    : backend_(backend),
      display_(backend.display()),
      on_click_(std::move(on_click)),
      selection_(
          atom(display_, fmt::format("_NET_SYSTEM_TRAY_S{}", DefaultScreen(display_)).c_str())),
      root_(DefaultRootWindow(display_)),
      tooltip_(backend) {
  // A 32-bit visual named by the tray draws the icon with alpha; else the parent shows through.
  const Window owner = XGetSelectionOwner(display_, selection_);
  XSetWindowAttributes attributes{};
  unsigned long mask = CWEventMask | CWBorderPixel;
  int depth = CopyFromParent;
  visual_ = DefaultVisual(display_, DefaultScreen(display_));
  if (owner != None)
    if (auto id =
            cardinal(display_, owner, atom(display_, "_NET_SYSTEM_TRAY_VISUAL"), XA_VISUALID)) {
      XVisualInfo wanted{};
      wanted.visualid = static_cast<VisualID>(*id);
      int found = 0;
      if (XVisualInfo* info = XGetVisualInfo(display_, VisualIDMask, &wanted, &found)) {
        if (found > 0 && info->depth == 32 && info->c_class == TrueColor) {
          visual_ = info->visual;
          depth = 32;
          argb_ = true;
          // A window whose visual differs from its parent's needs its own colormap and a border
          // pixel, or the server refuses it with BadMatch. Background pixel 0 is fully transparent
          // here.
          attributes.colormap = XCreateColormap(display_, root_, visual_, AllocNone);
          attributes.background_pixel = 0;
          mask |= CWColormap | CWBackPixel;
        }
        XFree(info);
      }
    }
  attributes.border_pixel = 0;
  attributes.event_mask = ExposureMask | StructureNotifyMask | ButtonPressMask | EnterWindowMask |
                          LeaveWindowMask | PointerMotionMask;
  // ParentRelative requires the same depth as the parent, so it is used only without the 32-bit
  // visual.
  if (!argb_) {
    attributes.background_pixmap = ParentRelative;
    mask |= CWBackPixmap;
  }
  window_ = XCreateWindow(display_, root_, 0, 0, 22, 22, 0, depth, InputOutput, visual_, mask,
                          &attributes);
  set_names(display_, window_, "kestarad-tray", "Kestarad", "Corvane");
  // Trays size an embedded window by its hints.
  XSizeHints hints{};
  hints.flags = PMinSize | PBaseSize;
  hints.min_width = hints.base_width = 22;
  hints.min_height = hints.base_height = 22;
  XSetWMNormalHints(display_, window_, &hints);
  // Protocol version 0 and the mapped flag. Nothing in this class maps the window; the flag asks
  // the tray to do it after embedding.
  const long info[2] = {0, kXembedMapped};
  const Atom xembed_info = atom(display_, "_XEMBED_INFO");
  XChangeProperty(display_, window_, xembed_info, xembed_info, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(info), 2);

  backend_.on_x_event(window_, Expose, [this](const XEvent& e) {
    // Exposures come in series, and count is the number still to follow. Only the last one
    // redraws, since redraw() paints the whole icon.
    if (e.xexpose.count == 0) redraw();
  });
  backend_.on_x_event(window_, ConfigureNotify, [this](const XEvent& e) {
    width_ = e.xconfigure.width;
    height_ = e.xconfigure.height;
    redraw();
  });
  backend_.on_x_event(window_, ReparentNotify, [this](const XEvent& e) {
    if (e.xreparent.parent == root_) {
      // Left behind by a tray that went away: hidden until the next one takes it.
      docked_ = false;
      XUnmapWindow(display_, window_);
      return;
    }
    if (!docked_) stderr_line("kestarad: tray icon docked");
    docked_ = true;
  });
  backend_.on_x_event(window_, ButtonPress, [this](const XEvent& e) {
    if (e.xbutton.button != Button1 && e.xbutton.button != Button3) return;
    tooltip_.hide();
    on_click_();
  });
  // Both entering and moving lead here. Motion with an unchanged text leaves the tooltip's wait
  // running, so it needs no filter.
  const auto rest = [this](int x, int y) { tooltip_.rest(tooltip_text_, x, y); };
  backend_.on_x_event(window_, EnterNotify,
                      [rest](const XEvent& e) { rest(e.xcrossing.x_root, e.xcrossing.y_root); });
  backend_.on_x_event(window_, MotionNotify,
                      [rest](const XEvent& e) { rest(e.xmotion.x_root, e.xmotion.y_root); });
  backend_.on_x_event(window_, LeaveNotify, [this](const XEvent&) { tooltip_.hide(); });

  // A tray that appears announces itself with MANAGER on the root window.
  backend_.select_root_input(StructureNotifyMask);
  backend_.on_x_event(root_, ClientMessage, [this](const XEvent& e) {
    // MANAGER is sent for other selections too: l[1] names the selection and l[2] its new owner.
    // The test of manager_ keeps a tray already found by dock_with_owner() from being asked twice.
    if (e.xclient.message_type == atom(display_, "MANAGER") &&
        static_cast<Atom>(e.xclient.data.l[1]) == selection_ && manager_ == 0)
      dock(static_cast<Window>(e.xclient.data.l[2]));
  });
  // Comes last, once MANAGER messages are being received: a tray that starts in the meantime is
  // found either by this lookup or by its message.
  dock_with_owner();
}

TrayIcon::~TrayIcon() {
  // The handlers capture this, so they are removed before the object goes away.
  for (int type : {Expose, ConfigureNotify, ReparentNotify, ButtonPress, EnterNotify, MotionNotify,
                   LeaveNotify})
    backend_.on_x_event(window_, type, {});
  backend_.on_x_event(root_, ClientMessage, {});
  if (manager_) backend_.on_x_event(manager_, DestroyNotify, {});
  XDestroyWindow(display_, window_);
}

void TrayIcon::dock_with_owner() {
  XGrabServer(display_);  // the owner must not vanish between the lookup and the selection
  const Window owner = XGetSelectionOwner(display_, selection_);
  if (owner != None) XSelectInput(display_, owner, StructureNotifyMask);
  XUngrabServer(display_);
  XFlush(display_);
  if (owner != None) {
    dock(owner);
    return;
  }
  // Static, so the notice appears once per process although this runs again after each lost tray.
  static bool said = false;
  if (!said) {
    said = true;
    stderr_line("kestarad: no system tray on this display; the icon will dock when one appears");
  }
}

void TrayIcon::dock(Window manager) {
  manager_ = manager;
  // Selected here as well because a tray known from its MANAGER message has not passed through
  // dock_with_owner().
  XSelectInput(display_, manager_, StructureNotifyMask);
  backend_.on_x_event(manager_, DestroyNotify, [this](const XEvent& e) {
    if (e.xdestroywindow.window == manager_) manager_gone();
  });
  // The tray's foreground colour, when it names one.
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display_, manager_, atom(display_, "_NET_SYSTEM_TRAY_COLORS"), 0, 12,
                         False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    if (format == 32 && count >= 3)
      for (int i = 0; i < 3; ++i) fg_[i] = (reinterpret_cast<long*>(data)[i] & 0xFFFF) / 65535.0;
    XFree(data);
  }
  XEvent message{};
  message.xclient.type = ClientMessage;
  message.xclient.window = manager_;
  message.xclient.message_type = atom(display_, "_NET_SYSTEM_TRAY_OPCODE");
  message.xclient.format = 32;
  message.xclient.data.l[0] = CurrentTime;
  message.xclient.data.l[1] = kRequestDock;
  message.xclient.data.l[2] = static_cast<long>(window_);
  // With an empty event mask the message goes to the client that created the tray's window. It is
  // only a request: docked_ stays false until the window is reparented.
  XSendEvent(display_, manager_, False, NoEventMask, &message);
  XFlush(display_);
}

void TrayIcon::manager_gone() {
  backend_.on_x_event(manager_, DestroyNotify, {});
  // Cleared before the new search, since the MANAGER handler docks only while this is zero.
  manager_ = 0;
  docked_ = false;
  tooltip_.hide();
  stderr_line("kestarad: system tray gone; the icon will dock when one appears");
  dock_with_owner();  // a new tray may already hold the selection
}

// Gives no rectangle unless docked, because the window is then hidden and its position means
// nothing to a caller.
std::optional<RootRect> TrayIcon::bounds() const {
  if (!docked_) return std::nullopt;
  return root_rect(display_, window_);
}

void TrayIcon::set_tooltip(const std::string& text) {
  // Used from the next pointer event on; a tooltip already showing keeps its old text until then.
  // The window's name follows the text too.
  tooltip_text_ = text;
  set_utf8_property(display_, window_, "_NET_WM_NAME", text);
  XFlush(display_);
}

void TrayIcon::redraw() {
  // Repaints the parent's background, so the smooth edges do not build up over the previous
  // drawing. With alpha, the CLEAR paint below does the same job.
  if (!argb_) XClearWindow(display_, window_);
  cairo_surface_t* surface = cairo_xlib_surface_create(display_, window_, visual_, width_, height_);
  cairo_t* cr = cairo_create(surface);
  if (argb_) {
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  }
  // The box is fitted to the shorter side and centred. In a 32 × 22 window the scale is 22 / 288,
  // and the box's corner (112, 112) lands on (5, 0), its opposite corner (400, 400) on (27, 22).
  const double scale = std::min(width_, height_) / 288.0;
  cairo_translate(cr, (width_ - 288 * scale) / 2 - 112 * scale,
                  (height_ - 288 * scale) / 2 - 112 * scale);
  cairo_scale(cr, scale, scale);
  for (const Wave& wave : kWaves) {
    cairo_move_to(cr, wave.x, wave.y);
    for (const Segment& s : wave.segments) cairo_curve_to(cr, s.c1x, s.c1y, s.c2x, s.c2y, s.x, s.y);
    cairo_close_path(cr);
  }
  cairo_set_source_rgb(cr, fg_[0], fg_[1], fg_[2]);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
  XFlush(display_);
}

}  // namespace panel::native
