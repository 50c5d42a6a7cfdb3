/*
 * Copies the saved wallpaper record into `SessionState`, fills the other stores from the data
 * directory and brings a saved timer back. `read_wallpaper_state` supplies the record that
 * `load_stores` takes, so the caller can report on it in between. `revive_timer` has to follow
 * `load_stores`, which replaces the `scenes` object that a revived timer signals.
 */
#include "engine/session/store_loading.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "common/fs/paths.h"
#include "engine/core/favorites.h"
#include "engine/core/lock_screen.h"
#include "engine/core/rotation_spec.h"
#include "engine/core/scene.h"
#include "engine/core/scene_rules.h"
#include "engine/core/smart.h"
#include "engine/session/rotation.h"

namespace session {
namespace {

// Loads one store with `load`, reporting a quarantine with `opening`.
template <class T, class Load>
T load_reported(const std::string& dir, Load load, std::string_view opening,
                const store::LineSink& log) {
  auto loaded = load(dir);
  // The report is logged before the record is moved out; a load without a report logs nothing.
  if (loaded.report) log(store::report_line(opening, *loaded.report));
  return std::move(loaded.record);
}

}  // namespace

store::Loaded<WallpaperState> read_wallpaper_state(const std::optional<std::string>& data_dir) {
  // The empty result carries no report, so `report_wallpaper_state` stays silent and `load_stores`
  // gets a default record.
  if (!data_dir) return {};
  return WallpaperState::load(*data_dir);
}

void report_wallpaper_state(const store::Loaded<WallpaperState>& loaded,
                            const store::LineSink& log) {
  if (loaded.report)
    log(store::report_line("kestarad: wallpaper state was corrupt, starting clean (backup: ",
                           *loaded.report));
}

bool make_active_playlists_disjoint(SmartStore& store) {
  std::vector<const SmartPlaylist*> accepted;
  bool switched_off = false;
  for (SmartPlaylist& playlist : store.playlists) {
    if (!playlist.active) continue;
    // Compares only with playlists that stay active, so one already switched off blocks nobody. If
    // A rivals B and B rivals C, but A does not rival C, then B goes off and C stays on.
    const bool rivalled = std::any_of(accepted.begin(), accepted.end(),
                                      [&](const auto* other) { return playlist.rivals(*other); });
    if (rivalled) {
      playlist.active = false;
      switched_off = true;
    } else {
      // The pointer stays valid because the loop changes flags only and never adds or removes
      // playlists.
      accepted.push_back(&playlist);
    }
  }
  return switched_off;
}

void load_stores(SessionState& state, const WallpaperState& saved) {
  // What each screen showed stays known even for a screen that is not connected now: the initial
  // apply overwrites what it shows anew, and a screen plugged in later gets its own item back.
  state.current = saved.current;
  state.per_screen = saved.per_screen;
  state.speeds = saved.speeds;
  state.audio_by_path = saved.audio;
  state.gravities = saved.gravities;
  // The video side needs the fits too, and gets them here, before the start applies the first
  // wallpaper.
  for (const auto& [screen, fit] : saved.gravities) state.video.set_screen_gravity(screen, fit);

  if (state.data_dir) {
    const std::string& dir = *state.data_dir;
    const store::LineSink& log = state.log;
    state.favorites = load_reported<Favorites>(
        dir, Favorites::load, "kestarad: favorites were corrupt, starting clean (backup: ", log);
    state.panel_ui = PanelUi::load(dir);
    state.rotation = load_reported<RotationSpec>(
        dir, rotation::load_rotation,
        "kestarad: rotation spec was corrupt, starting clean (backup: ", log);
    state.lock_screen = load_reported<LockScreenSpec>(
        dir, lock_screen::load_lock_screen,
        "kestarad: lock-screen spec was corrupt, starting clean (backup: ", log);
    // A named local fixes the order: as two arguments of one call, the scenes and the rules could
    // load, and log, in either order.
    SceneStore scenes = scene::start_up(dir, log);  // reported before the rules
    state.scenes = SceneEngine(std::move(scenes), scene_rules::start_up(dir, log));
    state.smart_store = smart::start_up(dir, log);
    smart::reconcile_weather_location(state.smart_store, state.config.weather_location);
    // Written back only when a playlist was switched off, so the next start finds the repaired
    // set.
    if (make_active_playlists_disjoint(state.smart_store))
      smart::save_after_change(state.smart_store, dir, log);
  }
  // From here on the steps run without a data directory too; the rotation engines come last, once
  // any saved rotation spec is in the state.
  state.dark = state.platform->appearance_dark();
  build_rotation_engines(state);
}

void revive_timer(SessionState& state, WallClockTime now) {
  if (!state.data_dir) return;
  const std::string& dir = *state.data_dir;
  auto [saved, report] = TimerState::load(dir);
  if (report)
    state.log(store::report_line("kestarad: timer state was corrupt, starting without it (backup: ",
                                 *report));
  if (!saved) return;
  if (saved->revives_at(now)) {
    state.timer = PomodoroTimer::revive(*saved, now);
    // Tells the scene engine about the revived phase, since the timer was replaced without passing
    // through a normal change.
    state.scenes.timer_edge(state.timer.scene_signal());
    state.log(fmt::format("kestarad: pomodoro revived → {} ({}, {} focus done)",
                          to_string(state.timer.phase), to_string(state.timer.mode),
                          state.timer.focus_completed));
    return;
  }
  ::unlink(paths::join(dir, "timer.json").c_str());
  state.log(fmt::format(
      "kestarad: pomodoro state was a stale pause — discarded (paused {} s, saved {})",
      saved->remaining_secs.value_or(0),
      saved->saved_at_unix ? fmt::to_string(*saved->saved_at_unix) : "unknown (pre-C19 file)"));
}

}  // namespace session
