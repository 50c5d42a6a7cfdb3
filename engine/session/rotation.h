#pragma once
// Per-screen rotation: the table of rotation engines and its rebuild, the requests that move
// through rotations and the current wallpaper (next, previous, restart, favourites, shuffle, the
// rotation settings), the two apply-and-record helpers every other part uses, the light/dark swap
// of screens whose item belongs to their rotation, and the end of screen-share mode once the user
// has replaced the wallpaper of every screen. All of it runs inside locked sections.

#include <optional>
#include <string>
#include <vector>

#include "engine/core/rotation_spec.h"
#include "engine/protocol/reply.h"
#include "engine/session/session_state.h"

namespace session {

// Replaces `engines` by one fresh engine per connected screen that has a rotation.
void build_rotation_engines(SessionState& state);

// Applies `item` to one screen, or to every connected screen, and records it as current; the item
// on success, none (unreported) on failure.
std::optional<WallpaperItem> apply_to_screen(SessionState& state, const WallpaperItem& item,
                                             const ScreenId& screen);
std::optional<WallpaperItem> apply_to_all_screens(SessionState& state, const WallpaperItem& item);

// The item applied last by the step, or none when nothing changed.
std::optional<WallpaperItem> next(SessionState& state);
std::optional<WallpaperItem> previous(SessionState& state);
// `current` applied again on every screen; false without one or when it fails.
bool restart(SessionState& state);
// Whether the path is a favourite afterwards.
bool toggle_favorite(SessionState& state, const std::string& path);
void set_shuffle(SessionState& state, bool on);
// Replaces, rebuilds and saves the rotation settings; the caller bumps the rotation watch.
void set_rotation(SessionState& state, RotationSpec spec);

// Each given screen whose item belongs to its rotation in the other appearance moves to the item
// of the present one; a WallpaperApplied per screen moved.
std::vector<Event> retheme_screens(SessionState& state, const std::vector<ScreenId>& screens);

// In screen-share mode: marks the screens (every connected one for none) as changed by the user,
// and ends the mode without restoring when every connected screen is. True when it ended.
bool forget_screen_share_restore(SessionState& state, const std::vector<ScreenId>& screens);

}  // namespace session
