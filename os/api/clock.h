#pragma once
// The steady time the event loop measures its waits in.

#include <chrono>

namespace os {

class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual time_point now() const = 0;
  // How long a thread that waits for a time on this clock may sleep before it reads the clock
  // again: a clock that moves at the system's pace is read when the wait is over; one that is
  // moved by hand tells the waiter nothing and is read often.
  virtual std::chrono::nanoseconds recheck_interval() const {
    return std::chrono::nanoseconds::max();
  }
};

// The system's steady clock.
class SystemClock final : public Clock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace os
