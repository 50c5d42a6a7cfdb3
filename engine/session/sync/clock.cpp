/*
 * Provides real time through asio timers and virtual time that moves only when `advance` is
 * called. A virtual sleeper lists its own wait queue under its deadline, and `advance` moves the
 * time, then wakes those due, all under one mutex.
 */
#include "engine/session/sync/clock.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <stdexcept>

namespace session {

Instant RealClock::now() const {
  return {std::chrono::steady_clock::now(), std::chrono::system_clock::now()};
}

asio::awaitable<void> RealClock::sleep_until(std::chrono::steady_clock::time_point deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  co_await timer.async_wait(asio::use_awaitable);
}

VirtualClock::VirtualClock(Instant start) : now_(start) {}

Instant VirtualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

asio::awaitable<void> VirtualClock::sleep_until(std::chrono::steady_clock::time_point deadline) {
  // Lives in this coroutine's frame while `sleepers_` holds a plain pointer to it, so the entry
  // must be gone before the frame ends.
  WaitQueue wake(mutex_);
  {
    std::lock_guard lock(mutex_);
    if (deadline <= now_.steady) co_return;
    sleepers_.emplace(deadline, &wake);
  }
  // Leaves the timetable however the sleep ends, woken or cancelled.
  struct Unlist {
    VirtualClock& clock;
    WaitQueue* wake;
    ~Unlist() {
      std::lock_guard lock(clock.mutex_);
      // Matches by queue, not by deadline, because several sleepers may share one deadline; finds
      // nothing if `advance` already erased the entry.
      std::erase_if(clock.sleepers_,
                    [this](const auto& sleeper) { return sleeper.second == wake; });
    }
  } unlist{*this, &wake};
  // Testing the deadline again covers an `advance` that ran after the lock above was released.
  co_await wake.wait([this, deadline] { return deadline <= now_.steady; });
}

void VirtualClock::advance(std::chrono::steady_clock::duration step) {
  if (step < step.zero()) throw std::invalid_argument("virtual time cannot go back");
  std::lock_guard lock(mutex_);
  now_.steady += step;
  now_.wall += std::chrono::duration_cast<std::chrono::system_clock::duration>(step);
  // A deadline equal to the new time is due: with sleepers at 5, 10 and 12 s, reaching 10 s wakes
  // the first two.
  const auto due_end = sleepers_.upper_bound(now_.steady);
  for (auto it = sleepers_.begin(); it != due_end; ++it) it->second->wake_all();
  sleepers_.erase(sleepers_.begin(), due_end);
}

std::optional<std::chrono::steady_clock::time_point> VirtualClock::next_deadline() const {
  std::lock_guard lock(mutex_);
  if (sleepers_.empty()) return std::nullopt;
  return sleepers_.begin()->first;
}

}  // namespace session
