#pragma once
// The libmpv video host: per screen a desktop window whose content is an OpenGL view, one mpv
// player with the engine's option list and one render thread drawing mpv's frames into the view.
// libmpv is reached only through the run-time loader.

#include <mpv/client.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "common/result.h"
#include "engine/video/libmpv_check.h"
#include "engine/video/native/render_thread.h"
#include "engine/video/native/video_window.h"
#include "engine/video_host.h"
#include "os/api/layers.h"

namespace video_window {

// The host's waits; tests shorten them.
struct MpvWaits {
  std::chrono::milliseconds gl_init{5000};  // for the render thread's first result
  std::chrono::milliseconds load{10000};    // for the file to load
  std::chrono::milliseconds stop{5000};     // for the render thread to end
};

// One libmpv window. Dropping it tears it down: the render thread ends first (it frees its render
// context), then the player, then the window. A render thread that does not end within the stop
// wait is left behind with what it may still touch: the player, and the window, which is closed
// but never released.
class MpvWindow final : public VideoWindow {
 public:
  ~MpvWindow() override;

  std::optional<std::pair<RenderShared, RenderThread>> render;
  mpv_handle* mpv = nullptr;  // owned
  MainThreadWindow window;
  std::optional<os::Layer> overlay_host;
  ScreenId screen;
  std::shared_ptr<ResumeMarker> resume_marker;
  os::Rect host_frame;
  double scale = 1;
  std::chrono::milliseconds stop_wait{5000};
};

// What `build_gl_window` makes on the main thread.
struct GlWindow {
  os::WindowId window = 0;
  os::ViewId gl_view = 0;
  os::Layer overlay_host;
  PixelSize size;
  os::Rect host_frame;
  double scale = 1;
};

// Main thread: the desktop window of `screen` with an OpenGL view filling it.
Result<GlWindow> build_gl_window(const ScreenId& screen);

// Points times scale, truncated toward zero and saturated to 32 bits; not-a-number gives 0.
std::int32_t to_pixels(double points, double scale);

// Loads `path` into `mpv` and waits at most `timeout` for it to load; the error text otherwise.
Result<void> load_file(mpv_handle* mpv, const std::string& path, std::chrono::milliseconds timeout);

// A wait as its debug text: "10s" for whole seconds, else "200ms".
std::string duration_text(std::chrono::milliseconds wait);

class AppKitHost final : public VideoHost {
 public:
  explicit AppKitHost(video_renderer::LibmpvCheck& check = video_renderer::libmpv_check(),
                      MpvWaits waits = {})
      : check_(check), waits_(waits) {}

  Result<std::unique_ptr<VideoWindow>, RenderError> create(const ScreenId& screen,
                                                           const std::string& path,
                                                           std::uint32_t fps_cap) override;
  void show(VideoWindow& window) override;
  void set_paused(VideoWindow& window, bool paused) override;
  void set_speed(VideoWindow& window, double rate) override;
  void set_gravity(VideoWindow& window, FitMode fit) override;
  void set_overlay(VideoWindow& window, const std::optional<OverlayFrame>& overlay) override;
  void set_audio(VideoWindow& window, bool on) override;
  void set_fps_cap(VideoWindow& window, std::uint32_t fps) override;
  std::vector<ScreenId> screens() override;

 private:
  video_renderer::LibmpvCheck& check_;
  MpvWaits waits_;
};

}  // namespace video_window
