#pragma once
// The two clocks the extension reads: wall time for the countdown, host time for timebases.

#include <cstdint>

namespace ext {

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds since 1970.
  virtual double wall_seconds() const = 0;
  // A monotonic count of nanoseconds.
  virtual std::int64_t host_nanos() const = 0;
};

}  // namespace ext
