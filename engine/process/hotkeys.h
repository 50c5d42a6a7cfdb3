#pragma once
// The five global shortcuts: registering the configured texts with the system (on the main
// thread, replacing the whole set each time), turning presses into `HOTKEY_SINK` calls, and the
// task that follows the settings and publishes each shortcut's status.

#include <array>
#include <asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <string>

#include "engine/core/hotkeys.h"
#include "engine/session/sync/watch_cell.h"
#include "os/api/hotkeys.h"

namespace hotkeys {

// 'KSTR'
inline constexpr std::uint32_t kSignature = 0x4B535452;

using Texts = std::array<std::string, 5>;

// Registers the five texts, after unregistering what the last call registered. The first call in
// the process installs the press handler. Main thread only; prints one line per slot.
std::array<HotkeyEntry, 5> apply(os::Hotkeys& system, const Texts& texts);

// The press handler: `HOTKEY_SINK` with index id - 1 for our signature and ids 1 to 5 (0 is
// answered), `os::kEventNotHandled` for anything else.
int on_hotkey_event(os::HotkeyId id);

// Follows `config`: applies through `system` every new version as a main-thread job and publishes
// the entries with `publish`; a pump failure prints "kestarad: hotkey registration unavailable: {}"
// and publishes nothing. A keyboard change reported by `system` counts as a new version. Runs until
// the process ends.
asio::awaitable<void> registration_task(
    os::Hotkeys& system, std::shared_ptr<session::WatchCell<HotkeyConfig>> config,
    std::function<void(const std::array<HotkeyEntry, 5>&)> publish);

}  // namespace hotkeys
