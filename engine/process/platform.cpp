/*
 * Answers the session's platform calls by passing them to the watchers, samplers and lock-screen
 * code. A started watcher comes back as a guard that owns it, and one that fails to start comes
 * back as its error. The meeting watcher is fed from the OS backend and from two objects that live
 * as long as the process. The CPU and process samplers keep state between calls, so each is used
 * under its own mutex.
 */
#include "engine/process/platform.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <memory>

#include "engine/engine_choice.h"
#include "engine/process/meeting_watcher.h"
#include "engine/process/native/app_watcher.h"
#include "engine/process/native/proc_stats.h"
#include "engine/process/screen_watcher.h"
#include "engine/session/diagnostics.h"
#include "engine/stills/native/lock_screen/lock_overlay.h"
#include "engine/stills/native/lock_screen/lock_screen.h"
#include "engine/stills/native/lock_screen/restore.h"
#include "engine/stills/native/workspace.h"
#include "os/api/backend.h"
#include "os/linux/camera.h"
#include "os/linux/share_windows.h"

namespace process {

namespace {

// The watcher boxed in a guard that drops it.
template <class Watcher>
Result<WatcherGuard> guard(Result<std::unique_ptr<Watcher>> watcher) {
  if (!watcher) return Err(watcher.error());
  // Moving the unique_ptr into a shared_ptr keeps the lambda copyable. Copies share the watcher,
  // which is destroyed once the last reference is reset or dropped; mutable is needed because the
  // call resets the captured pointer.
  return WatcherGuard(
      [held = std::shared_ptr<Watcher>(std::move(*watcher))]() mutable { held.reset(); });
}

}  // namespace

Result<WatcherGuard> MacPlatform::spawn_power_watcher(Sender<PowerEvent> events) {
  return guard(power_events::spawn_power_watcher(std::move(events)));
}

Result<WatcherGuard> MacPlatform::spawn_screen_watcher(Sender<ScreenSignal> changes) {
  return guard(screen_watcher::spawn_watcher(std::move(changes)));
}

Result<WatcherGuard> MacPlatform::spawn_app_watcher(std::vector<std::string> bundle_ids,
                                                    Sender<std::string> apps) {
  return guard(app_watcher::spawn_app_watcher(std::move(bundle_ids), std::move(apps)));
}

namespace {

// The share detector's view of the system: the OS layer's window list, with the sharing bars and
// the apps' names as X11 shows them.
class SystemWindows final : public meeting_watcher::WindowSource {
 public:
  std::vector<os::Rect> displays() override {
    // A failed query reads the same as having no displays.
    return os::backend().system->display_bounds().value_or(std::vector<os::Rect>{});
  }
  std::optional<std::vector<meeting_watcher::ShareWindow>> windows() override {
    auto listed = os::backend().system->on_screen_windows();
    // Unlike in displays(), a failure stays distinct from an empty list.
    if (!listed) return std::nullopt;
    std::vector<meeting_watcher::ShareWindow> windows;
    windows.reserve(listed->size());
    for (os::WindowInfo& window : *listed) {
      // Worked out before the push, because the name is moved out of the window there. Braced
      // initialisers run left to right, so share_owner still sees the name, but a call in the last
      // position would not.
      const bool bar = os::linux_x11::is_capture_bar(window);
      windows.push_back({os::linux_x11::share_owner(window), std::move(window.name),
                         static_cast<double>(window.layer), window.alpha, window.bounds, bar});
    }
    return windows;
  }
};

}  // namespace

Result<WatcherGuard> MacPlatform::spawn_meeting_watcher(Sender<MeetingSignal> signals) {
  // Static, so that both outlive any watcher still using them; later calls reuse the same two
  // objects.
  static os::linux_x11::LinuxCamera camera;
  static SystemWindows windows;
  // On X11 the capturing program grabs the screen itself: no capture process to follow.
  auto watcher = meeting_watcher::spawn_meeting_watcher(
      std::move(signals),
      {camera, windows, *os::backend().processes, *os::backend().clock, std::nullopt});
  if (!watcher) return Err(watcher.error());
  std::shared_ptr<meeting_watcher::MeetingWatcher> held = std::move(*watcher);
  return WatcherGuard([held]() mutable { held.reset(); });
}

std::optional<std::int32_t> MacPlatform::utc_offset_minutes_at(WallClockTime t) {
  // Rounds down, not toward zero, so half a second before 1970 becomes -1 and is refused instead
  // of passing as 0.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
  if (seconds < 0) return std::nullopt;
  const std::time_t whole = static_cast<std::time_t>(seconds);
  // localtime_r keeps the zone it read first; tzset() reads it again when /etc/localtime changed
  // since (a new zone set by the user or on travel), so the offset follows without a restart.
  ::tzset();
  std::tm local{};
  if (::localtime_r(&whole, &local) == nullptr) return std::nullopt;
  // tm_gmtoff is in seconds east of UTC and holds for t itself, daylight saving included: 19800
  // gives 330, -12600 gives -210.
  return static_cast<std::int32_t>(local.tm_gmtoff / 60);  // truncated toward zero
}

void MacPlatform::set_display_awake(bool on) {
  // A failure is only printed; the caller is not told and carries on.
  if (auto done = display_awake_.set(on); !done)
    session::stderr_line(
        fmt::format("kestarad: display-awake assertion ({}) failed: {}", on, done.error()));
}

std::chrono::nanoseconds MacPlatform::screen_settle_delay() {
  return std::chrono::milliseconds(500);
}

std::optional<std::chrono::nanoseconds> MacPlatform::idle_seconds() {
  return power_events::idle_seconds();
}

bool MacPlatform::appearance_dark() { return power_events::appearance_dark(); }

std::optional<double> MacPlatform::system_cpu_sample() {
  // Each sampler has its own mutex, so a system CPU reading does not wait for proc_stats.
  std::lock_guard lock(cpu_mutex_);
  return cpu_.sample();
}

ProcStats MacPlatform::proc_stats() {
  std::lock_guard lock(stats_mutex_);
  // Without a full sample the CPU figure is left empty and memory is read separately, under the
  // same lock.
  if (auto sample = stats_.sample()) return ProcStats{sample->cpu_pct, sample->ram_mb};
  return ProcStats{std::nullopt, stats_.memory_mb()};
}

std::vector<ScreenInfo> MacPlatform::screen_infos() { return workspace::published_screen_infos(); }

std::string MacPlatform::engine_name() {
  return engine_choice::from_env() == EngineChoice::FallbackOnly ? "mpv" : "avplayer";
}

void MacPlatform::show_lock_screen_still(const WallpaperItem& item,
                                         const std::vector<ScreenId>& screens) {
  // The flag is all that separates this from show_lock_screen, which passes true.
  lock_screen::show_for(item, screens, false);
}

void MacPlatform::show_lock_screen(const WallpaperItem& item,
                                   const std::vector<ScreenId>& screens) {
  lock_screen::show_for(item, screens, true);
}

void MacPlatform::cancel_lock_screen_still() { lock_screen::cancel_pending(); }

void MacPlatform::restore_lock_screen_originals() {
  // The stop waits for the workers this makes stale, within its budget.
  lock_screen::restore_original();
}

void MacPlatform::set_lock_screen_overlay(const std::optional<OverlayFrame>& frame) {
  lock_screen::set_overlay(frame);
}

}  // namespace process
