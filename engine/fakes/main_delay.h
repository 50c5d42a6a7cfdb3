#pragma once
// The real video hosts, still renderer, still and overlay pools and screen queries do their work
// as main-thread jobs while the caller waits; their fakes have no main thread. A test makes that
// main thread slow with one delay, which each of those fake operations first sleeps, real time, on
// its caller's thread. Platform calls never wait here.

#include <atomic>
#include <chrono>
#include <thread>

namespace fakes {

class MainDelay {
 public:
  // Every later operation waits `delay` (none at first).
  void set(std::chrono::milliseconds delay) { ms_.store(delay.count(), std::memory_order_relaxed); }

  void wait() const {
    const std::chrono::milliseconds delay(ms_.load(std::memory_order_relaxed));
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
  }

 private:
  std::atomic<std::chrono::milliseconds::rep> ms_{0};
};

}  // namespace fakes
