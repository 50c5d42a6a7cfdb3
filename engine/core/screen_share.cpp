/*
 * Times the current run of equal observations and flips the mode once that run has lasted its
 * delay.
 */
#include "engine/core/screen_share.h"

bool ScreenShareDetector::update(Clock::time_point now, bool indicator_on) {
  if (indicator_on) {
    idle_since_.reset();
    if (!sharing_since_) sharing_since_ = now;
    if (active_) return true;
    if (now < *sharing_since_) return false;
    if (now - *sharing_since_ >= kArmDelay) active_ = true;
    return active_;
  }
  sharing_since_.reset();
  if (!active_) return false;
  if (!idle_since_) {
    idle_since_ = now;
    return true;
  }
  // A time before the run's start changes neither the mode nor the start.
  if (now < *idle_since_) return true;
  if (now - *idle_since_ >= kDisarmDelay) {
    active_ = false;
    idle_since_.reset();
  }
  return active_;
}
