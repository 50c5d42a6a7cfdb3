#pragma once
// A `Platform` that records every call in the shared call log and answers from a script: the
// screens, the wall clock, idle time, appearance, CPU and process figures, the engine name and the
// settle delay are set by the test; each fallible operation can be made to fail with a text; the
// watchers keep their senders so the test can push signals through them. The power watcher sends
// at its start what the system's does: PowerSource false, BatteryLevel 100 and the appearance.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/fakes/call_log.h"
#include "engine/platform.h"

namespace fakes {

class FakePlatform final : public Platform {
 public:
  // The clock starts here: 2023-11-14 22:13:20 UTC.
  static constexpr std::int64_t kStartUnixSecs = 1'700'000'000;

  explicit FakePlatform(std::shared_ptr<CallLog> log);
  ~FakePlatform() override;

  // --- the script (nothing here is logged) -------------------------------------------------------

  // Replaces the connected screens; when they differ from before and a screen watcher runs, it
  // sends one signal, as the system does.
  void set_screens(std::vector<ScreenInfo> screens);
  std::vector<ScreenInfo> screens() const;
  std::vector<ScreenId> screen_ids() const;

  void set_now(WallClockTime t);
  // The wall clock as `now` reads it, without a call-log entry.
  WallClockTime wall_clock() const;
  // Moves the wall clock forward; a negative step throws std::invalid_argument.
  void advance(std::chrono::nanoseconds step);

  void set_utc_offset_minutes(std::optional<std::int32_t> minutes);  // 0 at first
  void set_idle(std::optional<std::chrono::nanoseconds> idle);       // 0 s at first
  void set_appearance_dark(bool dark);                               // false at first
  void set_cpu_sample(std::optional<double> percent);                // none at first
  void set_proc_stats(ProcStats stats);                              // no CPU, 0 MiB at first
  void set_engine_name(std::string name);                            // "avplayer" at first
  void set_screen_settle_delay(std::chrono::nanoseconds delay);      // 500 ms at first

  // Makes a fallible operation ("spawn_power_watcher", "spawn_screen_watcher",
  // "spawn_app_watcher", "spawn_meeting_watcher", "set_autostart") fail with `error` from now on,
  // or succeed again with none. Fails for any other name.
  Result<void> set_failure(std::string_view operation, std::optional<std::string> error);

  // Pushes through a running watcher; false when that watcher is not running.
  bool send_power_event(PowerEvent event);
  bool send_screen_signal();
  // An app comes to the front: the watcher sends its bundle id when it is watched, else "".
  bool bring_app_to_front(const std::optional<std::string>& bundle_id);
  bool send_meeting_signal(MeetingSignal signal);

  // --- Platform ----------------------------------------------------------------------------------

  Result<WatcherGuard> spawn_power_watcher(Sender<PowerEvent> events) override;
  Result<WatcherGuard> spawn_screen_watcher(Sender<ScreenSignal> changes) override;
  Result<WatcherGuard> spawn_app_watcher(std::vector<std::string> bundle_ids,
                                         Sender<std::string> apps) override;
  Result<WatcherGuard> spawn_meeting_watcher(Sender<MeetingSignal> signals) override;
  WallClockTime now() override;
  std::optional<std::int32_t> utc_offset_minutes_at(WallClockTime t) override;
  void set_display_awake(bool on) override;
  std::chrono::nanoseconds screen_settle_delay() override;
  std::optional<std::chrono::nanoseconds> idle_seconds() override;
  bool appearance_dark() override;
  std::optional<double> system_cpu_sample() override;
  ProcStats proc_stats() override;
  std::vector<ScreenInfo> screen_infos() override;
  std::string engine_name() override;
  void show_lock_screen_still(const WallpaperItem& item,
                              const std::vector<ScreenId>& screens) override;
  void show_lock_screen(const WallpaperItem& item, const std::vector<ScreenId>& screens) override;
  void cancel_lock_screen_still() override;
  void restore_lock_screen_originals() override;
  void set_lock_screen_overlay(const std::optional<OverlayFrame>& frame) override;
  // Succeeds unless made to fail; the state then reads back through `autostart_state`.
  Result<void> set_autostart(bool on) override;
  std::optional<bool> autostart_state() override;

  struct State;  // shared with the watcher guards, which may outlive the platform

 private:
  std::shared_ptr<CallLog> log_;
  std::shared_ptr<State> state_;
};

}  // namespace fakes
