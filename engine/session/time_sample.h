#pragma once
// The instant a request is judged at: the wall clock and the local offset from UTC, read once
// before the request takes the session lock, so that every decision of one request uses the same
// instant.

#include <cstdint>
#include <optional>

#include "engine/core/pomodoro.h"
#include "engine/platform.h"

namespace session {

struct TimeSample {
  WallClockTime now;
  std::optional<std::int32_t> utc_offset_minutes;

  static TimeSample take(Platform& platform) {
    const WallClockTime now = platform.now();
    return {now, platform.utc_offset_minutes_at(now)};
  }
};

}  // namespace session
