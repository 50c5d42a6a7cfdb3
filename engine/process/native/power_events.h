#pragma once
// Power, lock, space and appearance signals as `PowerEvent`s for the session, and the queries
// behind four platform operations. The watcher runs once per process: its sender sits in a
// once-set cell, so a second start fails even after the first watcher was dropped. It never
// prints.
//
// Three sources feed the channel: the workspace subscription (lock, space, app activation,
// low-power and appearance notifications, on the main thread), the thread "kestara-battery",
// which reads the power sources and low-power mode every 2 s of the OS layer's clock and sends
// what changed, and the start itself, which sends the current state once.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

#include "common/result.h"
#include "engine/process/native/workspace_subscription.h"
#include "engine/platform.h"
#include "os/api/system_info.h"

namespace power_events {

inline constexpr std::chrono::seconds kBatteryPoll{2};

class BatteryPoller;

// The running watcher; dropping it removes the subscription and joins the battery thread.
class PowerWatcher {
 public:
  PowerWatcher(std::unique_ptr<process::WorkspaceSubscription> subscription,
               std::unique_ptr<BatteryPoller> battery);
  ~PowerWatcher();
  PowerWatcher(const PowerWatcher&) = delete;
  PowerWatcher& operator=(const PowerWatcher&) = delete;

 private:
  std::unique_ptr<process::WorkspaceSubscription> subscription_;  // null without a display
  std::unique_ptr<BatteryPoller> battery_;
};

Result<std::unique_ptr<PowerWatcher>> spawn_power_watcher(Sender<PowerEvent> events);

// True when the providing power source is the battery; none without power-source information.
std::optional<bool> on_battery();
// The battery's charge; 100 while not on battery; none when nothing reports one.
std::optional<std::uint8_t> battery_percentage();
bool appearance_dark();
std::optional<std::chrono::nanoseconds> idle_seconds();
// A visible ordinary window covers some display to within one point on every side.
bool fullscreen_app_visible();

// The system-wide CPU load between two samples; the first gives none. Not shared: its owner
// serialises the calls.
class SystemCpu {
 public:
  std::optional<double> sample();

 private:
  std::optional<os::CpuTicks> previous_;
};

}  // namespace power_events
