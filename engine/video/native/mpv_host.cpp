/*
 * Creates and controls one mpv-driven desktop window per screen. Creation runs in a fixed order:
 * window and view on the main thread, then the player, then the render thread, then the file load,
 * with each step able to fail and the half-built window cleaning up after itself. Later control
 * calls set mpv properties directly and print failures instead of returning them. Overlays live
 * apart from the windows, in a map keyed by player that is touched on the main thread, so overlay
 * calls and teardown hop there.
 */
#include "engine/video/native/mpv_host.h"

#include <fmt/format.h>

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <mutex>
#include <vector>

#include "common/text/utf8.h"
#include "engine/mpv_loader/mpv_loader.h"
#include "engine/process/native/main_thread.h"
#include "engine/stills/native/overlay_layer.h"
#include "engine/stills/native/workspace.h"
#include "engine/video/native/mpv_args.h"
#include "engine/video/native/mpv_error.h"
#include "os/api/backend.h"

namespace video_window {
namespace {

void print_line(const std::string& line) { std::fputs((line + "\n").c_str(), stderr); }

// Players whose render thread was left behind: never destroyed, and still reachable.
void leave_behind(mpv_handle* mpv) {
  // Windows may be dropped on different threads, so the list needs its own lock.
  static std::mutex mutex;
  static std::vector<mpv_handle*> kept;
  std::lock_guard lock(mutex);
  kept.push_back(mpv);
}

// libmpv before 0.36 has no "fast" profile and refuses it; the window plays well without it.
void note_profile_refused(const std::string& value, int code) {
  static std::atomic<bool> said{false};
  // The exchange hands back the old value, so exactly one caller prints, even when several players
  // start at once.
  if (said.exchange(true)) return;
  print_line(fmt::format("kestarad: mpv option profile={} refused ({}); going on without it", value,
                         mpv_error_text(MpvCallError::raw(code))));
}

Result<mpv_handle*, MpvCallError> create_player(const MpvArgs& args) {
  const unsigned long version = mpv_client_api_version();
  // The upper 16 bits are the major version and must match; the minor part may differ. Against
  // 0x20002, a loaded 0x20005 passes, while 0x10065 is refused.
  if ((version & ~0xffffUL) != (kClientApiVersion & ~0xffffUL))
    return Err(MpvCallError::version_mismatch(version));
  mpv_handle* mpv = mpv_create();
  if (mpv == nullptr) return Err(MpvCallError::null());
  for (const auto& [name, value] : args.pairs()) {
    // mpv takes C strings, so an embedded NUL would silently cut the name or value short; such a
    // pair is refused instead.
    if (name.find('\0') != std::string::npos || value.find('\0') != std::string::npos) {
      mpv_terminate_destroy(mpv);
      return Err(MpvCallError::null());
    }
    const char* text = value.c_str();
    const int result = mpv_set_option(mpv, name.c_str(), MPV_FORMAT_STRING, &text);
    if (result >= 0) continue;
    if (name == "profile") {
      note_profile_refused(value, result);
      continue;
    }
    mpv_terminate_destroy(mpv);  // a refused option leaves no player behind
    return Err(MpvCallError::raw(result));
  }
  // The options are set between create and initialize because mpv reads some of them only while it
  // initializes.
  if (const int result = mpv_initialize(mpv); result < 0) {
    mpv_terminate_destroy(mpv);
    return Err(MpvCallError::raw(result));
  }
  return mpv;
}

int set_text(mpv_handle* mpv, const std::string& name, const std::string& value) {
  const char* text = value.c_str();
  return mpv_set_property(mpv, name.c_str(), MPV_FORMAT_STRING, &text);
}

using Row = std::pair<const char*, const char*>;

// Sets each property in order; a failure is printed and the next one is still set.
void set_rows(mpv_handle* mpv, std::initializer_list<Row> rows, std::string_view what) {
  for (const auto& [name, value] : rows) {
    if (const int result = set_text(mpv, name, value); result < 0)
      print_line(fmt::format("kestarad: setting video wallpaper {} {}={} failed: {}", what, name,
                             value, mpv_error_text(MpvCallError::raw(result))));
  }
}

// The shortest text that reads back as `value`, without exponent ("1", "2.5").
std::string shortest(double value) {
  // Fixed notation of the largest or smallest double needs fewer than 400 characters, so the
  // conversion cannot run out of room and its error code need not be checked.
  char buffer[512];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, end.ptr);
}

MpvWindow& mpv_window(VideoWindow& window) { return static_cast<MpvWindow&>(window); }

// The overlay of one player: what it shows and the image mpv reads, kept until the next one
// replaces it. Main thread only.
struct MpvOverlay {
  // Updated by set_overlay and painted again on each draw, so an animation can go on without a new
  // call from the host.
  overlay_layer::OverlayAttachment attachment;
  os::OverlayImage shown;
};

std::map<mpv_handle*, MpvOverlay>& mpv_overlays() {
  static std::map<mpv_handle*, MpvOverlay> overlays;
  return overlays;
}

// Hands the attachment's picture to mpv's on-screen display, which composites it over the video.
void draw_overlay(mpv_handle* mpv, double scale) {
  MpvOverlay& o = mpv_overlays()[mpv];
  // Painted into a local first: the image mpv was given before stays alive in `shown` until mpv
  // has been handed the new one.
  os::OverlayImage image = overlay_layer::paint(o.attachment, scale, overlay_layer::Clock::now());
  // Nothing to show: mpv is told to remove the overlay only if one was up, and the repainting ends
  // too.
  if (image.picture.pixels.empty()) {
    if (!o.shown.picture.pixels.empty()) {
      const char* remove[] = {"overlay-remove", "0", nullptr};
      mpv_command(mpv, remove);
    }
    o.shown = {};
    overlay_layer::stop_repainting(mpv);
    return;
  }
  // Cairo's ARGB32 is mpv's premultiplied "bgra".
  const std::string x = std::to_string(image.x), y = std::to_string(image.y);
  // The "&" form makes mpv read the pixels from this process's memory at that decimal address, so
  // the buffer must outlive the command. Width, height and stride below must describe the same
  // buffer.
  const std::string address =
      "&" + std::to_string(reinterpret_cast<std::uintptr_t>(image.picture.pixels.data()));
  const std::string w = std::to_string(image.picture.width);
  const std::string h = std::to_string(image.picture.height);
  const std::string stride = std::to_string(image.picture.stride);
  const char* add[] = {"overlay-add", "0",       x.c_str(), y.c_str(),      address.c_str(), "0",
                       "bgra",        w.c_str(), h.c_str(), stride.c_str(), nullptr};
  if (const int result = mpv_command(mpv, add); result < 0)
    print_line("kestarad: drawing the video wallpaper overlay failed: " +
               mpv_error_text(MpvCallError::raw(result)));
  // Moving only after the command matters, because this assignment frees the previous image.
  o.shown = std::move(image);  // the buffer moves with it; mpv has the new one now
  // Each repaint comes back through this function and decides anew, so the repainting stops by
  // itself once the attachment no longer animates.
  if (o.attachment.animating())
    overlay_layer::keep_repainting(mpv, [mpv, scale] { draw_overlay(mpv, scale); });
  else
    overlay_layer::stop_repainting(mpv);
}

// Forgets the player's overlay; main thread.
void drop_overlay(mpv_handle* mpv) {
  // Repainting must stop before the entry goes: a later repaint would look the player up with
  // operator[], create the entry again and send commands to a player that is being torn down.
  overlay_layer::stop_repainting(mpv);
  mpv_overlays().erase(mpv);
}

}  // namespace

std::int32_t to_pixels(double points, double scale) {
  // For example, 1440.5 points at scale 1.5 are 2160.75, which gives 2160. Not-a-number is caught
  // first because it fails both range checks below, and the range checks come before the cast
  // because casting an out-of-range double is undefined.
  const double pixels = std::trunc(points * scale);
  if (std::isnan(pixels)) return 0;
  constexpr auto lowest = std::numeric_limits<std::int32_t>::min();
  constexpr auto highest = std::numeric_limits<std::int32_t>::max();
  if (pixels <= lowest) return lowest;
  if (pixels >= highest) return highest;
  return static_cast<std::int32_t>(pixels);
}

std::string duration_text(std::chrono::milliseconds wait) {
  // 5000 ms gives "5s" and 0 gives "0s", but 1500 ms stays "1500ms" so that no fraction is lost.
  if (wait.count() % 1000 == 0) return fmt::format("{}s", wait.count() / 1000);
  return fmt::format("{}ms", wait.count());
}

Result<GlWindow> build_gl_window(const ScreenId& screen) {
  auto desktop = desktop_window(screen);
  if (!desktop) return Err(desktop.error());
  // The origin is zero because the frame is relative to the window, not to the screen; only the
  // size is taken over.
  const os::Rect host_frame{0, 0, desktop->frame.width, desktop->frame.height};
  auto view = os::backend().gl->create_gl_view(desktop->window);
  // No MpvWindow owns the desktop window yet, so a failed view has to close and release it here.
  if (!view) {
    os::Windows& windows = *os::backend().windows;
    windows.close(desktop->window);
    windows.release(desktop->window);
    return Err(view.error());
  }
  return GlWindow{desktop->window,
                  *view,
                  os::Layer{host_frame},
                  PixelSize{to_pixels(host_frame.width, desktop->scale),
                            to_pixels(host_frame.height, desktop->scale)},
                  host_frame,
                  desktop->scale};
}

Result<void> load_file(mpv_handle* mpv, const std::string& path,
                       std::chrono::milliseconds timeout) {
  if (!text::is_utf8(path))
    return Err("wallpaper path is not valid UTF-8: " + text::decode_lossy(path));
  const auto refused = [&](const MpvCallError& error) {
    return Err("mpv loadfile refused " + path + ": " + mpv_error_text(error));
  };
  if (path.find('\0') != std::string::npos) return refused(MpvCallError::null());
  const char* args[] = {"loadfile", path.c_str(), nullptr};
  if (const int result = mpv_command(mpv, args); result < 0)
    return refused(MpvCallError::raw(result));
  // One deadline covers the whole load. Unrelated events only shorten the time left for the next
  // wait; they never extend it.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const std::chrono::duration<double> left = deadline - std::chrono::steady_clock::now();
    if (left.count() <= 0)
      return Err("timed out after " + duration_text(timeout) + " waiting for mpv to load " + path);
    const mpv_event* event = mpv_wait_event(mpv, left.count());
    if (event == nullptr) continue;
    if (event->event_id == MPV_EVENT_FILE_LOADED) return {};
    // The event's own error counts first, then the one inside an end-file event. An end-file
    // carrying -13 is reported as a failure to play; one without an error still fails the load,
    // with its reason number. Any other event without an error is skipped.
    int error = event->error;
    const auto* end = event->event_id == MPV_EVENT_END_FILE
                          ? static_cast<const mpv_event_end_file*>(event->data)
                          : nullptr;
    if (error == 0 && end != nullptr) error = end->error;
    if (error < 0)
      return Err("mpv failed to play " + path + ": " + mpv_error_text(MpvCallError::raw(error)));
    if (end != nullptr)
      return Err(fmt::format("playback of {} ended before its first frame ({})", path,
                             static_cast<int>(end->reason)));
  }
}

MpvWindow::~MpvWindow() {
  if (mpv != nullptr) {
    // The overlay map belongs to the main thread, so a window dropped elsewhere sends the cleanup
    // there.
    if (os::is_main_thread())
      drop_overlay(mpv);
    else
      (void)main_thread::run_on_main([m = mpv] { drop_overlay(m); });
  }
  // Empty when creation failed before the thread started; then there is nothing to stop.
  if (render) {
    auto [shared, thread] = std::move(*render);
    render.reset();
    if (!stop_render_thread(shared, thread, stop_wait)) {
      print_line(fmt::format(
          "kestarad: video render thread for screen {} did not stop within {}; leaving it behind",
          screen, duration_text(stop_wait)));
      // Setting the member to null gives up ownership: the running thread still uses the player,
      // so destroying it here would pull it away mid-frame.
      if (mpv != nullptr) leave_behind(std::exchange(mpv, nullptr));
      // Off the screen, but its view may still be drawn into.
      if (auto held = window.take()) {
        if (os::is_main_thread())
          os::backend().windows->close(*held);
        else
          (void)main_thread::run_on_main([w = *held] { os::backend().windows->close(w); });
      }
      // Leaving early skips the normal teardown of player and window below.
      return;
    }
  }
  // Reached only once the render thread has ended or never ran. mpv requires the render context to
  // be freed before its player is destroyed, and that thread is what frees it.
  if (mpv != nullptr) mpv_destroy(std::exchange(mpv, nullptr));
  window.reset();
}

Result<std::unique_ptr<VideoWindow>, RenderError> AppKitHost::create(const ScreenId& screen,
                                                                     const std::string& path,
                                                                     std::uint32_t fps_cap) {
  // Checked before the first mpv call, since the functions come from a library found at run time.
  if (!check_.usable()) return Err(RenderError::decode(video_renderer::kLibmpvUnavailable));
  const MpvArgs args = MpvArgsBuilder::build(fps_cap);
  auto built = main_thread::run_on_main([&] { return build_gl_window(screen); });
  // Two layers of failure: the outer result says whether the hop to the main thread worked, the
  // inner one whether the window could be built.
  if (!built) return Err(built.error());
  if (!*built) return Err(RenderError::decode(built->error()));
  const GlWindow& gl = built->value();

  // From here on, dropping `made` tears down whatever it holds.
  auto made = std::make_unique<MpvWindow>();
  made->window = MainThreadWindow(gl.window);
  made->overlay_host = gl.overlay_host;
  made->screen = screen;
  made->host_frame = gl.host_frame;
  made->scale = gl.scale;
  made->stop_wait = waits_.stop;

  // On failure `made` holds a window but no player and no thread, and its destructor skips the
  // missing parts.
  auto player = create_player(args);
  if (!player)
    return Err(RenderError::decode("mpv initialization failed: " + mpv_error_text(player.error())));
  made->mpv = *player;

  RenderShared shared;
  // The window keeps its own share of the marker so that set_paused can stamp a resume that the
  // render thread later picks up.
  made->resume_marker = shared.resume_marker;
  std::promise<GlInit> gl_init;
  auto gl_result = gl_init.get_future();
  // Taken before the spawn, so the time the thread needs to start counts against the GL-init wait.
  const auto started = std::chrono::steady_clock::now();
  try {
    // If the spawn throws, `render` stays empty and the destructor does not wait for a thread that
    // never existed.
    made->render.emplace(
        shared, start_render_thread(std::move(gl_init), made->mpv, shared, gl.gl_view, gl.size));
  } catch (const std::system_error& failure) {
    return Err(RenderError::decode(std::string("could not spawn render thread: ") +
                                   failure.code().message()));
  }
  // Starts as the failure text and is replaced only by an actual answer: empty for success, or the
  // thread's own error. A timeout and a thread that ended without answering both keep this text.
  std::optional<std::string> failed =
      "render thread did not finish GL init in time (dead or stalled); stopped";
  if (gl_result.wait_until(started + waits_.gl_init) == std::future_status::ready) {
    try {
      failed = gl_result.get();
    } catch (const std::future_error&) {  // the thread ended without a word
    }
  }
  if (failed) return Err(RenderError::decode(*failed));

  // The render thread leaves mpv's event queue alone until `loaded` is set below. Setting it
  // earlier would let that thread swallow the file-loaded event this call waits for, and mpv
  // allows only one thread at a time to wait on a handle.
  if (auto loaded = load_file(made->mpv, path, waits_.load); !loaded)
    return Err(RenderError::decode(loaded.error()));
  *shared.loaded = true;
  return std::unique_ptr<VideoWindow>(std::move(made));
}

void AppKitHost::show(VideoWindow& window) {
  if (auto shown = order_front(mpv_window(window).window); !shown)
    print_line("kestarad: showing video wallpaper failed: " + to_string(shown.error()));
}

void AppKitHost::set_paused(VideoWindow& window, bool paused) {
  MpvWindow& w = mpv_window(window);
  // Stamped before mpv is told to play, so the first new frame cannot arrive ahead of the mark and
  // the measured time includes the property call.
  if (!paused) w.resume_marker->mark(std::chrono::steady_clock::now());
  if (w.mpv == nullptr) return;
  // mpv's flag format reads an int through the pointer, so a bool's address would not do.
  int flag = paused ? 1 : 0;
  if (const int result = mpv_set_property(w.mpv, "pause", MPV_FORMAT_FLAG, &flag); result < 0)
    print_line("kestarad: pausing video wallpaper failed: " +
               mpv_error_text(MpvCallError::raw(result)));
}

void AppKitHost::set_fps_cap(VideoWindow& window, std::uint32_t fps) {
  MpvWindow& w = mpv_window(window);
  if (w.mpv == nullptr) return;
  // Setting "vf" replaces the whole filter list, so the new cap takes the old one's place rather
  // than adding to it.
  if (const int result = set_text(w.mpv, "vf", mpv_fps_filter(fps)); result < 0)
    print_line(fmt::format("kestarad: re-capping video wallpaper to {} fps failed: {}", fps,
                           mpv_error_text(MpvCallError::raw(result))));
}

void AppKitHost::set_gravity(VideoWindow& window, FitMode fit) {
  MpvWindow& w = mpv_window(window);
  if (w.mpv == nullptr) return;
  // Each mode sets all three properties, so nothing is left over from the previous one: going from
  // Center to Fill must also turn "video-unscaled" off again.
  switch (fit) {
    case FitMode::Fill:
      return set_rows(w.mpv, {{"panscan", "1.0"}, {"keepaspect", "yes"}, {"video-unscaled", "no"}},
                      "fit");
    case FitMode::Fit:
      return set_rows(w.mpv, {{"panscan", "0.0"}, {"keepaspect", "yes"}, {"video-unscaled", "no"}},
                      "fit");
    case FitMode::Stretch:
      return set_rows(w.mpv, {{"panscan", "0.0"}, {"keepaspect", "no"}, {"video-unscaled", "no"}},
                      "fit");
    case FitMode::Center:
      return set_rows(w.mpv, {{"panscan", "0.0"}, {"keepaspect", "yes"}, {"video-unscaled", "yes"}},
                      "fit");
  }
}

void AppKitHost::set_audio(VideoWindow& window, bool on) {
  MpvWindow& w = mpv_window(window);
  if (w.mpv == nullptr) return;
  // The rows are applied in order. Switching on unmutes last, after output and track are set;
  // switching off mutes first, before the track and output are taken away.
  if (on)
    set_rows(w.mpv, {{"ao", ""}, {"aid", "auto"}, {"mute", "no"}}, "audio");
  else
    set_rows(w.mpv, {{"mute", "yes"}, {"aid", "no"}, {"ao", "null"}}, "audio");
}

void AppKitHost::set_speed(VideoWindow& window, double rate) {
  MpvWindow& w = mpv_window(window);
  if (w.mpv == nullptr) return;
  if (const int result = mpv_set_property(w.mpv, "speed", MPV_FORMAT_DOUBLE, &rate); result < 0)
    print_line(fmt::format("kestarad: setting video wallpaper speed to {}x failed: {}",
                           shortest(rate), mpv_error_text(MpvCallError::raw(result))));
}

void AppKitHost::set_overlay(VideoWindow& window, const std::optional<OverlayFrame>& overlay) {
  MpvWindow& w = mpv_window(window);
  // A window without a player or overlay host ignores the request silently.
  if (w.mpv == nullptr || !w.overlay_host) return;
  // The lambda takes copies of what it needs from the window, so the main thread never reads the
  // window itself.
  auto drawn = main_thread::run_on_main(
      [mpv = w.mpv, host = w.overlay_host->frame, scale = w.scale, screen = w.screen, overlay] {
        const auto screens = os::backend().screens->screens();
        std::optional<ScreenId> main_screen;
        // The first screen listed counts as the main one; with no screens the value stays empty.
        if (!screens.empty()) main_screen = workspace::screen_id_of(screens.front(), 0);
        MpvOverlay& o = mpv_overlays()[mpv];
        o.attachment.apply(host, overlay_layer::screen_insets(screen), overlay, screen, main_screen,
                           overlay_layer::Clock::now());
        // Draws at once, so a change shows without waiting for a repaint; this call also starts or
        // stops the repainting.
        draw_overlay(mpv, scale);
      });
  // Covers only a failed hop to the main thread; a refused draw prints its own message.
  if (!drawn)
    print_line("kestarad: setting video wallpaper overlay failed: " + drawn.error().message);
}

std::vector<ScreenId> AppKitHost::screens() {
  auto ids = workspace::screen_ids();
  // A failed query looks the same to the caller as having no screens.
  if (!ids) return {};
  return std::move(*ids);
}

}  // namespace video_window
