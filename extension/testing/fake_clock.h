#pragma once
// Virtual time: `advance` moves both clocks and fires the timers that come due, in time order,
// on the calling thread.

#include <memory>
#include <vector>

#include "extension/platform/clock.h"
#include "extension/platform/threads.h"

namespace ext::testing {

class FakeClock final : public Clock, public TimerFactory {
 public:
  explicit FakeClock(double wall_seconds = 1'700'000'000.0) : wall_(wall_seconds) {}
  double wall_seconds() const override { return wall_; }
  std::int64_t host_nanos() const override { return host_; }
  std::shared_ptr<TimerSource> make_timer() override;

  void advance(double seconds);
  // Timers scheduled, resumed and not cancelled.
  int live_timers() const;

  struct FakeTimer;

 private:
  double wall_;
  std::int64_t host_ = 0;
  std::vector<std::weak_ptr<FakeTimer>> timers_;
};

}  // namespace ext::testing
