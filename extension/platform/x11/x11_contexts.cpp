/*
 * Gives each remote context an X window and keeps its picture current. Commits, newly displayed
 * video frames and Expose events all end in `request_redraw`, which posts at most one pending
 * `redraw` to the main loop. The factory, its windows and the event callback share one `State`
 * with the connection and the window table. Windows are created, drawn and released on main, so
 * neither the table nor the redraw flag has a lock.
 */
#include "extension/platform/x11/x11_contexts.h"

#include <X11/Xatom.h>
#include <cairo-xlib.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <map>

#include "extension/platform/x11/painter.h"

namespace ext::x11 {

namespace {

// Xlib's default handler ends the process on a protocol error, which a request on a window already
// destroyed by the server would cause.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

class WindowContext;

}  // namespace

struct X11Contexts::State {
  Display* display = nullptr;
  std::shared_ptr<posix::MainLoop> loop;
  Atom frame_atom = None;
  // Weak pointers, so the table does not keep a context alive; an entry is erased when its context
  // is destroyed.
  std::map<Window, std::weak_ptr<WindowContext>> windows;  // main only
};

namespace {

class WindowContext final : public RemoteContext,
                            public std::enable_shared_from_this<WindowContext> {
 public:
  WindowContext(std::shared_ptr<X11Contexts::State> state, Window window)
      : state_(std::move(state)), window_(window) {}
  // Erases its own table entry, so it has to run on main; the deleter set up in `make` sees to
  // that.
  ~WindowContext() override {
    if (surface_ != nullptr) cairo_surface_destroy(surface_);
    XDestroyWindow(state_->display, window_);
    XFlush(state_->display);
    state_->windows.erase(window_);
  }

  std::uint32_t id() const override { return static_cast<std::uint32_t>(window_); }

  void set_layer(std::shared_ptr<Layer> root) override {
    root_ = std::move(root);
    size_ = {root_->frame.width, root_->frame.height};
    // X rejects a window with a zero side, so each side is raised to at least one pixel.
    XResizeWindow(state_->display, window_,
                  static_cast<unsigned>(std::max(1.0, std::round(size_.width))),
                  static_cast<unsigned>(std::max(1.0, std::round(size_.height))));
    // The observer and the posted tasks hold weak pointers; a context released in the meantime is
    // skipped, not kept alive.
    const std::weak_ptr<WindowContext> weak = weak_from_this();
    commits_ = Transaction::observe([weak, loop = state_->loop] {
      loop->post([weak] {
        if (const auto self = weak.lock()) self->request_redraw();
      });
    });
    watch_video(*root_);
    request_redraw();
  }

  // Draws now, at most once per posted request.
  void redraw() {
    // Cleared before drawing, so a request that comes in from here on posts a new redraw.
    redraw_pending_ = false;
    if (!root_) return;
    const Size size{root_->frame.width, root_->frame.height};
    if (size.width < 1 || size.height < 1) return;
    // The Cairo surface is made for a fixed size, so window and surface are renewed together when
    // the root layer's size changes.
    if (size != size_ || surface_ == nullptr) {
      size_ = size;
      XResizeWindow(state_->display, window_, static_cast<unsigned>(std::lround(size.width)),
                    static_cast<unsigned>(std::lround(size.height)));
      if (surface_ != nullptr) cairo_surface_destroy(surface_);
      XWindowAttributes attrs{};
      attrs.visual = DefaultVisual(state_->display, DefaultScreen(state_->display));
      surface_ = cairo_xlib_surface_create(state_->display, window_, attrs.visual,
                                           static_cast<int>(std::lround(size.width)),
                                           static_cast<int>(std::lround(size.height)));
    }
    cairo_t* cr = cairo_create(surface_);
    // Draws into an off-screen group and copies it over in one step, so the cleared background and
    // half-drawn layers do not show in the window.
    cairo_push_group(cr);
    painter_.paint(cr, *root_, size);
    cairo_pop_group_to_source(cr);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface_);
    // Published after the drawing on the same connection: a client that sees the new count finds
    // the matching picture already drawn.
    publish_frame();
    XFlush(state_->display);
  }

  void request_redraw() {
    // Merges requests: three commits handled before the loop reaches `redraw` cause one drawing.
    if (redraw_pending_) return;
    redraw_pending_ = true;
    state_->loop->post([weak = weak_from_this()] {
      if (const auto self = weak.lock()) self->redraw();
    });
  }

 private:
  // Walks the whole tree and hooks up each display layer found. With more than one,
  // `publish_frame` reports the last one visited.
  void watch_video(const Layer& layer) {
    if (const auto* video = dynamic_cast<const DisplayLayer*>(&layer)) {
      video_ = video->renderer();
      video_->set_on_displayed([weak = weak_from_this(), loop = state_->loop] {
        loop->post([weak] {
          if (const auto self = weak.lock()) self->request_redraw();
        });
      });
    }
    for (const auto& sub : layer.sublayers()) watch_video(*sub);
  }

  // _CORVANE_FRAME: frames shown so far and the shown time in milliseconds.
  void publish_frame() {
    if (!video_) return;
    const auto shown = video_->displayed();
    // A redraw caused by a commit or an Expose leaves the count as it was, and the property is not
    // written again.
    if (shown.count == published_count_) return;
    published_count_ = shown.count;
    // Xlib expects format 32 data as an array of `long`, even where that has 64 bits. A shown time
    // of 2.5 seconds is written as 2500.
    const long values[2] = {static_cast<long>(shown.count),
                            static_cast<long>(std::llround(shown.pts_seconds * 1000))};
    XChangeProperty(state_->display, window_, state_->frame_atom, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(values), 2);
  }

  std::shared_ptr<X11Contexts::State> state_;
  Window window_;
  std::shared_ptr<Layer> root_;
  std::shared_ptr<SampleBufferRenderer> video_;
  std::shared_ptr<void> commits_;
  Painter painter_;
  cairo_surface_t* surface_ = nullptr;
  Size size_;
  bool redraw_pending_ = false;
  std::uint64_t published_count_ = 0;
};

}  // namespace

std::shared_ptr<X11Contexts> X11Contexts::open(std::shared_ptr<posix::MainLoop> loop) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return nullptr;
  return std::make_shared<X11Contexts>(display, std::move(loop));
}

X11Contexts::X11Contexts(Display* display, std::shared_ptr<posix::MainLoop> loop)
    : display_(display), loop_(std::move(loop)), state_(std::make_shared<State>()) {
  // The handler applies to the whole process, and so to its other X connections too.
  XSetErrorHandler(ignore_errors);
  state_->display = display_;
  state_->loop = loop_;
  state_->frame_atom = XInternAtom(display_, "_CORVANE_FRAME", False);
  // `watch` may be called on main only, so the call is posted. The callback holds the state, not
  // the factory.
  loop_->post([state = state_, loop = loop_] {
    loop->watch(ConnectionNumber(state->display), [state] {
      // Drains the queue completely: Xlib may read several events at once, and the descriptor does
      // not become readable again for those it already holds.
      while (XPending(state->display) > 0) {
        XEvent event;
        XNextEvent(state->display, &event);
        // A nonzero count means more Expose events follow for the same window; only the last one
        // asks for a redraw.
        if (event.type != Expose || event.xexpose.count != 0) continue;
        const auto it = state->windows.find(event.xexpose.window);
        if (it == state->windows.end()) continue;
        if (const auto context = it->second.lock()) context->request_redraw();
      }
    });
  });
}

X11Contexts::~X11Contexts() {
  // The loop must stop polling the descriptor before closing the connection invalidates it.
  loop_->unwatch(ConnectionNumber(display_));
  XCloseDisplay(display_);
}

// Blocks until main has made the window, so the caller must hold no lock that main takes. This
// also makes it sound to capture locals by reference.
std::shared_ptr<RemoteContext> X11Contexts::make() {
  std::shared_ptr<WindowContext> context;
  loop_->post_sync([&] {
    XSetWindowAttributes attrs{};
    attrs.background_pixel = BlackPixel(display_, DefaultScreen(display_));
    attrs.event_mask = ExposureMask;
    // Starts as a single pixel and gets its real size in `set_layer`.
    const Window window =
        XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &attrs);
    XFlush(display_);
    context = std::make_shared<WindowContext>(state_, window);
    state_->windows[window] = context;
  });
  // The window belongs to main's connection: it goes away there.
  const auto loop = loop_;
  // The returned pointer does not delete the object itself. Its deleter owns the real reference
  // and hands it to main when the last user lets go, whichever thread that is on.
  return std::shared_ptr<RemoteContext>(context.get(), [context, loop](RemoteContext*) mutable {
    loop->post([context = std::move(context)]() mutable { context.reset(); });
  });
}

}  // namespace ext::x11
