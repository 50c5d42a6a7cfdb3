#include "os/linux/x11_root_picture.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <cairo-xlib.h>
#include <fmt/format.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "common/fs/atomic_file.h"
#include "common/fs/paths.h"
#include "common/json/value.h"
#include "os/linux/cairo_painter.h"
#include "os/linux/x11_backend.h"

namespace os::linux_x11 {
namespace {

constexpr const char* kRecord = "_KESTARA_DESKTOP_PICTURES";

// The first 32-bit item of a root property of `type`.
std::optional<unsigned long> read_id(Display* display, const char* name, Atom type) {
  Atom got = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<unsigned long> id;
  if (XGetWindowProperty(display, DefaultRootWindow(display), intern_atom(display, name), 0, 1,
                         False, type, &got, &format, &count, &after, &data) == Success &&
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
  const Atom utf8 = intern_atom(display, "UTF8_STRING");
  std::optional<json::Value> record;
  if (XGetWindowProperty(display, DefaultRootWindow(display), intern_atom(display, kRecord), 0,
                         1 << 20, False, utf8, &got, &format, &count, &after, &data) == Success &&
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

struct Geometry {
  unsigned width = 0;
  unsigned height = 0;
  unsigned depth = 0;
};

// The drawable's own size and depth; none when it names nothing alive.
std::optional<Geometry> geometry_of(Display* display, Drawable drawable) {
  ErrorTrap trap(display);
  ::Window root = 0;
  int x = 0, y = 0;
  unsigned border = 0;
  Geometry size;
  if (!XGetGeometry(display, drawable, &root, &x, &y, &size.width, &size.height, &border,
                    &size.depth) ||
      trap.error())
    return std::nullopt;
  return size;
}

// Only a picture the engine made is freed, with the resources of the connection that made it.
void free_if_ours(Display* display, const std::optional<json::Value>& record,
                  std::optional<unsigned long> esetroot) {
  if (record && esetroot && (*record)["pixmap"].get<unsigned long>() == *esetroot)
    XKillClient(display, *esetroot);
}

// Draws on the new root picture (a copy of the old one, or black) and names, in `screens`, the
// files of the screens it covered.
using Painter = std::function<void(Display*, cairo_t*, json::Value& screens)>;

// Whether a new root picture is recorded as the engine's, or left to count as another program's.
enum class Claim { Engine, Unclaimed };

// The pixmap of another program that the engine's pictures replaced: named by the record while
// they follow one another, else the one the root names now, while it lives.
std::optional<unsigned long> replaced_other(Display* display,
                                            const std::optional<json::Value>& record) {
  if (record) {
    if (record->contains("other") && (*record)["other"].is_number_unsigned())
      return (*record)["other"].get<unsigned long>();
    return std::nullopt;
  }
  const auto shown = read_id(display, "_XROOTPMAP_ID", XA_PIXMAP);
  if (!shown || *shown == 0 || !geometry_of(display, *shown)) return std::nullopt;
  return shown;
}

// Puts a new pixmap of the root's size, drawn by `paint`, in place of the root picture.
Result<void> replace_root(Display* main, const Painter& paint, Claim claim) {
  // A connection of its own, whose resources the server keeps when it closes: the pixmap must
  // outlive the engine, as other programs' backgrounds do.
  Display* display = XOpenDisplay(DisplayString(main));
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
    const auto other = replaced_other(display, old_record);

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
    paint(display, cr, screens);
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
        XChangeProperty(display, root, intern_atom(display, name), XA_PIXMAP, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&fresh), 1);
      if (claim == Claim::Engine) {
        json::Value record = {{"pixmap", static_cast<unsigned long>(fresh)}, {"screens", screens}};
        if (other) record["other"] = *other;
        const std::string text = record.dump();
        XChangeProperty(display, root, intern_atom(display, kRecord),
                        intern_atom(display, "UTF8_STRING"), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<int>(text.size()));
      } else {
        XDeleteProperty(display, root, intern_atom(display, kRecord));
      }
      free_if_ours(display, old_record, old_esetroot);
      error = trap.error();
    }
  }
  XCloseDisplay(display);
  if (error) return Err(failed(*error));
  return {};
}

// The channel under `mask` scaled to 0..255.
std::uint32_t channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  const int shift = __builtin_ctzl(mask);
  const unsigned long max = mask >> shift;
  return static_cast<std::uint32_t>((((pixel & mask) >> shift) * 255 + max / 2) / max);
}

// The pixmap's pixels, opaque, read in one request with its own size and depth: another
// program's picture need not have the root's.
Result<Picture> pixels_of(Display* display, Pixmap pixmap, const Geometry& size) {
  // Beyond what a picture file may hold for the engine, the copy could never be shown again.
  if (std::uint64_t{size.width} * size.height > 100'000'000)
    return Err(fmt::format("the picture is too large ({}x{})", size.width, size.height));
  XVisualInfo visual;
  if (!XMatchVisualInfo(display, DefaultScreen(display), static_cast<int>(size.depth), TrueColor,
                        &visual))
    return Err(fmt::format("no true-colour visual of depth {}", size.depth));
  XImage* image = nullptr;
  {
    ErrorTrap trap(display);
    image = XGetImage(display, pixmap, 0, 0, size.width, size.height, AllPlanes, ZPixmap);
    if (const auto& error = trap.error(); error || image == nullptr) {
      if (image) XDestroyImage(image);
      return Err(error.value_or("the picture could not be read"));
    }
  }
  const int width = static_cast<int>(size.width), height = static_cast<int>(size.height);
  Picture picture{width, height, width * 4,
                  std::vector<std::uint8_t>(std::size_t{size.width} * size.height * 4)};
  auto* out = reinterpret_cast<std::uint32_t*>(picture.pixels.data());
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      *out++ = 0xff000000u | channel(pixel, visual.red_mask) << 16 |
               channel(pixel, visual.green_mask) << 8 | channel(pixel, visual.blue_mask);
    }
  }
  XDestroyImage(image);
  return picture;
}

// An opaque picture as a PNG.
Result<std::string> png_of(const Picture& picture) {
  // Only read: cairo writes nothing into the pixels it encodes.
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      const_cast<unsigned char*>(picture.pixels.data()), CAIRO_FORMAT_RGB24, picture.width,
      picture.height, picture.stride);
  std::string png;
  const cairo_status_t status = cairo_surface_write_to_png_stream(
      surface,
      [](void* out, const unsigned char* bytes, unsigned length) {
        static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(bytes), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS)
    return Err(std::string("PNG encoding failed: ") + cairo_status_to_string(status));
  return png;
}

bool same_pixels(const Picture& a, const Picture& b) {
  if (a.width != b.width || a.height != b.height) return false;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x)
      if (a.at(x, y) != b.at(x, y)) return false;
  return true;
}

}  // namespace

Pixmap root_picture(Display* display) {
  const auto pixmap = read_id(display, "_XROOTPMAP_ID", XA_PIXMAP);
  if (!pixmap || *pixmap == 0) return 0;
  const auto size = geometry_of(display, *pixmap);
  const int screen = DefaultScreen(display);
  if (!size || static_cast<int>(size->width) != DisplayWidth(display, screen) ||
      static_cast<int>(size->height) != DisplayHeight(display, screen) ||
      static_cast<int>(size->depth) != DefaultDepth(display, screen))
    return 0;
  return *pixmap;
}

Result<void> X11RootPicture::set(const Picture& picture, const std::string& path,
                                 const std::vector<DesktopTarget>& targets) {
  if (display_ == nullptr) return Err(failed("no X display"));
  auto done = replace_root(
      display_,
      [&](Display* display, cairo_t* cr, json::Value& screens) {
        const std::vector<Monitor> monitors = read_monitors(display);
        for (const DesktopTarget& target : targets) {
          for (const Monitor& m : monitors) {
            if (m.display_id != target.screen.display_id) continue;
            cairo::paint_picture(cr, picture, target.fit, m.x, m.y, m.width, m.height);
            screens[target.id] = path;
            break;
          }
        }
      },
      Claim::Engine);
  if (done && changed_) changed_();
  return done;
}

Result<void> X11RootPicture::set_whole(const Picture& picture) {
  if (display_ == nullptr) return Err(failed("no X display"));
  auto done = replace_root(
      display_,
      [&](Display* display, cairo_t* cr, json::Value&) {
        const int screen = DefaultScreen(display);
        cairo::paint_picture(cr, picture, Fit::Fill, 0, 0, DisplayWidth(display, screen),
                             DisplayHeight(display, screen));
      },
      Claim::Unclaimed);
  if (done && changed_) changed_();
  return done;
}

std::map<std::string, std::string> X11RootPicture::paths() {
  std::map<std::string, std::string> paths;
  if (display_ == nullptr) return paths;
  if (const auto record = current_record(display_))
    for (const auto& [id, path] : (*record)["screens"].items())
      if (path.is_string()) paths[id] = path.get<std::string>();
  return paths;
}

DesktopOrigin X11RootPicture::origin() {
  if (display_ == nullptr) return DesktopOrigin::Nobody;
  const auto pixmap = read_id(display_, "_XROOTPMAP_ID", XA_PIXMAP);
  if (!pixmap || *pixmap == 0 || !geometry_of(display_, *pixmap)) return DesktopOrigin::Nobody;
  return current_record(display_) ? DesktopOrigin::Engine : DesktopOrigin::Other;
}

Result<std::string> X11RootPicture::save_other(const std::string& folder) {
  const auto copy_failed = [](const std::string& why) {
    return Err("copying the desktop picture failed: " + why);
  };
  if (display_ == nullptr) return copy_failed("no X display");
  if (origin() != DesktopOrigin::Other)
    return copy_failed("the desktop shows no picture of another program");
  const Pixmap pixmap = *read_id(display_, "_XROOTPMAP_ID", XA_PIXMAP);
  const auto size = geometry_of(display_, pixmap);
  if (!size) return copy_failed("the picture is gone");
  auto pixels = pixels_of(display_, pixmap, *size);
  if (!pixels) return copy_failed(pixels.error());
  auto png = png_of(*pixels);
  if (!png) return copy_failed(png.error());
  std::string path =
      paths::join(folder, fmt::format("original-root-{}.png", DefaultScreen(display_)));
  if (auto written = fs_atomic::write_file(path, *png, 0666); !written)
    return copy_failed(written.error());
  return path;
}

bool X11RootPicture::put_back_other(const Picture& copy) {
  if (display_ == nullptr) return false;
  const std::optional<json::Value> record = current_record(display_);
  const auto other = replaced_other(display_, record);
  if (!record || !other) return false;
  const auto size = geometry_of(display_, *other);
  if (!size || static_cast<int>(size->depth) != DefaultDepth(display_, DefaultScreen(display_)))
    return false;
  // The same picture, not just the same id: a pixmap freed since may have left its id to another.
  if (static_cast<int>(size->width) != copy.width || static_cast<int>(size->height) != copy.height)
    return false;
  const auto pixels = pixels_of(display_, *other, *size);
  if (!pixels || !same_pixels(*pixels, copy)) return false;
  {
    ErrorTrap trap(display_);
    const ::Window root = DefaultRootWindow(display_);
    const auto esetroot = read_id(display_, "ESETROOT_PMAP_ID", XA_PIXMAP);
    XSetWindowBackgroundPixmap(display_, root, *other);
    if (trap.error()) return false;
    XClearWindow(display_, root);
    for (const char* name : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"})
      XChangeProperty(display_, root, intern_atom(display_, name), XA_PIXMAP, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&*other), 1);
    XDeleteProperty(display_, root, intern_atom(display_, kRecord));
    free_if_ours(display_, record, esetroot);
  }
  if (changed_) changed_();
  return true;
}

Result<void> X11RootPicture::clear() {
  if (display_ == nullptr)
    return Err(std::string("clearing the desktop picture failed: no X display"));
  std::optional<std::string> error;
  {
    ErrorTrap trap(display_);
    const ::Window root = DefaultRootWindow(display_);
    const std::optional<json::Value> record = current_record(display_);
    const auto esetroot = read_id(display_, "ESETROOT_PMAP_ID", XA_PIXMAP);
    // No background pixmap on the root window brings back the server's default background.
    XSetWindowBackgroundPixmap(display_, root, None);
    XClearWindow(display_, root);
    for (const char* name : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID", kRecord})
      XDeleteProperty(display_, root, intern_atom(display_, name));
    free_if_ours(display_, record, esetroot);
    error = trap.error();
  }
  if (error) return Err("clearing the desktop picture failed: " + *error);
  if (changed_) changed_();
  return {};
}

}  // namespace os::linux_x11
