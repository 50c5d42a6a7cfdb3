/*
 * Runs timers on virtual time, so a test decides when they fire. The clock holds its timers
 * weakly, so one dropped by its owner no longer fires, while each timer keeps a plain pointer to
 * the clock, which must outlive it.
 */
#include "extension/testing/fake_clock.h"

#include <atomic>
#include <cmath>
#include <limits>

namespace ext::testing {

struct FakeClock::FakeTimer final : TimerSource {
  const FakeClock* clock = nullptr;
  std::int64_t next = 0;
  std::int64_t interval = 0;
  bool scheduled = false;
  bool resumed = false;
  std::atomic<bool> cancelled{false};
  Task handler;

  void schedule(double start, double every, double) override {
    next = clock->host_nanos() + std::llround(start * 1e9);
    interval = std::llround(every * 1e9);
    scheduled = true;
  }
  void set_handler(Task h) override { handler = std::move(h); }
  void resume() override { resumed = true; }
  void cancel() override { cancelled = true; }
  bool live() const { return scheduled && resumed && !cancelled; }
};

std::shared_ptr<TimerSource> FakeClock::make_timer() {
  auto timer = std::make_shared<FakeTimer>();
  timer->clock = this;
  timers_.push_back(timer);
  return timer;
}

// Steps to the earliest due timer, sets both clocks to its time, runs it and searches again, so
// handlers may add or cancel timers. A timer first due at 0.25 s and repeating every 0.25 s fires
// four times in advance(1.0).
void FakeClock::advance(double seconds) {
  const std::int64_t end = host_ + std::llround(seconds * 1e9);
  for (;;) {
    std::shared_ptr<FakeTimer> due;
    std::int64_t at = std::numeric_limits<std::int64_t>::max();
    for (const auto& weak : timers_)
      if (const auto t = weak.lock(); t && t->live() && t->next <= end && t->next < at)
        due = t, at = t->next;
    if (!due) break;
    wall_ += static_cast<double>(at - host_) / 1e9;
    host_ = at;
    // Moved on before the handler runs, so a handler that reschedules keeps its new time. A
    // one-shot goes about 146 years ahead.
    due->next += due->interval > 0 ? due->interval : std::numeric_limits<std::int64_t>::max() / 2;
    if (due->handler) due->handler();
  }
  wall_ += static_cast<double>(end - host_) / 1e9;
  host_ = end;
}

int FakeClock::live_timers() const {
  int n = 0;
  for (const auto& weak : timers_)
    if (const auto t = weak.lock(); t && t->live()) ++n;
  return n;
}

}  // namespace ext::testing
