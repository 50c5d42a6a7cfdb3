#pragma once
// Recording what plays: after a successful apply, the item of each screen, the rotations'
// positions, the recent items and the rate and sound that belong to the item's file; the rate,
// sound and fit requests; and saving "wallpaper.json". Rate and sound belong to a media file, the
// fit to a screen. Nothing here broadcasts: the callers decide which events follow.

#include <string>
#include <vector>

#include "common/result.h"
#include "engine/core/media.h"
#include "engine/session/session_state.h"

namespace session {

// The rates a request may set.
inline constexpr double kAllowedSpeeds[] = {0.5, 0.75, 1.0, 1.25, 1.5, 2.0};
inline constexpr std::size_t kHistoryLimit = 20;

// Records `item` as shown on `screens` (every connected screen for none) and saves.
void commit_applied(SessionState& state, const WallpaperItem& item,
                    const std::vector<ScreenId>& screens);

// Puts `item` last in the recent items, without another entry of the same path.
void remember_in_history(std::vector<WallpaperItem>& history, const WallpaperItem& item);

// "wallpaper.json" from the state; a failure is logged and nothing else happens.
void save_wallpaper_state(SessionState& state);

// The rate in force, or "speed must be one of [...], got <rate>" (nothing changes).
Result<double> set_speed(SessionState& state, double rate);
void set_audio(SessionState& state, bool on);
void set_gravity(SessionState& state, const ScreenId& screen, FitMode fit);

// The rate and sound remembered for a media path: 1.0 and off for a path without an entry or
// one that is not valid UTF-8.
double remembered_speed(const SessionState& state, const std::string& path);
bool remembered_audio(const SessionState& state, const std::string& path);

}  // namespace session
