#pragma once
// The store's clock held at one time while the object lives: backup names take this stamp.

#include <cstdint>

#include "engine/core/store.h"

struct FixedClock {
  explicit FixedClock(std::int64_t ms) {
    store::seams().now_ms = [ms] { return ms; };
  }
  ~FixedClock() { store::reset_seams(); }
};
