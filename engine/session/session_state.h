#pragma once
// The engine's whole live state, `SessionState`, owned by the session executor (session.h): every
// request handler and session task reads and changes it only inside a locked section. Nothing in
// it has a lock of its own, and nothing outside a locked section keeps a reference into it.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/core/config.h"
#include "engine/core/favorites.h"
#include "engine/core/lock_screen.h"
#include "engine/core/media.h"
#include "engine/core/overlay.h"
#include "engine/core/pause.h"
#include "engine/core/pomodoro.h"
#include "engine/core/renderer.h"
#include "engine/core/rotation_engine.h"
#include "engine/core/rotation_spec.h"
#include "engine/core/scene.h"
#include "engine/core/scene_rules.h"
#include "engine/core/screen_share.h"
#include "engine/core/smart.h"
#include "engine/core/smart_rule.h"
#include "engine/core/store.h"
#include "engine/downloads/cache.h"
#include "engine/downloads/queue.h"
#include "engine/platform.h"
#include "engine/session/busy_detector.h"
#include "engine/session/diagnostics.h"
#include "engine/session/json_get.h"
#include "engine/session/panel_ui.h"
#include "engine/session/scene_engine.h"
#include "engine/session/smart_scheduler.h"
#include "engine/session/sync/notify.h"
#include "engine/session/video_renderer.h"

namespace session {

// What screen-share mode saved, to put back when it ends; `overridden` holds the screens the user
// gave a wallpaper of their own during the mode.
struct ScreenShareRestore {
  std::optional<WallpaperItem> current;
  std::map<ScreenId, WallpaperItem> per_screen;
  std::set<ScreenId> overridden;

  bool operator==(const ScreenShareRestore&) const = default;
};

struct SessionState {
  // --- settings and stores -----------------------------------------------------------------------
  DaemonConfig config;
  std::optional<std::string> data_dir;  // none: nothing is loaded or saved
  Favorites favorites;
  PanelUi panel_ui;
  RotationSpec rotation;
  LockScreenSpec lock_screen;
  SmartStore smart_store;  // windows morning 360-720, afternoon 720-1140, night 1140-360
  SceneEngine scenes = SceneEngine::empty();  // "scenes.json", "scene_config.json" and signals

  // --- what plays
  // ----------------------------------------------------------------------------------
  VideoRenderer video;
  std::optional<OverlayFrame> drawn_overlay;  // handed to the renderers last
  std::optional<OverlayFrame> lock_overlay;   // handed to the lock screen last
  std::optional<WallpaperItem> current;       // the item applied last
  std::map<ScreenId, WallpaperItem> per_screen;
  std::map<std::string, double> speeds;       // by media path
  std::map<std::string, bool> audio_by_path;  // by media path
  std::map<ScreenId, FitMode> gravities;
  double speed = 1.0;
  bool audio = false;
  bool shuffle = false;
  std::vector<WallpaperItem> history;  // at most 20, newest last
  std::map<ScreenId, RotationEngine> engines;

  // --- pause, power and appearance ---------------------------------------------------------------
  PauseReasons pause_reasons;  // the raw reasons
  bool paused = false;         // the video hosts are paused now
  bool idle = false;
  bool on_battery = false;
  bool dark = false;
  BusyDetector busy;
  bool display_awake = false;  // the display-awake assertion is held

  // --- meetings ----------------------------------------------------------------------------------
  bool meeting_camera = false;   // the camera is in use, as last reported
  bool share_indicator = false;  // a sharing indicator is visible, as last reported
  // The first scene pass that saw the indicator; none while it is off.
  std::optional<std::chrono::steady_clock::duration> share_indicator_since;
  bool share_sustained = false;  // the indicator has held 5 s with the camera off
  ScreenShareDetector share_detector;

  // --- screen sharing ----------------------------------------------------------------------------
  bool screen_share_active = false;     // screen-share mode is on
  bool screen_share_dismissed = false;  // the user ended the mode; off until the share ends
  std::optional<WallpaperItem> screen_share_applied;  // what the mode shows
  std::optional<std::string> screen_share_failed;     // a path that failed; not tried again
  std::optional<ScreenShareRestore> screen_share_saved;

  // --- focus timer -------------------------------------------------------------------------------
  PomodoroTimer timer = PomodoroTimer::idle();
  std::optional<Overlay> paused_overlay;  // the look frozen at a pause

  // --- smart playlists and weather --------------------------------------------------------------
  SmartScheduler smart_scheduler;           // in memory only
  std::optional<WeatherCondition> weather;  // the last mapped condition
  std::optional<WallClockTime> weather_fetched_at;
  std::optional<std::string> weather_note;  // the last weather problem
  // Counts the times the cache was emptied (a moved location, weather off): an answer asked for
  // before the last of them is for another place or switch, and is dropped.
  std::uint64_t weather_epoch = 0;
  // Shared so that the weather task can wait on it outside the lock.
  std::shared_ptr<Notify> weather_wake = std::make_shared<Notify>();

  // --- downloads ---------------------------------------------------------------------------------
  // The process start sets the attempts limit from the environment.
  download::DownloadQueue downloads{download::max_attempts_from(std::nullopt)};
  std::optional<download::MediaCache> media_cache;  // filled by the session start

  // --- other -------------------------------------------------------------------------------------
  std::shared_ptr<Platform> platform;             // the same object as `Session::platform`
  std::shared_ptr<Workspace> workspace;           // the connected screens; never null
  std::shared_ptr<JsonGet> http = no_json_get();  // the weather lookups; never null
  // Wakes the download workers; shared like `weather_wake`.
  std::shared_ptr<Notify> downloads_wake = std::make_shared<Notify>();
  // Where diagnostic lines go (standard error unless a test listens).
  store::LineSink log = stderr_line;
};

// The pause reasons that hold now: the raw reasons less those the active scene ignores.
PauseReasons effective_pause_reasons(const SessionState& state);

// What a process start hands the session: its settings and data folder, and the system's parts.
struct StateParts {
  DaemonConfig config;
  std::optional<std::string> data_dir;
  std::shared_ptr<Platform> platform;
  std::shared_ptr<Workspace> workspace;
  std::shared_ptr<JsonGet> http = no_json_get();
  Renderers renderers;
  EngineChoice engine = EngineChoice::Auto;
};

// The state every process start (the engine's and the simulator's) begins a session with: the
// parts in place, the renderer over the hosts, the download attempts from the environment.
SessionState assemble_state(StateParts parts);

}  // namespace session
