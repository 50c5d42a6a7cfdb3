#pragma once
// Bringing the saved state back at engine start: every store read from the data directory into
// the state, each corrupt file reported in its own line, the scenes and smart playlists seeded and
// repaired, and a saved focus timer revived. Each function is one locked section of the start.
// Without a data directory nothing is read or written.

#include <optional>
#include <string>

#include "engine/core/pomodoro.h"
#include "engine/core/state.h"
#include "engine/core/store.h"
#include "engine/session/session_state.h"

namespace session {

// "wallpaper.json", read first and on its own; the caller reports a quarantine with
// `report_wallpaper_state` once the lock is released.
store::Loaded<WallpaperState> read_wallpaper_state(const std::optional<std::string>& data_dir);
void report_wallpaper_state(const store::Loaded<WallpaperState>& loaded,
                            const store::LineSink& log);

// Takes the saved speeds, sounds and fits, then loads the other stores, reconciles the weather
// location between the settings and the smart playlists, switches off active smart playlists that
// would share a screen, and reads the appearance.
void load_stores(SessionState& state, const WallpaperState& saved);

// Revives the focus timer saved in "timer.json" at `now`, or removes a saved pause that has run
// out.
void revive_timer(SessionState& state, WallClockTime now);

// Switches off every active playlist that shares a screen with an earlier active one (in store
// order); two weather playlists for different conditions may share. True when any was switched
// off.
bool make_active_playlists_disjoint(SmartStore& store);

}  // namespace session
