#pragma once
// The focus timer's four requests, saving "timer.json", the display-awake rule and the overlay
// refresh that turns the timer, the active scene and the settings into one frame for the wallpaper
// windows and the lock screen. Everything runs inside locked sections at a wall-clock `now` read
// before the lock.

#include <optional>

#include "common/result.h"
#include "engine/core/overlay.h"
#include "engine/core/pomodoro.h"
#include "engine/protocol/reply.h"
#include "engine/session/session_state.h"

namespace session {

// TimerStarted, or the core's refusal (the running timer stays).
Result<Event> timer_start(SessionState& state, TimerMode mode, const TimerParams& params,
                          WallClockTime now);
// Pauses or resumes: StateChanged with the effective status.
Result<Event> timer_pause(SessionState& state, WallClockTime now);
// Ends the phase now and starts the next one, resuming a paused timer: TimerPhaseChanged.
Result<Event> timer_skip(SessionState& state, WallClockTime now);
// TimerStopped with the mode and count the run had.
Result<Event> timer_stop(SessionState& state, WallClockTime now);

// "timer.json" for a running timer, or the file removed for none.
void save_timer_state(SessionState& state, WallClockTime now);
// Brings the overlay of the windows and of the lock screen in line with the timer and the scene.
void refresh_overlay(SessionState& state, WallClockTime now);
// Holds the display-awake assertion while a timer runs unpaused under a scene ignoring idle.
void update_display_awake(SessionState& state);

// The frame the refresh would draw now; none when no overlay shows.
std::optional<OverlayFrame> overlay_frame(const SessionState& state, WallClockTime now);
// Whether the lock screen must be told about `next`: a change of its remaining seconds alone
// does not count.
bool differs_for_lock(const OverlayFrame& next, const std::optional<OverlayFrame>& previous);

}  // namespace session
