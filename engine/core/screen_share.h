#pragma once
// Screen-share mode with hysteresis: it starts once the system's sharing indicator has stayed on
// for 200 ms and ends only after the indicator has stayed off for 2 s, judged at the observations,
// so a single stray observation either way changes nothing.

#include <chrono>
#include <optional>

class ScreenShareDetector {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr Clock::duration kArmDelay = std::chrono::milliseconds(200);
  static constexpr Clock::duration kDisarmDelay = std::chrono::seconds(2);

  // Feeds one observation of the indicator; returns whether screen-share mode is active after it.
  bool update(Clock::time_point now, bool indicator_on);
  // The verdict of the last observation.
  bool active() const { return active_; }

 private:
  std::optional<Clock::time_point> sharing_since_;  // first on observation of the current run
  std::optional<Clock::time_point> idle_since_;     // first off observation while active
  bool active_ = false;
};
