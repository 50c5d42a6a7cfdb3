#pragma once
// The `get_state` answer: one JSON object with everything a client shows about the engine, keys
// sorted at every level. Also the hotkey registration status that the snapshot embeds, published
// by the hotkey registration task.

#include <cstdint>
#include <string>

#include "common/json/value.h"
#include "engine/core/hotkeys.h"
#include "engine/core/pomodoro.h"
#include "engine/session/session_state.h"

namespace session {

// The snapshot of the locked state, written as compact JSON text; only the timer needs `now`.
// Asks the workspace for the connected screens (none when it cannot tell). `autostart` is the
// published start-at-login state (0 off, 1 on, 2 unknown: null).
std::string state_snapshot(const SessionState& state, WallClockTime now, std::uint8_t autostart);

// Each configured shortcut with its validation status, replaced by the status last published for
// that slot when the published text is byte-equal to the configured one.
HotkeyReport hotkey_report(const HotkeyConfig& settings);

// Replaces the published registration report whole. Safe from any thread.
void publish_hotkey_status(HotkeyReport report);

// The tray icon's and the hotkey backend's status texts; nothing in the engine publishes either
// yet, so both read null.
json::Value tray_status_value();
json::Value hotkey_backend_value();

}  // namespace session
