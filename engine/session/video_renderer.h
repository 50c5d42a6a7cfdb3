#pragma once
// The renderer set, `VideoRenderer`: the video window of each screen together with the host that
// made it, what each window plays and sounds, the fit per screen, the rate and frame-rate cap for
// new windows, the overlays, the still renderer and the standalone overlay windows. Every apply,
// sound, speed, fit and overlay change goes through it. It lives in `SessionState` and is used
// only inside locked sections; each host call blocks on its main-thread job.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "engine/core/media.h"
#include "engine/core/overlay.h"
#include "engine/core/renderer.h"
#include "engine/core/store.h"
#include "engine/engine_choice.h"
#include "engine/stills.h"
#include "engine/video_host.h"

namespace session {

// What the process start hands the session to show wallpapers with. Each is shared because the
// process start (or a test) keeps its own handle; none may be null.
struct Renderers {
  std::shared_ptr<VideoHost> primary_video;   // the primary player
  std::shared_ptr<VideoHost> fallback_video;  // the libmpv player
  std::shared_ptr<renderer::WallpaperRenderer> stills;
  std::shared_ptr<StaticWindowPool> still_windows;
  std::shared_ptr<OverlayWindowPool> overlay_pool;
};

// The words of the two engines in messages.
inline constexpr std::string_view kPrimaryLabel = "avplayer";
inline constexpr std::string_view kFallbackLabel = "mpv";

class VideoRenderer {
 public:
  VideoRenderer() = default;  // no hosts: only for a state that is filled in later
  VideoRenderer(Renderers renderers, EngineChoice engine, std::uint32_t fps_cap,
                store::LineSink log);

  // Puts the request's item on its screens: a still through the still renderer (closing the video
  // windows there first), a video through the hosts by `engine`. While `paused`, every new video
  // window is paused right after it is shown. See the failure texts in render_rules.h.
  Result<void, RenderError> apply(const ApplyRequest& request, Workspace& workspace, bool paused);

  // Closes the video windows of those screens (every one for an empty list), then routes the
  // sound again.
  void close_screens(const std::vector<ScreenId>& screens);
  // Sound to at most one window: the smallest screen id (bytes) whose window plays `video_path`,
  // while `audio_on`; a window is told only when its state changes.
  void route_audio();
  // `set_paused` on every video window.
  void set_paused(bool paused);
  // The rate for new windows and `set_speed` on every window.
  void set_speed(double rate);
  void reset_speed() { set_speed(1.0); }
  // The frame-rate cap for new libmpv windows and every libmpv window now; the primary player's
  // windows have no cap.
  void set_fps_cap(std::uint32_t fps);
  // The fit for new windows on the screen, its window if it has one, and the still renderer.
  void set_screen_gravity(const ScreenId& screen, FitMode fit);
  // The overlay of every video window and of the standalone overlay windows.
  void set_overlay(const std::optional<OverlayFrame>& overlay);
  // The standalone overlay windows brought in line with the screens that have a video window.
  void sync_standalone_overlays();

  // The screens that have a video window, in ascending byte order.
  std::vector<ScreenId> video_screens() const;
  StaticWindowPool& still_windows() { return *renderers_.still_windows; }

  double speed() const { return speed_; }
  std::uint32_t fps_cap = 30;
  bool audio_on = false;
  EngineChoice engine = EngineChoice::Auto;

 private:
  struct Window {
    VideoHost* host = nullptr;  // the host that made it
    std::unique_ptr<VideoWindow> window;
    std::string path;
    bool audio_sent = false;
  };

  Result<Window, RenderError> make_window(const ScreenId& screen, const std::string& path);
  Result<void, RenderError> apply_still(const ApplyRequest& request);
  Result<void, RenderError> apply_video(const ApplyRequest& request, Workspace& workspace,
                                        bool paused);

  Renderers renderers_;
  store::LineSink log_;
  std::map<ScreenId, Window> windows_;  // ordered by id: the byte order every rule wants
  std::map<ScreenId, FitMode> gravities_;
  std::optional<std::string> video_path_;  // the video last applied with success
  std::optional<OverlayFrame> window_overlay_;
  std::optional<OverlayFrame> standalone_overlay_;
  double speed_ = 1.0;
};

// The screens with their descriptor texts; when those cannot be read, the connected ids with
// empty texts, and none when the ids cannot be read either.
ScreenLayout current_screen_layout(Workspace& workspace);

// The connected screens, none when they cannot be read.
std::vector<ScreenId> connected_screens(Workspace& workspace);

}  // namespace session
