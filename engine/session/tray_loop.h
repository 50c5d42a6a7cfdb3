#pragma once
// The tray command loop: the panel's commands executed one after the other with the session's own
// handlers, under the session lock, with the events the same socket request would broadcast. After
// every command and every event anybody broadcasts, the panel's state is republished.

#include <asio/awaitable.hpp>
#include <memory>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "engine/session/process_cells.h"
#include "engine/session/session.h"

namespace session {

// Ends when the command queue is closed.
asio::awaitable<void> tray_command_loop(std::shared_ptr<Session> session,
                                        std::shared_ptr<AsyncQueue<TrayCommand>> commands);

// What a timer handler's result broadcasts for the panel: the event on success; on failure
// nothing, and "kestarad: panel pomodoro <operation> refused: <text>" is logged.
std::vector<Event> tray_timer_result(std::string_view operation, Result<Event> result,
                                     const store::LineSink& log);

// How `TimerToggle` in `mode` treats the timer: a fresh start, unless a timer of that mode exists
// that was not revived paused from its file, which is paused or resumed instead.
enum class TimerToggleAction { Start, PauseOrResume };
TimerToggleAction timer_toggle_action(const PomodoroTimer& timer, TimerMode mode);

}  // namespace session
