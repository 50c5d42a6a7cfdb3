#pragma once
// The process-wide cells through which the menu-bar panel and the hotkeys, on the main thread,
// reach the session and see its state: two queues into the session (panel commands and play/pause
// requests) and three watch cells out of it (what the panel shows, the hotkey texts, the
// start-at-login state). One `ProcessCells` per program (`program_cells`); a unit test makes a
// fresh one. Each cell is filled at most once and never emptied.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/core/config.h"
#include "engine/core/hotkeys.h"
#include "engine/core/media.h"
#include "engine/core/pause.h"
#include "engine/core/pomodoro.h"
#include "engine/platform.h"
#include "engine/session/sync/async_queue.h"
#include "engine/session/sync/watch_cell.h"

namespace session {

// One panel command, executed by the tray command loop as the same socket request would be.
struct TrayCommand {
  struct Next {};
  struct Previous {};
  struct ToggleShuffle {};
  struct SetSpeed {
    double rate = 1.0;
  };
  struct Restart {};
  struct ToggleFavoritePath {
    std::string path;
  };
  struct ToggleFavorite {};
  struct ApplyRecent {
    WallpaperItem item;
  };
  struct ToggleBusyPause {};
  struct ToggleAudio {};
  struct TimerToggle {
    TimerMode mode = TimerMode::Discreet;
  };
  struct TimerSkip {};
  struct TimerStop {};
  struct ChooseScene {
    std::optional<std::string> id;  // none: automatic choice
  };
  struct ToggleAutostart {};
  struct Refresh {};

  std::variant<Next, Previous, ToggleShuffle, SetSpeed, Restart, ToggleFavoritePath, ToggleFavorite,
               ApplyRecent, ToggleBusyPause, ToggleAudio, TimerToggle, TimerSkip, TimerStop,
               ChooseScene, ToggleAutostart, Refresh>
      variant;
};

// What a scene would change, for the panel's scene menu.
struct SceneEffect {
  std::optional<double> speed;  // only a speed other than 1.0
  bool changes_wallpaper = false;
  std::uint8_t overlay_class = 2;  // 0 Ring, 1 BigTimer, 2 Clock or no overlay
};

// Everything the panel shows.
struct PanelState {
  DaemonConfig config;
  std::optional<TimerSnapshot> timer;
  std::vector<WallpaperItem> recent;  // newest first
  std::vector<std::string> favorites;
  std::vector<std::pair<std::string, std::string>> scenes;  // (id, name)
  std::vector<SceneEffect> scene_effects;                   // one per scene
  std::vector<std::pair<std::string, std::string>> titles;  // (path, title)
  std::optional<WallpaperItem> current;
  std::optional<std::string> active_scene;
  std::optional<std::string> base_scene;
  std::optional<std::string> language;
  std::optional<PauseReasons> pause_reasons;  // the raw set; none while empty
  double speed = 1.0;
  bool shuffle = false;
  bool audio = false;
  bool has_rotation = false;
  std::uint8_t autostart = 2;  // 0 off, 1 on, 2 unknown
};

// The start-at-login state a reader finds before anything was published.
inline constexpr std::uint8_t kAutostartUnknown = 2;

struct ProcessCells {
  // Guards filling the cells; the cells themselves are safe from any thread.
  std::mutex mutex;
  std::shared_ptr<AsyncQueue<TrayCommand>> tray_commands;  // TRAY_COMMANDS
  std::shared_ptr<AsyncQueue<PowerEvent>> user_events;     // USER_EVENTS
  std::shared_ptr<WatchCell<PanelState>> panel_state;      // PANEL_STATE
  std::shared_ptr<WatchCell<HotkeyConfig>> hotkey_config;  // HOTKEY_CONFIG
  std::shared_ptr<WatchCell<std::uint8_t>> autostart;      // AUTOSTART_STATE, made on first use

  // Each cell as it is now (none while unfilled), read under `mutex`.
  template <class T>
  std::shared_ptr<T> read(std::shared_ptr<T> ProcessCells::*cell) {
    std::lock_guard lock(mutex);
    return this->*cell;
  }
  // Fills the cell with `value` unless it is filled already; true when it took `value`.
  template <class T>
  bool fill(std::shared_ptr<T> ProcessCells::*cell, std::shared_ptr<T> value) {
    std::lock_guard lock(mutex);
    if (this->*cell) return false;
    this->*cell = std::move(value);
    return true;
  }
};

// The program's one set of cells.
std::shared_ptr<ProcessCells> program_cells();

}  // namespace session
