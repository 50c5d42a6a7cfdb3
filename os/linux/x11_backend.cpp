/*
 * Turns one Xlib connection into an event loop, a list of screens and windows that sit at desktop
 * level. Events leave through wait_and_dispatch, which looks up a handler by window and type; the
 * constructor registers the first handlers, for the desktop stack and for RandR changes. Geometry
 * is converted between points (y up from the primary's bottom-left corner) and root pixels (y
 * down), with the monitors and the scale read from the server each time. Windows and views start
 * unmapped, are joined by set_content_view and shown by order_front; close hides a window and
 * release destroys it, and the desktop stack is told of each step.
 */
#include "os/linux/x11_backend.h"

#include <X11/Xatom.h>
#include <X11/Xresource.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "os/linux/x11_struts.h"

namespace os::linux_x11 {
namespace {

// At namespace scope because Xlib's handlers take no user data; null until install_error_handlers
// runs.
void (*connection_lost)() = nullptr;
// Guards quiet_displays: Xlib calls the error handler on whichever thread reads the error, which
// need not be the one in expect_errors_on.
std::mutex quiet_mutex;
std::vector<Display*> quiet_displays;

// Returning is what keeps the process alive, as Xlib's default handler exits; Xlib ignores the
// value returned. Nothing here sends a request on the display, which an error handler must not do.
int log_error(Display* display, XErrorEvent* error) {
  {
    // Held for the lookup only, so formatting and writing do not block other threads.
    std::lock_guard lock(quiet_mutex);
    if (std::find(quiet_displays.begin(), quiet_displays.end(), display) != quiet_displays.end())
      return 0;
  }
  char text[256] = {};
  XGetErrorText(display, error->error_code, text, sizeof text);
  const std::string line = fmt::format("kestarad: X error: {} (request {})\n", text,
                                       static_cast<int>(error->request_code));
  std::fwrite(line.data(), 1, line.size(), stderr);
  return 0;
}

// Xlib ends the process itself if this handler returns. _exit skips exit handlers and static
// destructors, which could still use the dead connection, so the stdio buffers must be flushed by
// hand, after the callback so that its output is kept too.
int lose_connection(Display*) {
  std::fputs("kestarad: lost the connection to the X display\n", stderr);
  if (connection_lost) connection_lost();
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(1);
}

// The refresh rate of the output's current mode, 0 when unknown.
int refresh_of(Display* display, XRRScreenResources* resources, RROutput output) {
  int hz = 0;
  XRROutputInfo* info = XRRGetOutputInfo(display, resources, output);
  if (info == nullptr) return 0;
  // An output without a CRTC shows nothing and keeps the rate 0.
  if (info->crtc != 0) {
    if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, info->crtc)) {
      for (int i = 0; i < resources->nmode; ++i) {
        const XRRModeInfo& mode = resources->modes[i];
        if (mode.id != crtc->mode || mode.hTotal == 0 || mode.vTotal == 0) continue;
        // Dot clock over pixels per whole frame, blanking included: 148,500,000 / (2200 * 1125)
        // gives 60. The product is taken in double so that it cannot overflow an integer.
        hz = static_cast<int>(std::lround(static_cast<double>(mode.dotClock) /
                                          (static_cast<double>(mode.hTotal) * mode.vTotal)));
      }
      XRRFreeCrtcInfo(crtc);
    }
  }
  XRRFreeOutputInfo(info);
  return hz;
}

}  // namespace

// The result is never empty, which screens() and primary() rely on when they take front()
// unchecked.
std::vector<Monitor> read_monitors(Display* display) {
  std::vector<Monitor> found;
  const ::Window root = DefaultRootWindow(display);
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  // XRRGetMonitors needs RandR 1.5; a server with 1.4 takes the whole-screen fallback below.
  const bool randr = XRRQueryExtension(display, &event_base, &error_base) &&
                     XRRQueryVersion(display, &major, &minor) &&
                     (major > 1 || (major == 1 && minor >= 5));
  if (randr) {
    int count = 0;
    // True leaves out inactive monitors.
    XRRMonitorInfo* monitors = XRRGetMonitors(display, root, True, &count);
    // The Current variant returns what the server already knows, without the slow hardware probe
    // of XRRGetScreenResources.
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
    for (int i = 0; i < count; ++i) {
      const XRRMonitorInfo& m = monitors[i];
      Monitor monitor{0, m.x, m.y, m.width, m.height, {}, 0};
      if (m.noutput > 0) {
        // The first output stands for the whole monitor, in its id and in its refresh rate, even
        // when several outputs form it.
        monitor.display_id = static_cast<std::uint32_t>(m.outputs[0]);
        if (resources) monitor.max_fps = refresh_of(display, resources, m.outputs[0]);
      }
      if (char* name = XGetAtomName(display, m.name)) {
        monitor.name = name;
        XFree(name);
      }
      // The primary first, the others in the server's order.
      if (m.primary)
        found.insert(found.begin(), std::move(monitor));
      else
        found.push_back(std::move(monitor));
    }
    if (resources) XRRFreeScreenResources(resources);
    if (monitors) XRRFreeMonitors(monitors);
  }
  // Reached without RandR, with an older one, or when it lists no active monitor. The id and the
  // rate stay 0, meaning unknown.
  if (found.empty()) {
    const int screen = DefaultScreen(display);
    found.push_back(Monitor{0, 0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen),
                            "default", 0});
  }
  return found;
}

Result<Display*> open_display() {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return Err("no X display (DISPLAY is not set)");
  Display* display = XOpenDisplay(name);
  if (display == nullptr) return Err(fmt::format("cannot open X display {}", name));
  return display;
}

// Both handlers are global to the process, not tied to one display. The callback is stored first
// so that the I/O handler finds it from the start.
void install_error_handlers(void (*on_lost)()) {
  connection_lost = on_lost;
  XSetErrorHandler(log_error);
  XSetIOErrorHandler(lose_connection);
}

namespace {

// The trap of `first_error_of`. Main thread only: set and read around one XSync.
struct Trap {
  Display* display = nullptr;
  // Serial of the first request under the trap; errors with lower serials belong to earlier
  // requests.
  unsigned long first = 0;
  // The first error caught. X error codes start at 1, so 0 means none.
  int code = 0;
  int (*previous)(Display*, XErrorEvent*) = nullptr;
};
Trap trap;

// Takes only errors of the trapped display from the trapped requests on; others go to the handler
// that was installed before, so they are still logged or silenced as usual.
int trap_errors(Display* display, XErrorEvent* error) {
  if (display == trap.display && error->serial >= trap.first) {
    if (trap.code == 0) trap.code = error->error_code;
    return 0;
  }
  return trap.previous ? trap.previous(display, error) : 0;
}

}  // namespace

Atom intern_atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

// There is one trap, so `requests` must not call this function again: the inner call would
// overwrite the outer one's state.
int first_error_of(Display* display, const std::function<void()>& requests) {
  XSync(display, False);  // errors of earlier requests go to the usual handler
  trap = Trap{display, NextRequest(display), 0, XSetErrorHandler(trap_errors)};
  requests();
  // Errors arrive asynchronously; the round trip makes sure those of `requests` have been handled
  // before the code is read.
  XSync(display, False);
  const int code = trap.code;
  // Restored before the trap is cleared, since the clearing also drops the saved handler.
  XSetErrorHandler(trap.previous);
  trap = Trap{};
  return code;
}

void expect_errors_on(Display* display) {
  std::lock_guard lock(quiet_mutex);
  quiet_displays.push_back(display);
  // Only log_error consults the quiet list, so it has to be the installed handler for the entry to
  // count.
  XSetErrorHandler(log_error);
}

X11Backend::X11Backend(Display* display)
    : display_(display),
      desktop_stack_(display),
      wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  // Without a display only the eventfd exists, which is enough for wakes, timeouts and watched
  // fds.
  if (display_ == nullptr) return;
  // Registers the handlers only; the root events themselves are selected by follow_desktop_stack
  // once a window is shown. on_x_event keeps one handler per window and type, so registering one
  // of these types on the root again would cut the desktop stack off.
  for (const int type : DesktopStack::kEventTypes)
    on_x_event(DefaultRootWindow(display_), type,
               [this](const XEvent& event) { desktop_stack_.note(event); });
  int error_base = 0;
  if (XRRQueryExtension(display_, &randr_event_base_, &error_base)) {
    const ::Window root = DefaultRootWindow(display_);
    XRRSelectInput(display_, root,
                   RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    auto changed = [this](const XEvent& event) {
      // RRNotify is one event type with several subtypes; those other than CRTC and output changes
      // are dropped.
      if (event.type == randr_event_base_ + RRNotify) {
        const int kind = reinterpret_cast<const XRRNotifyEvent&>(event).subtype;
        if (kind != RRNotify_CrtcChange && kind != RRNotify_OutputChange) return;
      }
      // Refreshes the screen size Xlib caches. It must come before the listeners, because
      // read_monitors falls back on DisplayWidth and DisplayHeight.
      XRRUpdateConfiguration(const_cast<XEvent*>(&event));
      if (screens_changed_) screens_changed_();
      for (const auto& listener : screen_listeners_) listener();
    };
    on_x_event(root, randr_event_base_ + RRScreenChangeNotify, changed);
    on_x_event(root, randr_event_base_ + RRNotify, changed);
  }
}

X11Backend::~X11Backend() {
  // Closing the connection makes the server destroy the windows this client created, so none is
  // released one by one.
  if (display_) XCloseDisplay(display_);
  ::close(wake_fd_);
}

void X11Backend::on_x_event(::Window window, int type, XHandler handler) {
  if (handler)
    handlers_[{window, type}] = std::move(handler);
  else
    handlers_.erase({window, type});
}

void X11Backend::select_root_input(long mask) {
  if (!display_) return;
  root_mask_ |= mask;
  XSelectInput(display_, DefaultRootWindow(display_), root_mask_);
}

void X11Backend::follow_desktop_stack(bool follow) {
  root_mask_ =
      follow ? root_mask_ | DesktopStack::kRootEvents : root_mask_ & ~DesktopStack::kRootEvents;
  XSelectInput(display_, DefaultRootWindow(display_), root_mask_);
}

// A listener must not add another while it runs: the vector is being iterated and could
// reallocate.
void X11Backend::add_screen_listener(std::function<void()> listener) {
  screen_listeners_.push_back(std::move(listener));
}

// --- EventLoop
// ------------------------------------------------------------------------------------

void X11Backend::dispatch(XEvent& event) {
  // The exact window wins over the catch-all under window 0, and just one handler runs. It runs in
  // place, not from a copy, so it must not replace or remove its own entry.
  auto found = handlers_.find({event.xany.window, event.type});
  if (found == handlers_.end()) found = handlers_.find({0, event.type});
  if (found != handlers_.end()) found->second(event);
}

// Handles at most one X event, wake or fd per call and then returns, so the caller can run its
// jobs in between. The deadline is fixed at entry, so going round the loop never lengthens the
// wait.
WaitResult X11Backend::wait_and_dispatch(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Events may already sit in Xlib's queue (read while a job ran): the socket would not say.
    // XPending also sends what the jobs asked for.
    if (display_ && XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      dispatch(event);
      return WaitResult::Event;
    }
    // The desktop stack is checked once the events of a burst are handled; events that came
    // with its replies go first.
    if (desktop_stack_.settle_if_changed() && XPending(display_) > 0) continue;
    // Rounds down to whole milliseconds: with 0.6 ms left this is 0 and the call returns Timeout.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return WaitResult::Timeout;
    // Slot 0 is the wake and slot 1 the X connection. poll ignores the fd -1, so the watched fds
    // start at slot 2 even without a display.
    std::vector<pollfd> fds{{wake_fd_, POLLIN, 0},
                            {display_ ? ConnectionNumber(display_) : -1, POLLIN, 0}};
    for (const auto& [fd, handler] : watched_fds_) fds.push_back({fd, POLLIN, 0});
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(left.count()));
    // A signal is no timeout: after EINTR no revents are set, and the loop waits again for the
    // time left.
    if (ready < 0 && errno != EINTR) return WaitResult::Timeout;
    if (fds[0].revents & POLLIN) {
      // The read resets the counter, so three wakes before this point give a single Wake.
      std::uint64_t count = 0;
      [[maybe_unused]] auto n = ::read(wake_fd_, &count, sizeof count);
      return WaitResult::Wake;
    }
    // Errors and hang-ups also reach the handler, so it can notice the end of its fd. Only the
    // first ready fd is served; poll reports the others again on the next call.
    for (std::size_t i = 2; i < fds.size(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLERR | POLLHUP))) continue;
      // A copy: the handler may stop this very watch.
      if (auto it = watched_fds_.find(fds[i].fd); it != watched_fds_.end()) {
        auto handler = it->second;
        handler();
        return WaitResult::Event;
      }
    }
    // Else loop: readable X data is read by XPending; a reply or nothing goes back to waiting.
  }
}

void X11Backend::watch_fd(int fd, std::function<void()> handler) {
  if (handler)
    watched_fds_[fd] = std::move(handler);
  else
    watched_fds_.erase(fd);
}

// The eventfd keeps its count, so a wake sent while the loop is busy ends the next wait at once.
void X11Backend::wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
}

void X11Backend::on_reopen(std::function<void()> handler) { reopen_ = std::move(handler); }

// --- Screens
// --------------------------------------------------------------------------------------

double X11Backend::scale() {
  // Xft.dpi as the desktop sets it in the root window's resources, read afresh (Xlib keeps only
  // the value it found at connect); 96 dpi is one pixel per point.
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  double scale = 1;
  if (XGetWindowProperty(display_, DefaultRootWindow(display_), XA_RESOURCE_MANAGER, 0, 1 << 16,
                         False, XA_STRING, &type, &format, &count, &after, &data) != Success ||
      data == nullptr)
    return scale;
  XrmInitialize();
  if (XrmDatabase db = XrmGetStringDatabase(reinterpret_cast<const char*>(data))) {
    char* kind = nullptr;
    XrmValue value{};
    // The value points into the database, so it is parsed before the database is destroyed. A dpi
    // of 144 gives 1.5; text that is no number parses as 0 and leaves the scale at 1.
    if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &kind, &value) && value.addr) {
      const double dpi = std::strtod(value.addr, nullptr);
      if (dpi > 0) scale = dpi / 96.0;
    }
    XrmDestroyDatabase(db);
  }
  XFree(data);
  return scale;
}

std::vector<Screen> X11Backend::screens() {
  std::vector<Screen> screens;
  if (!display_) return screens;
  const auto monitors = read_monitors(display_);
  const double s = scale();
  const Monitor& p = monitors.front();
  // One scale serves all monitors. With a 1920x1080 primary at (0, 0) and a 2560x1440 monitor at
  // (1920, 0), scale 1, the second starts at x 1920 and y 1080 - 1440 = -360.
  for (const Monitor& m : monitors) {
    Screen screen;
    screen.display_id = m.display_id;
    // Points, y up, with the primary's bottom-left corner at (0, 0).
    screen.frame =
        Rect{(m.x - p.x) / s, ((p.y + p.height) - (m.y + m.height)) / s, m.width / s, m.height / s};
    screen.scale = s;
    screen.name = m.name;
    screen.max_fps = m.max_fps;
    screens.push_back(std::move(screen));
  }
  return screens;
}

void X11Backend::on_change(std::function<void()> handler) { screens_changed_ = std::move(handler); }

std::optional<Rect> X11Backend::visible_frame(const Screen& screen) {
  if (!display_) return std::nullopt;
  const Primary p = primary();
  const Rect& f = screen.frame;
  // The screen in root pixels, y down.
  const double x = f.x * p.scale + p.x, y = (p.y + p.height) - (f.y + f.height) * p.scale;
  const auto free = free_of_struts(display_, {x, y, x + f.width * p.scale, y + f.height * p.scale});
  // Struts that leave no area count as no answer, so a returned rectangle has a positive size.
  if (!free || free->x1 <= free->x0 || free->y1 <= free->y0) return std::nullopt;
  // The flip uses y1, the lower edge in root pixels. On a 1920x1080 primary at scale 2, a free
  // part from y 54 to 1080 becomes y 0 and height 513.
  return Rect{(free->x0 - p.x) / p.scale, ((p.y + p.height) - free->y1) / p.scale,
              (free->x1 - free->x0) / p.scale, (free->y1 - free->y0) / p.scale};
}

X11Backend::Primary X11Backend::primary() {
  const Monitor p = read_monitors(display_).front();
  return Primary{p.x, p.y, p.height, scale()};
}

// X places a window by its top edge, hence y + height. On a 1920x1080 primary at (0, 0), scale 2,
// the frame (10, 20, 100, 50) becomes x 20, y 1080 - 140 = 940, 200x100. Sizes are at least 1
// because X refuses a window of size 0.
X11Backend::RootRect X11Backend::root_rect(const Rect& frame) {
  const Primary p = primary();
  return RootRect{
      static_cast<int>(std::lround(frame.x * p.scale + p.x)),
      static_cast<int>(std::lround((p.y + p.height) - (frame.y + frame.height) * p.scale)),
      static_cast<unsigned>(std::max(1L, std::lround(frame.width * p.scale))),
      static_cast<unsigned>(std::max(1L, std::lround(frame.height * p.scale)))};
}

// --- Windows
// --------------------------------------------------------------------------------------

std::optional<XVisualInfo> X11Backend::argb_visual() {
  XVisualInfo info{};
  if (!XMatchVisualInfo(display_, DefaultScreen(display_), 32, TrueColor, &info))
    return std::nullopt;
  return info;
}

X11Backend::Look X11Backend::transparent_look(XSetWindowAttributes& attributes) {
  const auto argb = argb_visual();
  if (!argb) return {};
  // A window of another depth than its parent needs its own colormap and border.
  attributes.colormap =
      XCreateColormap(display_, DefaultRootWindow(display_), argb->visual, AllocNone);
  attributes.border_pixel = 0;
  // Pixel 0 has alpha 0 too, so the background is fully transparent.
  attributes.background_pixel = 0;
  // The mask leaves out CWBackPixmap, so the pixmap the caller put in `attributes` is not used.
  return Look{argb->depth, argb->visual, CWBackPixel | CWColormap | CWBorderPixel};
}

bool X11Backend::see_through_available() {
  if (!display_) return false;
  // The selection is named per screen, such as _NET_WM_CM_S0 for screen 0.
  const std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display_));
  return XGetSelectionOwner(display_, intern_atom(display_, selection.c_str())) != None &&
         argb_visual().has_value();
}

Result<WindowId> X11Backend::create_window(const Rect& frame) { return make_window(frame, false); }

Result<WindowId> X11Backend::create_see_through_window(const Rect& frame) {
  return make_window(frame, see_through_available());
}

Result<WindowId> X11Backend::make_window(const Rect& frame, bool see_through) {
  if (!display_) return Err("no X display");
  const auto [x, y, width, height] = root_rect(frame);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  // With no background the server paints nothing when the window is exposed.
  attributes.background_pixmap = None;
  const Look look = see_through ? transparent_look(attributes) : Look{};
  // Override-redirect: no window manager frames, moves or restacks it, so it stays where the
  // desktop stack puts it, on every workspace, also while window managers come and go.
  const ::Window window =
      XCreateWindow(display_, DefaultRootWindow(display_), x, y, width, height, 0, look.depth,
                    InputOutput, look.visual, CWOverrideRedirect | look.mask, &attributes);
  // A desktop window to compositors and to whoever lists the windows.
  const Atom type = intern_atom(display_, "_NET_WM_WINDOW_TYPE_DESKTOP");
  // Xlib takes format 32 data as an array of long, the size of an Atom, even where long has 64
  // bits.
  XChangeProperty(display_, window, intern_atom(display_, "_NET_WM_WINDOW_TYPE"), XA_ATOM, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&type), 1);
  // The id is chosen on the client side, so a refused creation is not seen here but reaches the
  // error handler later.
  return static_cast<WindowId>(window);
}

void X11Backend::set_level(WindowId window, int level) { desktop_stack_.set_level(window, level); }

void X11Backend::set_ignores_mouse(WindowId window, bool ignores) {
  // An empty input shape lets every pointer event through to what lies below.
  XserverRegion region = ignores ? XFixesCreateRegion(display_, nullptr, 0) : None;
  // None gives the window back its default input shape. The server copies the region, so it can be
  // destroyed right after.
  XFixesSetWindowShapeRegion(display_, window, ShapeInput, 0, 0, region);
  if (region != None) XFixesDestroyRegion(display_, region);
}

void X11Backend::set_has_shadow(WindowId, bool) {}  // X draws no shadows of its own

// Override-redirect windows show on every workspace and in no window list.
void X11Backend::set_collection_behavior(WindowId, unsigned) {}

void X11Backend::set_hides_on_deactivate(WindowId, bool) {}  // X windows never hide so

ViewId X11Backend::create_view(const Rect& frame) { return make_view(frame, false); }

ViewId X11Backend::create_see_through_view(const Rect& frame) {
  return make_view(frame, see_through_available());
}

// Only the frame's size is used; the view waits unmapped under the root until set_content_view
// moves it.
ViewId X11Backend::make_view(const Rect& frame, bool see_through) {
  if (!display_) return 0;
  const double s = scale();
  XSetWindowAttributes attributes{};
  // Shows the parent's background through the view, which X allows only when both have the same
  // depth. A plain view therefore belongs in a plain window.
  attributes.background_pixmap = ParentRelative;
  const Look look = see_through ? transparent_look(attributes) : Look{};
  return XCreateWindow(display_, DefaultRootWindow(display_), 0, 0,
                       static_cast<unsigned>(std::max(1L, std::lround(frame.width * s))),
                       static_cast<unsigned>(std::max(1L, std::lround(frame.height * s))), 0,
                       look.depth, InputOutput, look.visual, look.mask, &attributes);
}

void X11Backend::set_content_view(WindowId window, ViewId view) {
  XReparentWindow(display_, view, window, 0, 0);
  XMapWindow(display_, view);
}

void X11Backend::order_front(WindowId window) {
  // The root's changes matter only while a window is shown.
  if (desktop_stack_.empty()) follow_desktop_stack(true);
  // In place before it maps, so it never shows above other windows.
  desktop_stack_.show(window);
  XMapWindow(display_, window);
  // Sends the requests now; otherwise they would sit in Xlib's buffer until the loop next runs.
  XFlush(display_);
}

// The X window survives, so order_front can show it again.
void X11Backend::close(WindowId window) {
  XUnmapWindow(display_, window);
  desktop_stack_.hide(window, false);
  if (desktop_stack_.empty()) follow_desktop_stack(false);
  XFlush(display_);
}

void X11Backend::release(WindowId window) {
  // Also destroys the content view, as a child of the window.
  XDestroyWindow(display_, window);
  desktop_stack_.hide(window, true);
  if (desktop_stack_.empty()) follow_desktop_stack(false);
  XFlush(display_);
}

}  // namespace os::linux_x11
