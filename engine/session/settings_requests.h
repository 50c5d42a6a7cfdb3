#pragma once
// The requests that change the engine's settings or report on the engine itself: `get_system`
// (answered without the session lock), `set_config` (one locked section), and the start-at-login
// change shared by `set_autostart` and the panel (the platform called on the blocking pool, outside
// any locked section).

#include <asio/awaitable.hpp>
#include <vector>

#include "common/json/value.h"
#include "common/result.h"
#include "engine/core/config.h"
#include "engine/platform.h"
#include "engine/session/session.h"

namespace session {

// Half away from zero at `decimals` places: 12.25 → 12.3 at one.
double round_half_away(double value, int decimals);

// {"cpu_pct", "engine", "pid", "ram_mb", "screens"} of this process, from the platform alone.
json::Value system_report(Platform& platform);

// Replaces the settings whole and brings the renderers, screen-share mode, the weather cache, the
// hotkey cell, the busy pause and the overlay into line; saves "config.json". Refuses invalid
// settings with the validation text, changing nothing. {"config", "hotkeys"}; the events go to
// `events`. `now` is the request's time sample.
Result<json::Value> set_config(Session& session, SessionState& state, DaemonConfig config,
                               WallClockTime now, std::vector<Event>& events);

// Saves the settings when the session has a data directory; a failure is logged, nothing more.
void save_settings(const SessionState& state);

// Start at login switched through the platform; on success published and announced with the
// effective status. The platform's text on failure, nothing announced.
asio::awaitable<Result<void>> change_autostart(Session& session, bool on);

// StateChanged with the reasons that hold after the active scene's overrides.
Event effective_state_changed(const SessionState& state);

}  // namespace session
