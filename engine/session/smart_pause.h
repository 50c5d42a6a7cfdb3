#pragma once
// Smart pause: pause-relevant signals folded into one set of pause reasons, and the video windows
// paused while that set, less what the active scene ignores, is not empty. The mapping and the
// texts are plain functions; the rest runs inside locked sections.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/config.h"
#include "engine/core/pause.h"
#include "engine/platform.h"
#include "engine/protocol/records.h"
#include "engine/protocol/reply.h"
#include "engine/session/session_state.h"

namespace session {

namespace power {

// Applies one event to the raw set; Paused (with the whole set) when it has just become non-empty,
// Active when it has just become empty, none otherwise.
std::optional<PlaybackStatus> map_power_event(const DaemonConfig& config, PowerEvent event,
                                              PauseReasons& reasons);

}  // namespace power

// "BatteryLevel(15)", "ScreenLocked(true)".
std::string describe_event(PowerEvent event);
// The log line of one transition.
std::string describe_transition(PowerEvent event, const PlaybackStatus& status);

// Whether `idle` (none: the system did not say) counts as idle with `idle_minutes` (0: never).
// A product of minutes too large for the counter saturates: such a setting means never idle.
bool idle_verdict(std::optional<std::chrono::nanoseconds> idle, std::uint64_t idle_minutes);

// The single entry for every pause-relevant event; a status to broadcast as StateChanged.
std::optional<PlaybackStatus> on_power_event(SessionState& state, PowerEvent event);

// Brings the video windows in line with the effective set; a status when paused-ness flipped.
std::optional<PlaybackStatus> apply_pause_state(SessionState& state);

// After `pause_on_busy` was switched off: drops a busy pause and resets the detector.
void lift_busy_pause(SessionState& state);

// One busy-watch pass with a CPU sample (taken before the lock) at `now`.
std::optional<PlaybackStatus> busy_pass(SessionState& state, std::optional<double> sample,
                                        std::chrono::steady_clock::time_point now);
// One idle-watch pass with the idle time (taken before the lock).
std::optional<PlaybackStatus> idle_pass(SessionState& state,
                                        std::optional<std::chrono::nanoseconds> idle);

// The appearance switch: `dark` changed, so every screen with a rotation engine moves to its item
// of that appearance. WallpaperApplied per screen moved, then StateChanged (raw); nothing when
// the appearance is unchanged.
std::vector<Event> switch_appearance(SessionState& state, bool dark);

// StateChanged with the raw set.
Event raw_state_changed(const SessionState& state);

}  // namespace session
