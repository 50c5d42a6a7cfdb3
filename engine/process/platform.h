#pragma once
// The platform the session runs over in the engine: the clock, the time zone, the screens, the
// power, screen and app watchers, idle time, appearance, the samplers, the display-awake assertion
// and the video engine's name are real; the meeting watcher and the lock screen come with their own
// backends.

#include <mutex>

#include "engine/process/native/display_awake.h"
#include "engine/process/native/power_events.h"
#include "engine/process/native/proc_stats.h"
#include "engine/platform.h"

namespace process {

class MacPlatform final : public Platform {
 public:
  Result<WatcherGuard> spawn_power_watcher(Sender<PowerEvent> events) override;
  Result<WatcherGuard> spawn_screen_watcher(Sender<ScreenSignal> changes) override;
  Result<WatcherGuard> spawn_app_watcher(std::vector<std::string> bundle_ids,
                                         Sender<std::string> apps) override;
  Result<WatcherGuard> spawn_meeting_watcher(Sender<MeetingSignal> signals) override;

  std::optional<std::int32_t> utc_offset_minutes_at(WallClockTime t) override;
  void set_display_awake(bool on) override;
  std::chrono::nanoseconds screen_settle_delay() override;
  std::optional<std::chrono::nanoseconds> idle_seconds() override;
  bool appearance_dark() override;
  std::optional<double> system_cpu_sample() override;
  // No CPU figure on the first call, which primes the sampler; memory always.
  ProcStats proc_stats() override;
  // The list the main thread published last, so that it answers while the main thread is busy.
  std::vector<ScreenInfo> screen_infos() override;
  // Reads KESTARA_VIDEO_ENGINE on every call.
  std::string engine_name() override;

  void show_lock_screen_still(const WallpaperItem& item,
                              const std::vector<ScreenId>& screens) override;
  void show_lock_screen(const WallpaperItem& item, const std::vector<ScreenId>& screens) override;
  void cancel_lock_screen_still() override;
  void restore_lock_screen_originals() override;
  void set_lock_screen_overlay(const std::optional<OverlayFrame>& frame) override;

 private:
  std::mutex stats_mutex_;
  proc_stats::Sampler stats_;
  std::mutex cpu_mutex_;
  power_events::SystemCpu cpu_;
  display_awake::DisplayAwake display_awake_;
};

}  // namespace process
