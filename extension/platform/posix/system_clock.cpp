/*
 * Reads two kernel clocks: the realtime one as fractional seconds, which can jump when the system
 * time is set, and the monotonic one as whole nanoseconds, which does not run backwards.
 */
#include "extension/platform/posix/system_clock.h"

#include <time.h>

namespace ext::posix {

double SystemClock::wall_seconds() const {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::int64_t SystemClock::host_nanos() const {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace ext::posix
