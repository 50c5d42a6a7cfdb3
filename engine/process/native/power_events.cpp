/*
 * Turns workspace notifications and polled power readings into events pushed through one
 * process-wide sender. spawn_power_watcher fills that sender before it subscribes or starts the
 * poller, because both deliver through it; from then on the workspace callback, the polling thread
 * and the starting thread can each call it. The query functions further down read the OS layer
 * afresh on every call, and the callback, the poller and the start share them. Only the poller and
 * SystemCpu remember an earlier reading to compare with.
 */
#include "engine/process/native/power_events.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <system_error>

#include "engine/process/native/once_cell.h"
#include "engine/process/native/panic.h"
#include "os/api/backend.h"
#include "os/api/geometry.h"

namespace power_events {
namespace {

process::OnceCell<Sender<PowerEvent>> POWER_TX;

void send(PowerEvent event) {
  // An unset cell drops the event silently, so callers need no check of their own.
  if (const auto* tx = POWER_TX.get()) (*tx)(event);
}

void send_flag(PowerEvent::Kind kind, bool on) { send(PowerEvent::signal(kind, on)); }

// What the power-source callback sends: the source, then the level, each when known.
void send_power_state(std::optional<bool> battery, std::optional<std::uint8_t> percent) {
  // An unknown value sends nothing, so a change from known to unknown is not reported.
  if (battery) send_flag(PowerEvent::Kind::PowerSource, *battery);
  if (percent) send(PowerEvent::battery_level(*percent));
}

void on_workspace_signal(os::WorkspaceSignal signal) {
  using os::WorkspaceSignal;
  switch (signal) {
    case WorkspaceSignal::SessionResigned:
      return send_flag(PowerEvent::Kind::ScreenLocked, true);
    case WorkspaceSignal::SessionActivated:
      return send_flag(PowerEvent::Kind::ScreenLocked, false);
    // Neither signal says whether a window is full screen, so both measure the windows anew. The
    // answer is sent even when it equals the previous one.
    case WorkspaceSignal::SpaceChanged:
    case WorkspaceSignal::AppActivated:
      return send_flag(PowerEvent::Kind::FullscreenApp, fullscreen_app_visible());
    // The signal carries no value, so the mode is read here. The poller compares with its own last
    // reading and may report the same change again.
    case WorkspaceSignal::PowerState:
      return send_flag(PowerEvent::Kind::LowPowerMode, os::backend().system->low_power_mode());
    case WorkspaceSignal::Appearance:
      return send_flag(PowerEvent::Kind::AppearanceChanged, appearance_dark());
    case WorkspaceSignal::ScreenParameters:
      return;
  }
}

}  // namespace

// The thread "kestara-battery": reads the power state every poll period and sends what changed
// since the reading before (the start's reading is the first).
class BatteryPoller {
 public:
  struct Reading {
    // An empty field compares unequal to every known value, so information that appears or
    // vanishes counts as a change.
    std::optional<bool> battery;
    std::optional<std::uint8_t> percent;
    bool low_power = false;
  };

  // Starts the thread and waits for its first reading. Throws std::system_error when the
  // thread cannot start.
  BatteryPoller() {
    // Shared with the thread because the constructor may return while set_value is still
    // finishing; a promise on this stack could be destroyed under it.
    auto ready = std::make_shared<std::promise<void>>();
    auto handed_over = ready->get_future();
    thread_ = process::spawn_named("kestara-battery", [this, ready] {
      last_ = read();
      // The first poll is due one period after this reading, before the caller goes on.
      const auto first = os::backend().clock->now() + kBatteryPoll;
      ready->set_value();
      run(first);
    });
    handed_over.wait();
  }

  ~BatteryPoller() {
    {
      // Changing the flag under the mutex keeps the thread from missing the wake-up between
      // testing stopping_ and starting to wait.
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    // A poll in progress finishes first, since run tests the flag again only after retaking the
    // lock.
    thread_.join();
  }

 private:
  static Reading read() {
    return {on_battery(), battery_percentage(), os::backend().system->low_power_mode()};
  }

  void run(os::Clock::time_point next) {
    auto& clock = *os::backend().clock;
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      const auto left = next - clock.now();
      if (left > decltype(left)::zero()) {
        // The OS layer's clock may be a test's: it is read again after each real wait.
        wake_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(left, kBatteryPoll));
        // Going back to the loop's test makes an early or spurious wake-up harmless, and it is how
        // a stop request ends the wait.
        continue;
      }
      // Counted from now, not from the missed due time: if a poll is due at 2 s and the clock
      // jumps to 10 s, one poll runs and the next is due at 12 s.
      next = clock.now() + kBatteryPoll;
      // The OS calls and the sends run unlocked, so they never hold up a thread that wants to set
      // stopping_.
      lock.unlock();
      const Reading now = read();
      // A change in either field sends both: a drop from 80 to 79 on battery also repeats that the
      // battery is in use.
      if (now.battery != last_.battery || now.percent != last_.percent)
        send_power_state(now.battery, now.percent);
      if (now.low_power != last_.low_power)
        send_flag(PowerEvent::Kind::LowPowerMode, now.low_power);
      last_ = now;
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  // Needs no lock, because only the polling thread touches it.
  Reading last_;
  std::thread thread_;
};

PowerWatcher::PowerWatcher(std::unique_ptr<process::WorkspaceSubscription> subscription,
                           std::unique_ptr<BatteryPoller> battery)
    : subscription_(std::move(subscription)), battery_(std::move(battery)) {}

// Defined here because the header only declares BatteryPoller, and unique_ptr needs the complete
// type to delete it. Members are destroyed in reverse order, so the poller is joined before the
// subscription goes.
PowerWatcher::~PowerWatcher() = default;

Result<std::unique_ptr<PowerWatcher>> spawn_power_watcher(Sender<PowerEvent> events) {
  // Success here uses up the process's one start: a failure further down does not empty the cell.
  if (!POWER_TX.set(events)) return Err("power watcher already spawned in this process");
  auto subscribed = process::subscribe_on_main(on_workspace_signal);
  if (!subscribed) return Err(subscribed.error());
  // Without a display the watcher runs on the power sources alone.
  std::unique_ptr<process::WorkspaceSubscription> subscription;
  if (*subscribed) subscription = std::move(**subscribed);
  std::unique_ptr<BatteryPoller> battery;
  try {
    battery = std::make_unique<BatteryPoller>();
  } catch (const std::system_error& error) {
    // Returning here also destroys the local subscription, if there is one.
    return Err(std::string("battery thread failed to start: ") + error.what());
  }
  // Read after the poller took its first reading, so a change in between still differs from that
  // reading and the next poll sends it.
  send_power_state(on_battery(), battery_percentage());
  // Sent only when on, unlike the appearance below, which is sent either way.
  if (os::backend().system->low_power_mode()) send_flag(PowerEvent::Kind::LowPowerMode, true);
  send_flag(PowerEvent::Kind::AppearanceChanged, appearance_dark());
  return std::make_unique<PowerWatcher>(std::move(subscription), std::move(battery));
}

std::optional<bool> on_battery() {
  const auto sources = os::backend().system->power_sources();
  if (!sources) return std::nullopt;
  return sources->providing_type == os::kBatteryPower;
}

std::optional<std::uint8_t> battery_percentage() {
  const auto sources = os::backend().system->power_sources();
  if (!sources) return std::nullopt;
  if (sources->providing_type != os::kBatteryPower) return 100;
  for (const auto& source : sources->sources) {
    // A source lacking either figure, or with a maximum that cannot be divided by, is passed over;
    // the first usable one decides alone.
    if (!source.current || !source.maximum || *source.maximum <= 0) continue;
    const double percent = std::round(*source.current / *source.maximum * 100);
    // Clamped before the cast, because converting a double outside the target's range is
    // undefined: 300 of 100 gives 100.
    return static_cast<std::uint8_t>(std::clamp(percent, 0.0, 100.0));
  }
  return std::nullopt;
}

bool appearance_dark() {
  const auto style = os::backend().system->appearance_style();
  return style && style->find("Dark") != std::string::npos;
}

std::optional<std::chrono::nanoseconds> idle_seconds() {
  const auto seconds = os::backend().system->seconds_since_input();
  // The negated comparison also rejects NaN, which a plain test for less than zero would let
  // through.
  if (!seconds || !(*seconds >= 0)) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(*seconds));
}

bool fullscreen_app_visible() {
  auto* system = os::backend().system;
  const auto displays = system->display_bounds();
  // A failed listing of displays or windows reads as no fullscreen app, not as an error.
  if (!displays) return false;
  const auto windows = system->on_screen_windows();
  if (!windows) return false;
  for (const auto& window : *windows) {
    if (window.layer != 0) continue;
    for (const os::Rect& d : *displays)
      if (os::covers(window.bounds, d)) return true;
  }
  return false;
}

std::optional<double> SystemCpu::sample() {
  const auto ticks = os::backend().system->cpu_ticks();
  if (!ticks) return std::nullopt;
  std::optional<double> load;
  if (previous_) {
    const auto busy = [](const os::CpuTicks& t) { return t.user + t.system + t.nice; };
    const auto floored = [](std::uint64_t now, std::uint64_t before) {
      // A counter that went backwards counts as no progress instead of wrapping to a huge unsigned
      // difference.
      return now > before ? now - before : 0;
    };
    const double d_busy = static_cast<double>(floored(busy(*ticks), busy(*previous_)));
    const double d_idle = static_cast<double>(floored(ticks->idle, previous_->idle));
    // With busy up 30 ticks and idle up 70 the load is 30. Two samples without any progress give 0
    // and avoid dividing 0 by 0.
    load = d_busy + d_idle == 0 ? 0.0 : d_busy / (d_busy + d_idle) * 100;
  }
  // A failed read returned earlier and left the old ticks in place, so the next load spans the
  // gap.
  previous_ = ticks;
  return load;
}

}  // namespace power_events
