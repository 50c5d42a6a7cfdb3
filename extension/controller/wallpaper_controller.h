#pragma once
// The extension's one controller: the configuration in force, the renderer of every acquired
// wallpaper, the lock and screen-saver flags and the one-second overlay timer, all behind one
// lock; the reactions to the system's notifications and the agent's calls.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "extension/files/config.h"
#include "extension/files/runtime_state.h"
#include "extension/platform/env.h"
#include "extension/platform/objc/runtime.h"
#include "extension/render/looping_renderer.h"

namespace ext {

// The notification names the controller follows.
inline constexpr const char* kScreenLocked = "com.apple.screenIsLocked";
inline constexpr const char* kScreenUnlocked = "com.apple.screenIsUnlocked";
inline constexpr const char* kScreenSaverStarted = "com.apple.screenSaver.didstart";
inline constexpr const char* kScreenSaverStopped = "com.apple.screenSaver.didstop";
inline constexpr const char* kConfigChangedNotification = "app.corvane.wallpaper.configChanged";

// The key of a wallpaper id: its extracted text, else a description of the optional id.
std::string wallpaper_key(const objc::Ref& id);

class WallpaperController : public std::enable_shared_from_this<WallpaperController> {
 public:
  // Reads the session's lock state and "config.json" and writes "runtime.json" with 0.
  static std::shared_ptr<WallpaperController> create(ExtensionEnv env,
                                                     const objc::Runtime& runtime);

  // The reaction to each notification name, holding the controller weakly; for the main queue.
  std::map<std::string, Task> observers();

  void handle_lock_change(bool locked);
  void handle_screen_saver_change(bool active);
  void reload_config();
  objc::Ref acquire(const objc::Ref& id, const objc::Ref& request);
  void invalidate(const objc::Ref& id);
  objc::Ref snapshot(const objc::Ref& id);
  void update(const objc::Ref& id, const objc::Ref& request);
  void tick_overlays();
  // Stops every renderer (at exit).
  void stop_all();

  std::shared_ptr<LoopingSampleRenderer> renderer(const std::string& key) const;
  std::size_t renderer_count() const;
  bool overlay_timer_running() const;
  std::optional<ExtensionConfig> config() const;

  WallpaperController(ExtensionEnv env, const objc::Runtime& runtime);

 private:
  bool lock_session_active_locked() const;
  bool should_play_global_locked() const;
  bool shows_overlay(const LoopingSampleRenderer& r, bool lock_session,
                     const ExtensionOverlayConfig& o) const;
  void update_overlay_timer_locked();
  std::vector<std::shared_ptr<LoopingSampleRenderer>> renderer_list_locked() const;
  std::optional<ExtensionOverlayConfig> overlay_locked() const;
  void handle_flag_change(bool& flag, bool value, bool log_lock);
  // What a reaction hands its renderers, taken at one moment; the timer follows it.
  struct Reaction {
    bool play = false;
    bool lock_session = false;
    std::optional<ExtensionOverlayConfig> overlay;
    std::vector<std::shared_ptr<LoopingSampleRenderer>> renderers;
  };
  Reaction react_locked();

  ExtensionEnv env_;
  const objc::Runtime& runtime_;
  RuntimeStateWriter runtime_state_;
  std::mutex reload_mutex_;  // one reload at a time, load and apply together
  mutable std::mutex lock_;
  std::optional<ExtensionConfig> config_;
  std::map<std::string, std::shared_ptr<LoopingSampleRenderer>> renderers_;
  bool screen_locked_ = false;
  bool screen_saver_active_ = false;
  std::shared_ptr<TimerSource> overlay_timer_;
  std::uint64_t runtime_seq_ = 0;  // taken with each count, so a stale count never lands last
};

}  // namespace ext
