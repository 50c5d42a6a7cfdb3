/*
 * Keeps the recorded rate, sound, fit and recent items in step with the video side and writes them
 * to disk. Applying an item brings back the rate and sound remembered for its file; a speed or
 * sound request goes the other way and stores the new value under the current item's path. While
 * screen sharing is active such requests are recorded but not passed to the video.
 */
#include "engine/session/recording.h"

#include <fmt/format.h>

#include <algorithm>

#include "common/fs/paths.h"
#include "common/text/utf8.h"

namespace session {
namespace {

template <class T>
T remembered(const std::map<std::string, T>& by_path, const std::string& path, T fallback) {
  if (!text::is_utf8(path)) return fallback;
  const auto it = by_path.find(path);
  return it == by_path.end() ? fallback : it->second;
}

// Stores `value` under the current item's path (when it is valid UTF-8) and saves; without a
// current item nothing is stored or saved.
template <class T>
void store_for_current(SessionState& state, std::map<std::string, T>& by_path, T value) {
  if (!state.current) return;
  if (text::is_utf8(state.current->path)) by_path.insert_or_assign(state.current->path, value);
  save_wallpaper_state(state);
}

}  // namespace

double remembered_speed(const SessionState& state, const std::string& path) {
  return remembered(state.speeds, path, 1.0);
}

bool remembered_audio(const SessionState& state, const std::string& path) {
  return remembered(state.audio_by_path, path, false);
}

void remember_in_history(std::vector<WallpaperItem>& history, const WallpaperItem& item) {
  // Removing first makes a repeated item move to the end. With 20 entries a repeat gives 19 + 1
  // and drops nothing, while a new path gives 21 and drops the oldest.
  std::erase_if(history,
                [&](const WallpaperItem& h) { return paths::same_path(h.path, item.path); });
  history.push_back(item);
  if (history.size() > kHistoryLimit) history.erase(history.begin());
}

// The caller sets `state.current` beforehand, because the save at the end writes it along with the
// screens.
void commit_applied(SessionState& state, const WallpaperItem& item,
                    const std::vector<ScreenId>& screens) {
  const auto targets = screens.empty() ? connected_screens(*state.workspace) : screens;
  for (const auto& screen : targets) {
    state.per_screen.insert_or_assign(screen, item);
    if (const auto engine = state.engines.find(screen); engine != state.engines.end())
      engine->second.follow(item.path);
  }
  remember_in_history(state.history, item);
  // A file without an entry gets 1.0, so going from a file remembered at 1.5 to a new one resets
  // the rate instead of carrying it over.
  const double rate = remembered_speed(state, item.path);
  if (rate != state.speed) state.video.set_speed(rate);
  state.speed = rate;
  const bool audio = remembered_audio(state, item.path);
  state.video.audio_on = audio;
  state.video.route_audio();
  state.audio = audio;
  save_wallpaper_state(state);
}

void save_wallpaper_state(SessionState& state) {
  if (!state.data_dir) return;
  const WallpaperState saved{state.current, state.per_screen, state.speeds, state.audio_by_path,
                             state.gravities};
  if (auto written = saved.save(*state.data_dir); !written)
    state.log(fmt::format("kestarad: saving wallpaper state to {} failed: {}", *state.data_dir,
                          written.error().message()));
}

Result<double> set_speed(SessionState& state, double rate) {
  // Exact comparison works because all six rates are exact in binary. A rate of 0.8 is refused,
  // not rounded, and NaN equals none of them.
  if (std::find(std::begin(kAllowedSpeeds), std::end(kAllowedSpeeds), rate) ==
      std::end(kAllowedSpeeds))
    return Err(fmt::format("speed must be one of [0.5, 0.75, 1.0, 1.25, 1.5, 2.0], got {}", rate));
  state.speed = rate;
  store_for_current(state, state.speeds, rate);
  if (!state.screen_share_active) state.video.set_speed(rate);
  return rate;
}

void set_audio(SessionState& state, bool on) {
  state.audio = on;
  store_for_current(state, state.audio_by_path, on);
  if (!state.screen_share_active) {
    state.video.audio_on = on;
    state.video.route_audio();
  }
}

void set_gravity(SessionState& state, const ScreenId& screen, FitMode fit) {
  state.gravities.insert_or_assign(screen, fit);
  save_wallpaper_state(state);
  state.video.set_screen_gravity(screen, fit);
  state.log(fmt::format("kestarad: screen {} fit set to {}", screen, display_name(fit)));
}

}  // namespace session
