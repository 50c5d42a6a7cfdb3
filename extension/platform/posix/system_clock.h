/*
 * Declares the clock with its two separate readings, wall and host.
 */
#pragma once
#include "extension/platform/clock.h"

namespace ext::posix {

class SystemClock final : public Clock {
 public:
  double wall_seconds() const override;
  std::int64_t host_nanos() const override;
};

}  // namespace ext::posix
