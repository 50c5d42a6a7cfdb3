/*
 * Shows stills and videos on the screens, keeping at most one video window per screen in a map
 * together with the host that made it. A still closes the video windows on its screens before the
 * still renderer takes over; a video builds its new windows first, swaps them in and stops the
 * stills afterwards. Speed, fit and overlay are remembered as well as sent to open windows, so
 * later windows start with them. Applying a video does not route the sound: new windows are told
 * about it at the next route_audio.
 */
#include "engine/session/video_renderer.h"

#include <fmt/format.h>

#include <utility>

#include "common/fs/paths.h"
#include "engine/core/render_rules.h"

namespace session {

VideoRenderer::VideoRenderer(Renderers renderers, EngineChoice engine, std::uint32_t fps_cap,
                             store::LineSink log)
    : fps_cap(fps_cap), engine(engine), renderers_(std::move(renderers)), log_(std::move(log)) {}

Result<void, RenderError> VideoRenderer::apply(const ApplyRequest& request, Workspace& workspace,
                                               bool paused) {
  // Whatever is not an image takes the video path, where validate has the first say.
  if (request.item.kind == MediaKind::Image) return apply_still(request);
  return apply_video(request, workspace, paused);
}

Result<void, RenderError> VideoRenderer::apply_still(const ApplyRequest& request) {
  // The video windows close before the still is tried, so a failed still does not bring them back.
  close_screens(request.screens);
  if (auto shown = renderers_.stills->apply(request); !shown) return shown;
  sync_standalone_overlays();
  return {};
}

Result<VideoRenderer::Window, RenderError> VideoRenderer::make_window(const ScreenId& screen,
                                                                      const std::string& path) {
  VideoHost& primary = *renderers_.primary_video;
  VideoHost& fallback = *renderers_.fallback_video;
  // Ties a new window to its host, because later calls on the window must go to the host that
  // created it. audio_sent starts false, so the first route_audio speaks to the window only if it
  // should sound.
  const auto made =
      [&](VideoHost& host,
          Result<std::unique_ptr<VideoWindow>, RenderError> window) -> Result<Window, RenderError> {
    if (!window) return Err(std::move(window.error()));
    return Window{&host, std::move(*window), path, false};
  };
  // A fixed engine gets one attempt and its own error is passed on; only Auto goes on to try the
  // second host.
  switch (engine) {
    case EngineChoice::PrimaryOnly:
      return made(primary, primary.create(screen, path, fps_cap));
    case EngineChoice::FallbackOnly:
      return made(fallback, fallback.create(screen, path, fps_cap));
    case EngineChoice::Auto:
      break;
  }
  auto first = primary.create(screen, path, fps_cap);
  if (first) {
    log_(fmt::format("kestarad: video engine {} for {}", kPrimaryLabel, path));
    return made(primary, std::move(first));
  }
  // Kept as text because it is needed twice: in the log now and, if the second host fails too, in
  // an error of the form "avplayer: first; mpv: second".
  const std::string first_error = to_string(first.error());
  log_(fmt::format("kestarad: {} could not load {} ({}); falling back to {}", kPrimaryLabel, path,
                   first_error, kFallbackLabel));
  auto second = fallback.create(screen, path, fps_cap);
  if (second) return made(fallback, std::move(second));
  return Err(RenderError::decode(fmt::format("{}: {}; {}: {}", kPrimaryLabel, first_error,
                                             kFallbackLabel, to_string(second.error()))));
}

Result<void, RenderError> VideoRenderer::apply_video(const ApplyRequest& request,
                                                     Workspace& workspace, bool paused) {
  // The path, the connected screens and the selection are checked before a window is made, so a
  // refusal here leaves the screens as they were.
  auto path = video_renderer::validate(request.item);
  if (!path) return Err(std::move(path.error()));
  const auto connected = connected_screens(workspace);
  if (connected.empty())
    return Err(RenderError::decode("no screens available for video wallpaper (headless machine?)"));
  auto selected = static_renderer::select_screens(request.screens, connected);
  if (!selected) return Err(std::move(selected.error()));

  for (const auto& screen : *selected) {
    auto made = make_window(screen, *path);
    // The map is untouched until the swap below, so a failure never leaves an entry without a host
    // or window. Screens handled earlier in the loop keep their new video, and video_path_ still
    // names the previous one.
    if (!made) return Err(std::move(made.error()));
    Window& fresh = *made;
    VideoHost& host = *fresh.host;
    VideoWindow& window = *fresh.window;
    // Speed, fit and overlay are set before show, so the window does not appear with the wrong
    // ones first.
    host.set_speed(window, speed_);
    const auto fit = gravities_.find(screen);
    host.set_gravity(window, fit == gravities_.end() ? FitMode::Fill : fit->second);
    if (window_overlay_) host.set_overlay(window, window_overlay_);
    host.show(window);
    // New windows play; one made during a pause must not.
    if (paused) host.set_paused(window, true);
    // The old window closes only now, after the new one is in place.
    Window old = std::exchange(windows_[screen], std::move(fresh));
  }
  if (window_overlay_)
    for (auto& [screen, w] : windows_) w.host->set_overlay(*w.window, window_overlay_);
  // Decides who may sound. If screen A plays a.mp4 and b.mp4 is then applied to B alone, the next
  // route_audio silences A and, with audio on, gives the sound to B.
  video_path_ = *path;
  // The stills stop only after the videos are shown, so the desktop is not bare in between.
  if (request.screens.empty())
    renderers_.still_windows->stop_all();
  else
    renderers_.still_windows->stop_screens(request.screens);
  sync_standalone_overlays();
  return {};
}

void VideoRenderer::close_screens(const std::vector<ScreenId>& screens) {
  if (screens.empty()) {
    windows_.clear();
  } else {
    for (const auto& screen : screens) windows_.erase(screen);
  }
  // If the closed window had the sound, another window playing the same video can take it over.
  // The standalone overlays are not synced here; a caller outside apply has to do that.
  route_audio();
}

void VideoRenderer::route_audio() {
  std::optional<ScreenId> audible;
  if (video_path_ && audio_on) {
    for (const auto& [screen, w] : windows_) {
      if (paths::same_path(w.path, *video_path_)) {
        audible = screen;
        break;
      }
    }
  }
  for (auto& [screen, w] : windows_) {
    // An empty optional equals no screen, so with audio off or no video applied every window is
    // wanted silent.
    const bool wanted = audible == screen;
    if (wanted == w.audio_sent) continue;
    w.host->set_audio(*w.window, wanted);
    w.audio_sent = wanted;
  }
}

// The pause is not remembered here; windows made later depend on the flag given to apply.
void VideoRenderer::set_paused(bool paused) {
  for (auto& [screen, w] : windows_) w.host->set_paused(*w.window, paused);
}

void VideoRenderer::set_speed(double rate) {
  speed_ = rate;
  for (auto& [screen, w] : windows_) w.host->set_speed(*w.window, rate);
}

void VideoRenderer::set_fps_cap(std::uint32_t fps) {
  fps_cap = fps;
  // The host pointer tells the engines apart, as a window does not record which kind it is.
  for (auto& [screen, w] : windows_)
    if (w.host == renderers_.fallback_video.get()) w.host->set_fps_cap(*w.window, fps);
}

void VideoRenderer::set_screen_gravity(const ScreenId& screen, FitMode fit) {
  gravities_.insert_or_assign(screen, fit);
  if (const auto it = windows_.find(screen); it != windows_.end())
    it->second.host->set_gravity(*it->second.window, fit);
  // Told even when a video covers the screen, so a later still there has the right fit.
  renderers_.stills->set_gravity(screen, fit);
}

void VideoRenderer::set_overlay(const std::optional<OverlayFrame>& overlay) {
  standalone_overlay_ = overlay;
  window_overlay_ = overlay;
  for (auto& [screen, w] : windows_) w.host->set_overlay(*w.window, overlay);
  sync_standalone_overlays();
}

void VideoRenderer::sync_standalone_overlays() {
  renderers_.overlay_pool->sync(standalone_overlay_, video_screens());
}

std::vector<ScreenId> VideoRenderer::video_screens() const {
  std::vector<ScreenId> ids;
  for (const auto& [screen, w] : windows_) ids.push_back(screen);
  return ids;
}

ScreenLayout current_screen_layout(Workspace& workspace) {
  if (auto layout = workspace.screen_layout()) return std::move(*layout);
  ScreenLayout fallback;
  for (auto& id : connected_screens(workspace)) fallback.emplace_back(std::move(id), "");
  return fallback;
}

std::vector<ScreenId> connected_screens(Workspace& workspace) {
  auto ids = workspace.screen_ids();
  // A read failure looks like having no screens, so apply_video reports both with the same error.
  if (!ids) return {};
  return std::move(*ids);
}

}  // namespace session
