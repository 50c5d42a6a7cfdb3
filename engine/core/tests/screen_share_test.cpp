/*
 * Feeds the detector timelines of indicator observations that carry their own times, so the delays
 * of 200 ms for on and 2 s for off are checked without sleeping. Each test starts from a fresh
 * detector and keeps its observations in order, because an answer depends on those before it.
 */
#include "engine/core/screen_share.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = ScreenShareDetector::Clock;

struct Obs {
  Clock::duration when;
  bool indicator;
  bool active;  // expected result
};

void run(ScreenShareDetector& d, const std::vector<Obs>& timeline) {
  for (const auto& o : timeline)
    EXPECT_EQ(d.update(Clock::time_point{} + o.when, o.indicator), o.active)
        << "at " << std::chrono::duration_cast<std::chrono::milliseconds>(o.when).count()
        << " ms, indicator " << o.indicator;
}

TEST(ScreenShareDetector, StartsAfterTheIndicatorStaysOnFor200ms) {
  ScreenShareDetector d;
  run(d, {{0ms, false, false}, {0ms, true, false}, {150ms, true, false}, {250ms, true, true}});
}

TEST(ScreenShareDetector, ExactlyTheDelaysSwitch) {
  ScreenShareDetector d;
  run(d, {{0ms, true, false}, {200ms, true, true}, {1s, false, true}, {3s, false, false}});
}

TEST(ScreenShareDetector, EndsOnlyAfterTheIndicatorStaysOffFor2s) {
  ScreenShareDetector d;
  // The off run begins at 10 s: 11900 ms is 1.9 s into it and still active, 12 s is exactly 2 s
  // and ends the mode.
  run(d, {{0ms, true, false},
          {300ms, true, true},
          {10s, false, true},
          {11900ms, false, true},
          {12s, false, false},
          {13s, false, false}});
}

TEST(ScreenShareDetector, OnObservationResetsTheOffCount) {
  ScreenShareDetector d;
  // Counted from 10 s the mode would end by 13 s. Counted from 11500 ms, 13 s is only 1.5 s in.
  run(d, {{0ms, true, false},
          {300ms, true, true},
          {10s, false, true},
          {11s, true, true},
          {11500ms, false, true},  // the off count starts again here
          {13s, false, true},
          {13500ms, false, false}});
}

TEST(ScreenShareDetector, SingleStrayObservationsChangeNothing) {
  ScreenShareDetector d;
  // One on among offs: the on-run is forgotten by the next off.
  run(d, {{0ms, true, false},
          {100ms, false, false},
          {300ms, true, false},
          {400ms, true, false},
          {500ms, true, true}});
  // One off among ons keeps the mode.
  run(d, {{600ms, false, true}, {700ms, true, true}, {5s, true, true}});
}

TEST(ScreenShareDetector, ClockGoingBackwardsNeverSwitches) {
  ScreenShareDetector d;
  // From 10 s back to 5 s the elapsed time is negative, which must not pass for a long run.
  run(d, {{10s, true, false}, {5s, true, false}, {10300ms, true, true}});
  run(d, {{20s, false, true}, {15s, false, true}, {22s, false, false}});
}

}  // namespace
