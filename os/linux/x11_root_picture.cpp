#include "os/linux/x11_root_picture.h"

#include <X11/Xatom.h>
#include <cairo-xlib.h>

#include <atomic>
#include <optional>
#include <utility>

#include "common/json/value.h"
#include "os/linux/cairo_painter.h"
#include "os/linux/x11_backend.h"

namespace os::linux_x11 {
namespace {

constexpr const char* kRecord = "_KESTARA_DESKTOP_PICTURES";

Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

// The first 32-bit item of a root property of `type`.
std::optional<unsigned long> read_id(Display* display, const char* name, Atom type) {
  Atom got = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<unsigned long> id;
  if (XGetWindowProperty(display, DefaultRootWindow(display), atom(display, name), 0, 1, False,
                         type, &got, &format, &count, &after, &data) == Success &&
      got == type && format == 32 && count == 1)
    id = *reinterpret_cast<unsigned long*>(data);
  if (data) XFree(data);
  return id;
}

// The engine's record of the root picture, when it names the pixmap the root shows now.
std::optional<json::Value> current_record(Display* display) {
  Atom got = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom utf8 = atom(display, "UTF8_STRING");
  std::optional<json::Value> record;
  if (XGetWindowProperty(display, DefaultRootWindow(display), atom(display, kRecord), 0, 1 << 20,
                         False, utf8, &got, &format, &count, &after, &data) == Success &&
      got == utf8 && format == 8) {
    json::Value value = json::Value::parse(reinterpret_cast<char*>(data),
                                           reinterpret_cast<char*>(data) + count, nullptr, false);
    const auto root = read_id(display, "_XROOTPMAP_ID", XA_PIXMAP);
    if (value.is_object() && value.contains("pixmap") && value["pixmap"].is_number_unsigned() &&
        value.contains("screens") && value["screens"].is_object() && root &&
        value["pixmap"].get<unsigned long>() == *root)
      record = std::move(value);
  }
  if (data) XFree(data);
  return record;
}

// Collects the first protocol error on one connection while it lives; errors on other
// connections go to the handler installed before.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display) : display_(display) {
    XSync(display_, False);
    outer_ = active_.exchange(this);
    previous_ = XSetErrorHandler(handle);
  }
  ~ErrorTrap() {
    XSync(display_, False);
    XSetErrorHandler(previous_);
    active_ = outer_;
  }
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // The first error so far, after every request made has been answered.
  const std::optional<std::string>& error() {
    XSync(display_, False);
    return error_;
  }

 private:
  // Errors of other threads' connections may arrive here too; they go on to the handler before.
  static int handle(Display* display, XErrorEvent* event) {
    ErrorTrap* trap = active_.load();
    if (trap == nullptr) return 0;
    if (display != trap->display_) return trap->previous_ ? trap->previous_(display, event) : 0;
    if (!trap->error_) {
      char text[256] = {};
      XGetErrorText(display, event->error_code, text, sizeof text);
      trap->error_ = text;
    }
    return 0;
  }

  static inline std::atomic<ErrorTrap*> active_{nullptr};  // set on the main thread
  ErrorTrap* outer_ = nullptr;
  Display* display_;
  XErrorHandler previous_ = nullptr;
  std::optional<std::string> error_;
};

std::string failed(const std::string& why) { return "setting the desktop picture failed: " + why; }

}  // namespace

Pixmap root_picture(Display* display) {
  const auto pixmap = read_id(display, "_XROOTPMAP_ID", XA_PIXMAP);
  if (!pixmap || *pixmap == 0) return 0;
  ErrorTrap trap(display);
  ::Window root = 0;
  int x = 0, y = 0;
  unsigned width = 0, height = 0, border = 0, depth = 0;
  const int screen = DefaultScreen(display);
  if (!XGetGeometry(display, *pixmap, &root, &x, &y, &width, &height, &border, &depth) ||
      trap.error() || static_cast<int>(width) != DisplayWidth(display, screen) ||
      static_cast<int>(height) != DisplayHeight(display, screen) ||
      static_cast<int>(depth) != DefaultDepth(display, screen))
    return 0;
  return *pixmap;
}

Result<void> X11RootPicture::set(const Picture& picture, const std::string& path,
                                 const std::vector<DesktopTarget>& targets) {
  if (display_ == nullptr) return Err(failed("no X display"));
  // A connection of its own, whose resources the server keeps when it closes: the pixmap must
  // outlive the engine, as other programs' backgrounds do.
  Display* display = XOpenDisplay(DisplayString(display_));
  if (display == nullptr) return Err(failed("cannot open a second X connection"));
  std::optional<std::string> error;
  {
    ErrorTrap trap(display);
    const int screen = DefaultScreen(display);
    const ::Window root = RootWindow(display, screen);
    const int width = DisplayWidth(display, screen), height = DisplayHeight(display, screen);
    const Pixmap old = root_picture(display);
    const auto old_esetroot = read_id(display, "ESETROOT_PMAP_ID", XA_PIXMAP);
    const std::optional<json::Value> old_record = current_record(display);

    const Pixmap fresh =
        XCreatePixmap(display, root, static_cast<unsigned>(width), static_cast<unsigned>(height),
                      static_cast<unsigned>(DefaultDepth(display, screen)));
    if (old != 0)
      XCopyArea(display, old, fresh, DefaultGC(display, screen), 0, 0, static_cast<unsigned>(width),
                static_cast<unsigned>(height), 0, 0);
    cairo_surface_t* surface =
        cairo_xlib_surface_create(display, fresh, DefaultVisual(display, screen), width, height);
    cairo_t* cr = cairo_create(surface);
    if (old == 0) {
      cairo_set_source_rgb(cr, 0, 0, 0);
      cairo_paint(cr);
    }
    json::Value screens = old_record ? (*old_record)["screens"] : json::Value::object();
    const std::vector<Monitor> monitors = read_monitors(display);
    for (const DesktopTarget& target : targets) {
      for (const Monitor& m : monitors) {
        if (m.display_id != target.screen.display_id) continue;
        cairo::paint_picture(cr, picture, target.fit, m.x, m.y, m.width, m.height);
        screens[target.id] = path;
        break;
      }
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);

    error = trap.error();
    if (error) {
      XFreePixmap(display, fresh);
    } else {
      XSetCloseDownMode(display, RetainPermanent);
      XSetWindowBackgroundPixmap(display, root, fresh);
      XClearWindow(display, root);
      for (const char* name : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"})
        XChangeProperty(display, root, atom(display, name), XA_PIXMAP, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&fresh), 1);
      const json::Value record = {{"pixmap", static_cast<unsigned long>(fresh)},
                                  {"screens", screens}};
      const std::string text = record.dump();
      XChangeProperty(display, root, atom(display, kRecord), atom(display, "UTF8_STRING"), 8,
                      PropModeReplace, reinterpret_cast<const unsigned char*>(text.data()),
                      static_cast<int>(text.size()));
      // Only a picture the engine made is freed: its connection's resources go with it.
      if (old_record && old_esetroot &&
          (*old_record)["pixmap"].get<unsigned long>() == *old_esetroot)
        XKillClient(display, *old_esetroot);
      error = trap.error();
    }
  }
  XCloseDisplay(display);
  if (error) return Err(failed(*error));
  if (changed_) changed_();
  return {};
}

std::map<std::string, std::string> X11RootPicture::paths() {
  std::map<std::string, std::string> paths;
  if (display_ == nullptr) return paths;
  if (const auto record = current_record(display_))
    for (const auto& [id, path] : (*record)["screens"].items())
      if (path.is_string()) paths[id] = path.get<std::string>();
  return paths;
}

}  // namespace os::linux_x11
