#pragma once
// CPU-load hysteresis for the busy pause: the machine turns busy (or calm again) only when every
// sample agrees for at least `hold`, from the first disagreeing sample to one at least that much
// later; one agreeing sample in between starts the wait over.

#include <chrono>
#include <optional>

namespace session {

struct BusyDetector {
  using Clock = std::chrono::steady_clock;

  Clock::duration hold = std::chrono::seconds(10);
  std::optional<Clock::time_point> since;
  double threshold = 80.0;  // percent; a sample must be strictly above it
  bool busy = false;

  // Feeds one sample; gives the new verdict when it flipped.
  std::optional<bool> sample(double percent, Clock::time_point now) {
    const bool candidate = percent > threshold;
    if (candidate == busy) {
      since.reset();
    } else if (!since) {
      since = now;
    } else if (now - *since >= hold) {
      busy = candidate;
      since.reset();
      return candidate;
    }
    return std::nullopt;
  }

  bool operator==(const BusyDetector&) const = default;
};

}  // namespace session
