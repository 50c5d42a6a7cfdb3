#include "engine/macos/process/platform.h"

#include <ctime>

#include "engine/engine_choice.h"
#include "engine/macos/process/meeting_watcher.h"
#include "engine/macos/stills/native/workspace.h"
#include "os/api/backend.h"
#include "os/linux/camera.h"

namespace process {

Result<WatcherGuard> MacPlatform::spawn_power_watcher(Sender<PowerEvent>) {
  return Err("not available yet: power watcher");
}

Result<WatcherGuard> MacPlatform::spawn_screen_watcher(Sender<ScreenSignal>) {
  return Err("not available yet: screen watcher");
}

Result<WatcherGuard> MacPlatform::spawn_app_watcher(std::vector<std::string>, Sender<std::string>) {
  return Err("not available yet: app watcher");
}

namespace {

// Until the window list and the process table come, no window is seen and no process found:
// the camera is watched, and a share is never confirmed.
class NoWindows final : public meeting_watcher::WindowSource {
 public:
  std::vector<os::Rect> displays() override { return {}; }
  std::optional<std::vector<meeting_watcher::ShareWindow>> windows() override {
    return std::nullopt;
  }
};

class NoProcesses final : public meeting_watcher::ProcessTable {
 public:
  std::optional<pid_t> find_process(const std::vector<std::string>&) override {
    return std::nullopt;
  }
  std::optional<std::uint64_t> cpu_time_ns(pid_t) override { return std::nullopt; }
};

}  // namespace

Result<WatcherGuard> MacPlatform::spawn_meeting_watcher(Sender<MeetingSignal> signals) {
  // Built on the first call and kept for the rest of the process, so a watcher started later gets
  // these same objects.
  static os::linux_x11::LinuxCamera camera;
  static NoWindows windows;
  static NoProcesses processes;
  auto watcher = meeting_watcher::spawn_meeting_watcher(
      std::move(signals), {camera, windows, processes, *os::backend().clock});
  if (!watcher) return Err(watcher.error());
  // A shared_ptr makes the lambda copyable, which a unique owner would not. Running it drops the
  // captured reference, and the watcher is destroyed when that was the last one.
  std::shared_ptr<meeting_watcher::MeetingWatcher> held = std::move(*watcher);
  return WatcherGuard([held]() mutable { held.reset(); });
}

std::optional<std::int32_t> MacPlatform::utc_offset_minutes_at(WallClockTime t) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
  // floor rounds down, so half a second before the epoch becomes -1 and is refused; truncation
  // would have given 0 and let it through.
  if (seconds < 0) return std::nullopt;
  const std::time_t whole = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (::localtime_r(&whole, &local) == nullptr) return std::nullopt;
  // tm_gmtoff is in seconds east of UTC: 19800 gives 330 minutes (+05:30), and -12600 gives -210
  // (-03:30).
  return static_cast<std::int32_t>(local.tm_gmtoff / 60);  // truncated toward zero
}

void MacPlatform::set_display_awake(bool) {}

std::chrono::nanoseconds MacPlatform::screen_settle_delay() {
  return std::chrono::milliseconds(500);
}

std::optional<std::chrono::nanoseconds> MacPlatform::idle_seconds() { return std::nullopt; }

bool MacPlatform::appearance_dark() { return false; }

std::optional<double> MacPlatform::system_cpu_sample() { return std::nullopt; }

ProcStats MacPlatform::proc_stats() { return ProcStats{}; }

std::vector<ScreenInfo> MacPlatform::screen_infos() { return workspace::published_screen_infos(); }

std::string MacPlatform::engine_name() {
  return engine_choice::from_env() == EngineChoice::FallbackOnly ? "mpv" : "avplayer";
}

void MacPlatform::show_lock_screen_still(const WallpaperItem&, const std::vector<ScreenId>&) {}
void MacPlatform::show_lock_screen(const WallpaperItem&, const std::vector<ScreenId>&) {}
void MacPlatform::cancel_lock_screen_still() {}
void MacPlatform::restore_lock_screen_originals() {}
void MacPlatform::set_lock_screen_overlay(const std::optional<OverlayFrame>&) {}

}  // namespace process
