#pragma once
// The engine supervisor: a probe every 5 s; a dead engine is relaunched at the second failed probe
// in a row, at most 3 times within 60 s, then given up until it has served 60 s in a row or the
// user restarts it; a quit marker means the user quit the engine and the app ends with it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "app/core/daemon.h"

namespace app {

// Process-wide flags the supervisor reads and the engine commands write.
struct SupervisorFlags {
  std::atomic<bool> updating{false};                 // an update is being prepared
  std::atomic<std::uint64_t> restart_generation{0};  // raised by each successful user restart
};

// What one supervisor cycle does to the world; the app's version touches the socket, the files
// and the page, the tests' version records.
class SupervisorWorld {
 public:
  virtual ~SupervisorWorld() = default;
  virtual bool probe() = 0;
  virtual bool consume_quit_marker() = 0;
  virtual ServeOutcome relaunch() = 0;
  virtual void emit(const std::string& event) = 0;  // "daemon://stopped" also ends the app
  virtual std::string log_path() = 0;
};

class Supervisor {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kPeriod = std::chrono::seconds(5);
  static constexpr auto kWindow = std::chrono::seconds(60);
  static constexpr int kMaxRestarts = 3;

  explicit Supervisor(SupervisorFlags& flags);

  // One cycle after the 5 s sleep, at time `now`.
  void step(Clock::time_point now, SupervisorWorld& world);

 private:
  SupervisorFlags& flags_;
  std::uint64_t seen_generation_;
  std::uint32_t failed_probes_ = 0;
  std::deque<Clock::time_point> restart_stamps_;
  bool gave_up_ = false;
  bool stopped_reported_ = false;
  bool gave_up_reported_ = false;
  std::optional<Clock::time_point> healthy_since_;
};

}  // namespace app
