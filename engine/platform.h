#pragma once
// The engine session's only road to the operating system: clock and time-zone facts, the system
// watchers, idle time, appearance, CPU and process statistics, screens, the display-awake
// assertion, the lock screen and start at login. The session holds one shared `Platform` and calls
// it from several tasks at once, so every implementation must be safe to call from any thread.
// Tests and the simulator run the session over a recording fake (engine/fakes/).

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "engine/core/media.h"
#include "engine/core/overlay.h"
#include "engine/core/pomodoro.h"

// The sending end of an unbounded channel: a push never blocks and may be made from any thread.
// Keeping the session's channel type out of this header lets a platform feed any queue.
template <class T>
using Sender = std::function<void(T)>;

// One pause-relevant signal: a variant code and one byte of payload.
struct PowerEvent {
  enum class Kind : std::uint8_t {
    BatteryLevel,       // value: charge in percent
    LowPowerMode,       // on
    ScreenLocked,       // locked
    FullscreenApp,      // a full-screen app is frontmost
    UserIdle,           // idle (from the session's idle watch)
    UserPaused,         // true = pause, false = resume (panel, hotkey, requests)
    SystemBusy,         // busy (from the session's busy watch)
    PowerSource,        // true = on battery
    AppearanceChanged,  // true = dark
  };

  Kind kind = Kind::BatteryLevel;
  std::uint8_t value = 0;  // the percent of BatteryLevel; 1 or 0 for every other kind

  bool flag() const { return value != 0; }
  static PowerEvent battery_level(std::uint8_t percent) { return {Kind::BatteryLevel, percent}; }
  static PowerEvent signal(Kind kind, bool on) { return {kind, static_cast<std::uint8_t>(on)}; }

  bool operator==(const PowerEvent&) const = default;
};

// The variant name, as log lines show it ("BatteryLevel", "ScreenLocked", ...).
constexpr std::string_view to_string(PowerEvent::Kind k) {
  switch (k) {
    case PowerEvent::Kind::BatteryLevel:
      return "BatteryLevel";
    case PowerEvent::Kind::LowPowerMode:
      return "LowPowerMode";
    case PowerEvent::Kind::ScreenLocked:
      return "ScreenLocked";
    case PowerEvent::Kind::FullscreenApp:
      return "FullscreenApp";
    case PowerEvent::Kind::UserIdle:
      return "UserIdle";
    case PowerEvent::Kind::UserPaused:
      return "UserPaused";
    case PowerEvent::Kind::SystemBusy:
      return "SystemBusy";
    case PowerEvent::Kind::PowerSource:
      return "PowerSource";
    case PowerEvent::Kind::AppearanceChanged:
      return "AppearanceChanged";
  }
  return "";
}

// A message of the meeting watcher; each carries the current value of its signal.
struct MeetingSignal {
  enum class Kind : std::uint8_t {
    Camera,          // a camera is in use
    ShareIndicator,  // a screen share is confirmed (the detector's verdict, not the indicator)
  };

  Kind kind = Kind::Camera;
  bool on = false;

  bool operator==(const MeetingSignal&) const = default;
};

// The screen watcher's message: the system reported changed screen parameters.
struct ScreenSignal {
  bool operator==(const ScreenSignal&) const = default;
};

// What a spawn operation hands back: dropping it stops the watcher (and so releases its sender).
class WatcherGuard {
 public:
  WatcherGuard() = default;
  explicit WatcherGuard(std::function<void()> stop) : stop_(std::move(stop)) {}
  WatcherGuard(WatcherGuard&& other) noexcept : stop_(std::exchange(other.stop_, nullptr)) {}
  WatcherGuard& operator=(WatcherGuard&& other) noexcept {
    if (this != &other) {
      reset();
      stop_ = std::exchange(other.stop_, nullptr);
    }
    return *this;
  }
  WatcherGuard(const WatcherGuard&) = delete;
  WatcherGuard& operator=(const WatcherGuard&) = delete;
  ~WatcherGuard() { reset(); }

 private:
  void reset() {
    if (auto stop = std::exchange(stop_, nullptr)) stop();
  }

  std::function<void()> stop_;
};

// One connected screen, as the `get_system` request reports it.
struct ScreenInfo {
  ScreenId id;
  std::string name;
  std::uint32_t width_px = 0;
  std::uint32_t height_px = 0;
  double scale = 1.0;
  std::uint32_t refresh_hz = 0;  // 0 when the system does not say

  bool operator==(const ScreenInfo&) const = default;
};

// The engine's own resource use.
struct ProcStats {
  std::optional<double> cpu_pct;  // absent when it cannot be measured
  double ram_mb = 0.0;

  bool operator==(const ProcStats&) const = default;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // Starts the power, lock, full-screen, appearance and battery observers; they send
  // BatteryLevel, LowPowerMode, ScreenLocked, FullscreenApp, PowerSource and AppearanceChanged.
  virtual Result<WatcherGuard> spawn_power_watcher(Sender<PowerEvent> events) = 0;
  // One signal each time the system reports changed screen parameters.
  virtual Result<WatcherGuard> spawn_screen_watcher(Sender<ScreenSignal> changes) = 0;
  // Each time an app becomes frontmost: its bundle id when it is one of `bundle_ids`, else an
  // empty text (also for an app without a bundle id).
  virtual Result<WatcherGuard> spawn_app_watcher(std::vector<std::string> bundle_ids,
                                                 Sender<std::string> apps) = 0;
  virtual Result<WatcherGuard> spawn_meeting_watcher(Sender<MeetingSignal> signals) = 0;

  // The wall clock.
  virtual WallClockTime now() {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  }
  // Minutes east of UTC at that instant (local = UTC + offset); none when the system cannot tell.
  virtual std::optional<std::int32_t> utc_offset_minutes_at(WallClockTime t) = 0;
  // true takes the assertion that keeps the display awake, false releases it; the platform
  // prints a failure itself.
  virtual void set_display_awake(bool on) = 0;
  // How long to wait after a screen change before acting on it.
  virtual std::chrono::nanoseconds screen_settle_delay() = 0;
  // Time since the last user input; none when the system reports a negative time.
  virtual std::optional<std::chrono::nanoseconds> idle_seconds() = 0;
  virtual bool appearance_dark() = 0;
  // Whole-system CPU use in percent since the previous call; none on the first call and when the
  // counters cannot be read; 0 when no ticks passed.
  virtual std::optional<double> system_cpu_sample() = 0;
  virtual ProcStats proc_stats() = 0;
  // One record per connected screen in system order; empty when the screens cannot be read.
  virtual std::vector<ScreenInfo> screen_infos() = 0;
  // "mpv" when the video engine selection is libmpv only, else "avplayer".
  virtual std::string engine_name() = 0;

  // Lock screen. Each returns at once; the work runs on a thread of its own. An empty screen
  // list means every attached screen. The still form never animates through the extension.
  virtual void show_lock_screen_still(const WallpaperItem& item,
                                      const std::vector<ScreenId>& screens) = 0;
  virtual void show_lock_screen(const WallpaperItem& item,
                                const std::vector<ScreenId>& screens) = 0;
  // Supersedes a lock-screen still that is still being prepared.
  virtual void cancel_lock_screen_still() = 0;
  // Puts back the lock-screen settings that the engine replaced.
  virtual void restore_lock_screen_originals() = 0;
  // A frame puts that overlay on the lock screen, none removes it; failures are printed.
  virtual void set_lock_screen_overlay(const std::optional<OverlayFrame>& frame) = 0;

  // Start at login.
  virtual Result<void> set_autostart(bool /*on*/) { return Err("platform provides no autostart"); }
  // Whether the engine starts at login; none when unknown.
  virtual std::optional<bool> autostart_state() { return std::nullopt; }
};
