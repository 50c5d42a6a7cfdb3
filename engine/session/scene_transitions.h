#pragma once
// Carrying out what the scene engine decides: the scene's wallpaper on the screens or the earlier
// one back, the speed, the active scene, smart pause against the scene's overrides, the
// display-awake assertion and the overlay; and the three scene requests that change the scenes or
// the base. Runs inside locked sections; the callers broadcast the events.

#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "engine/core/pomodoro.h"
#include "engine/core/scene.h"
#include "engine/protocol/reply.h"
#include "engine/session/session_state.h"

namespace session {

// The events of the transition the scene engine asks for now; none when nothing changes.
std::vector<Event> apply_scene_transition(SessionState& state, WallClockTime now);

// The scene chosen by hand (none: automatic), saved and evaluated: the events, or
// "unknown scene: <id>" with nothing changed.
Result<std::vector<Event>> set_scene(SessionState& state, const std::optional<std::string>& id,
                                     WallClockTime now);
// Adds or replaces a validated scene, saves and evaluates.
std::vector<Event> save_scene(SessionState& state, Scene scene, WallClockTime now);
// "unknown scene: <id>" or "scene <id> is preinstalled" refuse with nothing changed.
Result<std::vector<Event>> delete_scene(SessionState& state, const std::string& id,
                                        WallClockTime now);

// "scenes.json"; a failure is logged only.
void save_scenes(SessionState& state);

}  // namespace session
