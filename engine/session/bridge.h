#pragma once
// The menu-bar bridge: the panel and the hotkeys run on the main thread, which never takes the
// session lock. Commands and play/pause requests go in through the queues of `ProcessCells`, which
// never block the sender; what the panel shows comes out through `panel_state`, rebuilt from the
// state and republished only when something in it changed.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>

#include "engine/session/process_cells.h"
#include "engine/session/session.h"

namespace session {

// Fills the command queue, the panel state and the hotkey texts unless filled, then starts the
// tray command loop on the queue it made: a second installation changes no cell, and its loop
// finds its queue closed and ends at once. The process start runs it once, before the panel tasks
// and the session (the engine's and the simulator's); run in a task of the runtime.
asio::awaitable<void> install_tray_bridge(std::shared_ptr<Session> session);

// Queue one command or one power event; dropped silently before the bridge (or the session's
// start) filled the cell, or after its task ended. Never block; callable from any thread.
void send_tray_command(ProcessCells& cells, TrayCommand command);
void send_user_event(ProcessCells& cells, PowerEvent::Kind kind, std::uint8_t value);

// The start-at-login state: 0 off, 1 on, 2 before anything was published.
void publish_autostart(ProcessCells& cells, bool on);
std::uint8_t autostart_state(ProcessCells& cells);

// A copy of the hotkey texts for the hotkey registration, once the bridge is installed.
void publish_hotkeys(ProcessCells& cells, const HotkeyConfig& hotkeys);

// The panel's view of the locked state; the timer as it stands at `now`.
PanelState build_panel_state(const SessionState& state, WallClockTime now, std::uint8_t autostart);

// Whether the panel would show the same: paths by components, items also by kind, absent equal
// to absent, and a NaN never equal.
bool same_panel(const PanelState& a, const PanelState& b);

// Rebuilds the panel state and publishes it when it differs from the published one; nothing
// before installation.
asio::awaitable<void> republish_panel(Session& session);

}  // namespace session
