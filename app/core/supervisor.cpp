/*
 * Turns one health probe per step into relaunches and page events. All times come from the
 * caller's `now`, and the counters need no lock as long as one thread calls step; only the flags
 * are shared.
 */
#include "app/core/supervisor.h"

#include <fmt/format.h>

namespace app {

Supervisor::Supervisor(SupervisorFlags& flags)
    : flags_(flags), seen_generation_(flags.restart_generation.load()) {}

void Supervisor::step(Clock::time_point now, SupervisorWorld& world) {
  if (flags_.updating.load()) return;
  // A user restart wipes the whole history, so relaunching works again even after giving up.
  if (const auto gen = flags_.restart_generation.load(); gen != seen_generation_) {
    gave_up_ = stopped_reported_ = gave_up_reported_ = false;
    failed_probes_ = 0;
    restart_stamps_.clear();
    healthy_since_.reset();
    seen_generation_ = gen;
  }
  if (world.probe()) {
    failed_probes_ = 0;
    stopped_reported_ = gave_up_reported_ = false;
    if (!healthy_since_) {
      healthy_since_ = now;
    } else if (now - *healthy_since_ >= kWindow) {
      gave_up_ = false;
      restart_stamps_.clear();
      // Starts a new healthy window, so the history is cleared again after each further 60 s.
      healthy_since_ = now;
    }
    return;
  }
  const bool quit_marker = world.consume_quit_marker();
  healthy_since_.reset();
  if (stopped_reported_) return;
  if (quit_marker) {
    stopped_reported_ = true;
    fmt::print(stderr, "kestara-ui: kestarad quit from the menu bar; not relaunching\n");
    world.emit("daemon://stopped");
    return;
  }
  if (++failed_probes_ < 2) return;
  failed_probes_ = 0;
  if (!gave_up_) {
    // Only restarts younger than 60 s count: with relaunches at 0, 20 and 40 s, a fourth at 55 s
    // is refused, while at 60 s the first has expired.
    while (!restart_stamps_.empty() && now - restart_stamps_.front() >= kWindow)
      restart_stamps_.pop_front();
    if (restart_stamps_.size() < kMaxRestarts) {
      restart_stamps_.push_back(now);
      // An update may have begun during the probe.
      if (flags_.updating.load()) return;
      if (world.relaunch() != ServeOutcome::NotStarted) world.emit("daemon://restarted");
      return;
    }
    gave_up_ = true;
  }
  if (gave_up_reported_) return;
  gave_up_reported_ = true;
  fmt::print(stderr,
             "kestara-ui: kestarad died too often ({} restarts within {} s); giving up (log: {})\n",
             kMaxRestarts, kWindow.count(), world.log_path());
  world.emit("daemon://gave-up");
}

}  // namespace app
