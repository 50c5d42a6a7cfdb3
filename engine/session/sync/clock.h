#pragma once
// The session's source of time, injected so that tests and the simulator run ticks, debounces and
// timers in virtual time. `RealClock` reads the system clocks and sleeps on asio timers;
// `VirtualClock` moves only when told to.

#include <asio/awaitable.hpp>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>

#include "engine/session/sync/wait_queue.h"

namespace session {

// One sample of both clocks, taken together.
struct Instant {
  std::chrono::steady_clock::time_point steady;
  std::chrono::system_clock::time_point wall;
};

class SessionClock {
 public:
  virtual ~SessionClock() = default;

  virtual Instant now() const = 0;
  // Returns once steady time has reached `deadline` (at once if it has). Cancellable.
  virtual asio::awaitable<void> sleep_until(std::chrono::steady_clock::time_point deadline) = 0;
};

class RealClock final : public SessionClock {
 public:
  Instant now() const override;
  asio::awaitable<void> sleep_until(std::chrono::steady_clock::time_point deadline) override;
};

class VirtualClock final : public SessionClock {
 public:
  explicit VirtualClock(Instant start);

  Instant now() const override;
  asio::awaitable<void> sleep_until(std::chrono::steady_clock::time_point deadline) override;

  // Moves both clocks forward by `step` and wakes every sleeper whose deadline has come, earliest
  // deadline first, sleepers with the same deadline in the order they began to sleep. Throws
  // std::invalid_argument for a negative step.
  void advance(std::chrono::steady_clock::duration step);

  // The earliest deadline of a sleep in progress, if any.
  std::optional<std::chrono::steady_clock::time_point> next_deadline() const;

 private:
  mutable std::mutex mutex_;
  Instant now_;
  std::multimap<std::chrono::steady_clock::time_point, WaitQueue*> sleepers_;
};

}  // namespace session
