/*
 * Changes the state of playback pipelines and of the windows that show them, looked up by key and
 * by id in two maps. Windows with the same key share a pipeline, so pause, speed and mute reach
 * all of them, while fit and overlay belong to one window. A pause, or a resume that takes effect,
 * raises the pipeline's epoch, and the outcome hands it to the caller. The maps are used without a
 * lock, which is why the jobs must run on the main thread.
 */
#include "engine/video/native/avplayer_controls.h"

#include <fmt/format.h>

#include <cmath>

#include "engine/stills/native/desktop_picture.h"
#include "engine/stills/native/workspace.h"
#include "os/api/backend.h"

namespace avplayer {
namespace {

Pipeline* find_pipeline(const std::string& key) {
  auto& pool = pipeline_pool();
  const auto found = pool.find(key);
  return found == pool.end() ? nullptr : &found->second;
}

PlayerWindowState* find_window(std::uint64_t id) {
  auto& windows = player_windows();
  const auto found = windows.find(id);
  return found == windows.end() ? nullptr : &found->second;
}

double positive_or_zero(double value) { return std::isfinite(value) && value > 0 ? value : 0; }

// The video keeps its aspect in Center too: its frame is what makes it centred.
os::Fit video_gravity(FitMode fit) {
  return fit == FitMode::Center ? os::Fit::Fit : contents_gravity(fit);
}

}  // namespace

os::Playback& playback() { return *os::backend().playback; }

std::string number(double value) { return fmt::format("{}", value); }

PauseOutcome pause_resume_job(const std::string& key, bool paused) {
  Pipeline* pipeline = find_pipeline(key);
  if (pipeline == nullptr) return {};
  if (paused) {
    ++pipeline->epoch;
    // Without this reset the next resume would answer AlreadyResuming and never start the player.
    pipeline->resumed.reset();
    playback().pause(pipeline->player);
    return {PauseOutcome::Kind::Paused, pipeline->epoch, false, pipeline->player};
  }
  // A set `released` means a plain play is not enough and the player must be rebuilt. Taking the
  // value out also marks the pipeline as no longer released, which attach_job and
  // wait_looper_ready go by.
  if (auto released = std::exchange(pipeline->released, std::nullopt)) {
    const std::uint64_t epoch = ++pipeline->epoch;
    const os::RebuildTimes times = playback().rebuild(pipeline->player);
    pipeline->rebuild_item_ms = times.item_ms;
    pipeline->rebuild_looper_ms = times.looper_ms;
    pipeline->rebuild_item_reused = times.item_reused ? 1.0 : 0.0;
    pipeline->looper = true;
    pipeline->last_release = released;
    pipeline->resumed = epoch;
    // Every window shows the player again; it counts as ready once a new picture arrives.
    for (PlayerWindowState* window : windows_of(key))
      window->bound_at = playback().frames_shown(window->sink);
    return {PauseOutcome::Kind::Resumed, epoch, true, pipeline->player};
  }
  // When two windows of one file are resumed in turn, the second call ends here, so the epoch
  // given to the first stays current.
  if (pipeline->resumed) return {PauseOutcome::Kind::AlreadyResuming, 0, false};
  const std::uint64_t epoch = ++pipeline->epoch;
  playback().play(pipeline->player, static_cast<float>(pipeline->rate));
  pipeline->resumed = epoch;
  return {PauseOutcome::Kind::Resumed, epoch, false, pipeline->player};
}

bool speed_job(const std::string& key, double speed) {
  Pipeline* pipeline = find_pipeline(key);
  if (pipeline == nullptr) return false;
  // Stored before the player is asked, so that a later resume through play uses it even if nothing
  // changes now.
  pipeline->rate = speed;
  if (playback().time_control(pipeline->player) == 2) {
    const double in_force = playback().set_rate(pipeline->player, static_cast<float>(speed));
    print_line(fmt::format("kestarad: playback speed {}x (player rate {})", number(speed),
                           number(in_force)));
  } else {
    print_line(fmt::format("kestarad: playback speed {}x (applies on next resume)", number(speed)));
  }
  return true;
}

bool audio_job(const std::string& key, std::uint64_t id, bool on) {
  PlayerWindowState* window = find_window(id);
  if (window == nullptr) return false;
  // The flag and the pipeline's count must agree, so the old value is kept and put back when there
  // is no pipeline to count in.
  const bool old = std::exchange(window->audible, on);
  Pipeline* pipeline = find_pipeline(key);
  if (pipeline == nullptr) {
    window->audible = old;
    return false;
  }
  // Only a real change moves the count: with 1 audible window, switching on a second gives 1 + 1 -
  // 0 = 2, and switching it on again gives 2 + 1 - 1 = 2. The sum is signed so that it can be
  // clamped at 0 instead of wrapping.
  const auto signed_count =
      static_cast<std::int64_t>(pipeline->audible_windows) + (on ? 1 : 0) - (old ? 1 : 0);
  const auto count = static_cast<std::uint64_t>(std::max<std::int64_t>(signed_count, 0));
  pipeline->audible_windows = count;
  playback().set_muted(pipeline->player, count == 0);
  if (count > 0) playback().set_volume(pipeline->player, 1.0);
  print_line(fmt::format("kestarad: wallpaper sound {} (pipeline {}, {} audible window{})",
                         count > 0 ? "on" : "off", pipeline->label, count, count == 1 ? "" : "s"));
  return true;
}

bool gravity_job(const std::string& key, std::uint64_t id, FitMode fit) {
  // A missing pipeline is no failure here: the size keeps its default and the new fit is still
  // recorded in the window.
  os::VideoSize size;
  if (Pipeline* pipeline = find_pipeline(key))
    size = playback().presentation_size(pipeline->player).value_or(os::VideoSize{});
  PlayerWindowState* window = find_window(id);
  if (window == nullptr) return false;
  window->fit = fit;
  apply_gravity(*window, fit, size);
  return true;
}

// Paints the window's overlay and hands it to its sink; while the overlay's sweep runs, again
// about once a second.
void draw_overlay(std::uint64_t id) {
  PlayerWindowState* window = find_window(id);
  if (window == nullptr) return;
  auto image = std::make_shared<os::OverlayImage>(
      overlay_layer::paint(window->overlay, window->scale, overlay_layer::Clock::now()));
  // Read before `image` is moved away in the next statement.
  const bool empty = image->picture.pixels.empty();
  playback().set_overlay(window->sink, empty ? nullptr : std::move(image));
  if (!empty && window->overlay.animating())
    overlay_layer::keep_repainting(window, [id] { draw_overlay(id); });
  else
    overlay_layer::stop_repainting(window);
}

bool overlay_job(std::uint64_t id, const std::optional<OverlayFrame>& overlay) {
  PlayerWindowState* window = find_window(id);
  if (window == nullptr) return false;
  const auto screens = os::backend().screens->screens();
  std::optional<ScreenId> main_screen;
  // The first screen of the list counts as the main one; position 0 gives it the same id as the
  // screen readers do.
  if (!screens.empty()) main_screen = workspace::screen_id_of(screens.front(), 0);
  window->overlay.apply(window->bounds, overlay_layer::screen_insets(window->screen), overlay,
                        window->screen, main_screen, overlay_layer::Clock::now());
  draw_overlay(id);
  return true;
}

os::Rect player_layer_frame(FitMode fit, const os::Rect& bounds, os::VideoSize size, double scale) {
  if (fit != FitMode::Center) return bounds;
  const double s = std::isfinite(scale) && scale > 0 ? scale : 1;
  const double pw = positive_or_zero(size.width);
  const double ph = positive_or_zero(size.height);
  const double fw = positive_or_zero(bounds.width * s);
  const double fh = positive_or_zero(bounds.height * s);
  // With an unknown video size the video gets the whole window instead of an empty frame.
  if (pw == 0 || ph == 0 || fw == 0 || fh == 0) return {0, 0, fw / s, fh / s};
  // Worked in pixels, then turned back into points. A 1920x1080 video in 800x600 points at scale 2
  // has 1600x1200 pixels to fill: x is (1600 - 1920) / 2 / 2 = -80, y is 30 and the size 960x540.
  return {(fw - pw) / 2 / s, (fh - ph) / 2 / s, pw / s, ph / s};
}

os::Fit contents_gravity(FitMode fit) { return workspace::desktop_image_options(fit); }

void apply_gravity(PlayerWindowState& window, FitMode fit, os::VideoSize size) {
  const os::Rect frame = player_layer_frame(fit, window.bounds, size, window.scale);
  const double s = window.scale;
  // The sink's layout is in pixels, while the frame is in points.
  playback().set_layout(window.sink, {frame.x * s, frame.y * s, frame.width * s, frame.height * s},
                        video_gravity(fit));
  if (window.freeze) playback().set_freeze(window.sink, window.freeze, contents_gravity(fit));
}

}  // namespace avplayer
