// mpv-floor: the least a libmpv video wallpaper can cost, to measure the engine against. One
// desktop-type window over the whole X screen, one mpv player with the engine's option list, and
// a render loop of the engine's shape (render when mpv asks, present, report the swap, sleep on
// the wake), with no main-thread pump and no session. Runs until SIGTERM or SIGINT.
//
//   mpv-floor [--fps N] FILE     (N: the frame-rate cap, 30 by default as in the engine)
#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <mpv/render_gl.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "engine/video/native/mpv_args.h"
#include "engine/mpv_loader/mpv_loader.h"
#include "os/linux/glx_config.h"

namespace {

using namespace std::chrono_literals;

constexpr unsigned long kClientApiMajor = 0x20000;
constexpr auto kLoadTimeout = 10s;

// Does not return, and callers rely on that: the code after a failed check uses the handle
// unchecked. std::exit does not unwind the stack, so the window and the player are left to the end
// of the process.
void fail(const std::string& message) {
  std::fprintf(stderr, "mpv-floor: %s\n", message.c_str());
  std::exit(1);
}

std::string mpv_error_text(int code) {
  return std::string(mpv_error_string(code)) + " (Raw(" + std::to_string(code) + "))";
}

// --- The window: desktop type, over the whole screen, with a double-buffered RGBA8 visual. ---

struct GlWindow {
  // Plain handles without a destructor; close_gl_window has to release them.
  Display* display = nullptr;
  Window window = 0;
  GLXContext context = nullptr;
  int width = 0;
  int height = 0;
};

using CreateContextAttribs = GLXContext (*)(Display*, GLXFBConfig, GLXContext, Bool, const int*);

GLXFBConfig choose_fb_config(Display* display) {
  GLXFBConfig chosen = os::linux_x11::choose_video_fb_config(display);
  if (chosen == nullptr) fail("could not create an OpenGL pixel format for video");
  return chosen;
}

void mark_as_desktop(Display* display, Window window) {
  Atom type = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
  Atom desktop = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
  // Xlib takes properties of format 32 as an array of longs, which is what an Atom is, so its
  // address can be passed directly. The type is set before the window is mapped, so the window
  // manager finds it when it first handles the window.
  XChangeProperty(display, window, type, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&desktop), 1);
}

GlWindow open_gl_window() {
  GlWindow w;
  w.display = XOpenDisplay(nullptr);
  if (w.display == nullptr) fail(std::string("cannot open display ") + XDisplayName(nullptr));
  Display* display = w.display;
  int screen = DefaultScreen(display);
  w.width = DisplayWidth(display, screen);
  w.height = DisplayHeight(display, screen);

  GLXFBConfig config = choose_fb_config(display);
  XVisualInfo* visual = glXGetVisualFromFBConfig(display, config);
  if (visual == nullptr) fail("could not create an OpenGL pixel format for video");
  Window root = RootWindow(display, screen);
  XSetWindowAttributes attributes{};
  // The chosen visual may differ from the root window's. X then refuses the window with BadMatch
  // unless it has a colormap of its own and an explicit border pixel.
  attributes.colormap = XCreateColormap(display, root, visual->visual, AllocNone);
  attributes.border_pixel = 0;
  attributes.background_pixel = 0;
  w.window = XCreateWindow(display, root, 0, 0, w.width, w.height, 0, visual->depth, InputOutput,
                           visual->visual, CWColormap | CWBorderPixel | CWBackPixel, &attributes);
  XFree(visual);
  mark_as_desktop(display, w.window);
  XMapWindow(display, w.window);
  XLowerWindow(display, w.window);

  auto create = reinterpret_cast<CreateContextAttribs>(
      glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXCreateContextAttribsARB")));
  const int core_3_2[] = {GLX_CONTEXT_MAJOR_VERSION_ARB,
                          3,
                          GLX_CONTEXT_MINOR_VERSION_ARB,
                          2,
                          GLX_CONTEXT_PROFILE_MASK_ARB,
                          GLX_CONTEXT_CORE_PROFILE_BIT_ARB,
                          None};
  // A missing entry point leaves the context null, so it ends in the same failure as a refused 3.2
  // core context.
  if (create != nullptr) w.context = create(display, config, nullptr, True, core_3_2);
  if (w.context == nullptr || !glXMakeCurrent(display, w.window, w.context))
    fail("could not create an OpenGL context for video");
  // Waits until the server has handled everything sent so far, so X errors from the setup show up
  // before playback begins.
  XSync(display, False);
  return w;
}

void close_gl_window(GlWindow& w) {
  // The context is released from this thread before it is destroyed, and the display is closed
  // last because the other calls need it.
  glXMakeCurrent(w.display, None, nullptr);
  glXDestroyContext(w.display, w.context);
  XDestroyWindow(w.display, w.window);
  XCloseDisplay(w.display);
}

// --- The player. ---

void* gl_proc_address(void*, const char* name) { return dlsym(RTLD_DEFAULT, name); }

// Carries wake-ups from mpv's callback and the signal thread to the render loop. `pending`
// remembers a notice that arrives while the loop is busy, and several collapse into one. `stop` is
// atomic because it is read without the mutex.
struct Wake {
  std::mutex mutex;
  std::condition_variable changed;
  bool pending = false;
  std::atomic<bool> stop = false;

  void notify() {
    std::lock_guard lock(mutex);
    pending = true;
    changed.notify_all();
  }
};

// mpv may call this from its own threads and forbids calls back into its API from here, so it only
// raises the flag.
void on_update(void* wake) { static_cast<Wake*>(wake)->notify(); }

mpv_handle* create_player(std::uint32_t fps_cap) {
  if (kestara_mpv_available() == 0)
    fail(std::string("libmpv is not available: ") + kestara_mpv_unavailable_reason());
  unsigned long version = mpv_client_api_version();
  // The API version holds the major number above the low 16 bits: 0x20003 is masked to 0x20000 and
  // passes, while 0x10009 becomes 0x10000 and is refused.
  if ((version & ~0xffffUL) != kClientApiMajor)
    fail("mpv initialization failed: VersionMismatch { linked: 131074, loaded: " +
         std::to_string(version) + " }");
  mpv_handle* mpv = mpv_create();
  if (mpv == nullptr) fail("mpv initialization failed: Null");
  // Options go in between mpv_create and mpv_initialize, since some of them only work when set
  // before the core starts.
  for (const auto& [name, value] : MpvArgsBuilder::build(fps_cap).pairs()) {
    const char* text = value.c_str();
    int result = mpv_set_option(mpv, name.c_str(), MPV_FORMAT_STRING, &text);
    if (result >= 0) continue;
    // libmpv before 0.36 has no "fast" profile; the window plays well without it.
    if (name == "profile") {
      std::fprintf(stderr, "mpv-floor: mpv option %s=%s refused (%s); going on without it\n",
                   name.c_str(), text, mpv_error_text(result).c_str());
      continue;
    }
    mpv_terminate_destroy(mpv);
    fail("mpv initialization failed: " + mpv_error_text(result));
  }
  int result = mpv_initialize(mpv);
  if (result < 0) {
    mpv_terminate_destroy(mpv);
    fail("mpv initialization failed: " + mpv_error_text(result));
  }
  return mpv;
}

// The loadfile command returns before the file is open, so success or failure is read from the
// events that follow.
void load_file(mpv_handle* mpv, const std::string& path) {
  const char* args[] = {"loadfile", path.c_str(), nullptr};
  if (int result = mpv_command(mpv, args); result < 0)
    fail("mpv loadfile refused " + path + ": " + mpv_error_text(result));
  auto deadline = std::chrono::steady_clock::now() + kLoadTimeout;
  for (;;) {
    // The time left is worked out anew for each wait, so unrelated events cannot stretch the
    // limit: after one at 4 s, the next wait lasts 6 s at most.
    auto left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) fail("timed out after 10s waiting for mpv to load " + path);
    mpv_event* event = mpv_wait_event(mpv, left.count());
    if (event == nullptr) continue;
    if (event->event_id == MPV_EVENT_FILE_LOADED) return;
    if (event->event_id != MPV_EVENT_END_FILE) continue;
    auto* end = static_cast<mpv_event_end_file*>(event->data);
    if (end->error < 0) fail("mpv failed to play " + path + ": " + mpv_error_text(end->error));
    // The file ended without an error code but also without having loaded, so the message carries
    // the reason number instead.
    fail("playback of " + path + " ended before its first frame (" + std::to_string(end->reason) +
         ")");
  }
}

void render_loop(mpv_handle* mpv, mpv_render_context* render, GlWindow& w, Wake& wake) {
  // Framebuffer 0 is the window's own. OpenGL puts its origin at the bottom left, hence the
  // vertical flip.
  mpv_opengl_fbo fbo{0, w.width, w.height, 0};
  int flip_y = 1;
  mpv_render_param frame[] = {{MPV_RENDER_PARAM_OPENGL_FBO, &fbo},
                              {MPV_RENDER_PARAM_FLIP_Y, &flip_y},
                              {MPV_RENDER_PARAM_INVALID, nullptr}};
  while (!wake.stop) {
    // Empties mpv's event queue without acting on it; the queue is limited in size and would
    // otherwise fill up during a long run.
    for (;;) {
      mpv_event* event = mpv_wait_event(mpv, 0);
      if (event == nullptr || event->event_id == MPV_EVENT_NONE) break;
    }
    std::uint64_t flags = mpv_render_context_update(render);
    // The frame flag is in the low half, so a bit in the upper 32 ends the loop. A negative code
    // such as -1 widened to 64 bits would set them all.
    if (flags >> 32 != 0) break;
    auto wait = 1000ms;
    // The swap is reported only after a frame was rendered and presented, as mpv uses the report
    // for its timing.
    if ((flags & MPV_RENDER_UPDATE_FRAME) != 0 && mpv_render_context_render(render, frame) == 0) {
      glXSwapBuffers(w.display, w.window);
      mpv_render_context_report_swap(render);
      wait = 100ms;
    }
    std::unique_lock lock(wake.mutex);
    // `pending` is tested under the mutex first, so a notice given during rendering is not slept
    // through. The wait is an upper limit, 100 ms after a frame and 1 s otherwise; an early return
    // just costs one more pass.
    if (!wake.pending) wake.changed.wait_for(lock, wait);
    wake.pending = false;
  }
}

// SIGTERM and SIGINT are blocked in every thread (mpv's included) and taken here.
std::thread watch_signals(const sigset_t& signals, Wake& wake) {
  // The thread keeps references to both arguments, so they must outlive it; main joins it before
  // they go out of scope.
  return std::thread([&signals, &wake] {
    int signal = 0;
    sigwait(&signals, &signal);
    // Set before the notice, so the loop finds it when it wakes.
    wake.stop = true;
    wake.notify();
  });
}

std::uint32_t parse_fps(std::string_view text) {
  std::uint32_t fps = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fps);
  // The whole text must be a number: "30fps", "-5" and "0" are all refused.
  if (error != std::errc() || end != text.data() + text.size() || fps == 0)
    fail("--fps wants a whole number above 0");
  return fps;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint32_t fps = 30;  // the engine's default cap
  std::string path;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // As the last word, "--fps" has no value and falls through to the usage text, as does a second
    // file name. A repeated --fps overrides the earlier one.
    if (arg == "--fps" && i + 1 < argc) {
      fps = parse_fps(argv[++i]);
    } else if (path.empty() && !arg.starts_with("-")) {
      path = arg;
    } else {
      std::fprintf(stderr, "usage: mpv-floor [--fps N] FILE\n");
      return 2;
    }
  }
  if (path.empty()) {
    std::fprintf(stderr, "usage: mpv-floor [--fps N] FILE\n");
    return 2;
  }

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  // Must come before the first thread starts, because threads inherit the mask. A thread without
  // it could receive SIGTERM and end the process with no cleanup.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  Wake wake;
  std::thread signal_watcher = watch_signals(signals, wake);

  GlWindow window = open_gl_window();
  mpv_handle* mpv = create_player(fps);
  mpv_opengl_init_params gl_init{gl_proc_address, nullptr};
  mpv_render_param params[] = {
      {MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_OPENGL)},
      {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &gl_init},
      {MPV_RENDER_PARAM_INVALID, nullptr}};
  mpv_render_context* render = nullptr;
  // Needs the OpenGL context current on this thread, so the window has to be opened first.
  if (int result = mpv_render_context_create(&render, mpv, params); result < 0)
    fail("mpv render context creation failed: " + mpv_error_text(result));
  // Set before the file is loaded, so the notice for the first frame is not missed.
  mpv_render_context_set_update_callback(render, on_update, &wake);
  load_file(mpv, path);
  std::printf("playing %s\n", path.c_str());
  // Output to a pipe is buffered, so without the flush a reading script would not see the line
  // until the end.
  std::fflush(stdout);

  render_loop(mpv, render, window, wake);

  // The render context has to go before the player it belongs to, and while its OpenGL context is
  // still current.
  mpv_render_context_free(render);
  mpv_destroy(mpv);
  close_gl_window(window);
  // When the loop ended by itself, the watcher is still in sigwait; a SIGTERM sent to that thread
  // lets it finish, or the join would wait for an outside signal.
  if (!wake.stop) pthread_kill(signal_watcher.native_handle(), SIGTERM);
  signal_watcher.join();
  return 0;
}
