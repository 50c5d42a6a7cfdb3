#pragma once
// The engine's tray icon, its panel and its scene menu on X11: `install_tray` makes them once on
// the main thread (and starts the self-test when KESTARA_TRAY_SELFTEST is set: the scene menu for
// "scenes", else the panel); `TrayPanel` is the panel as the engine's panel tasks reach it from
// runtime threads, through the main-thread pump.

#include <optional>
#include <string>

#include "common/result.h"
#include "engine/core/pause.h"
#include "engine/process/panel_tasks.h"

namespace os::linux_x11 {
class X11Backend;
}

namespace panel::native {

// Main thread. Makes the icon and the panel on the backend's display; a second call does nothing.
// Fails with "no X display" without one.
Result<void> install_tray(os::linux_x11::X11Backend& backend);

// Main thread: open and close the panel; the self-tests open the panel or the scene menu and
// write whether it shows.
void open_panel();
void close_panel();
void open_for_selftest();
void open_scenes_for_selftest();

class TrayPanel final : public process::Panel {
 public:
  void replace_model(const session::PanelState& state) override;
  void playback_changed(const std::optional<PauseReasons>& paused) override;
  void refresh_panel() override;
};

}  // namespace panel::native
