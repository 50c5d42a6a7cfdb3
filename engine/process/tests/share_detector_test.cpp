#include "engine/process/share_detector.h"

#include <gtest/gtest.h>

#include "engine/process/tests/share_test_world.h"
#include "os/model/world.h"

namespace {

using namespace std::chrono_literals;
using meeting_watcher::CaptureShareDetector;
using meeting_watcher::Observation;
using meeting_watcher::SharePath;

const Observation kIndicator{true, false, false};
const Observation kOverlay{true, true, false};
const Observation kOverlaySuppressed{true, true, true};
const Observation kNothing{false, false, false};

// replayd sampled every 280 ms, its rate set per step.
struct Detector {
  os::model::ManualClock clock;
  FakeProcesses processes;
  CaptureShareDetector detector;
  explicit Detector(bool display_link = false, bool trace = false)
      : detector(processes, clock, display_link, trace, "replayd") {
    processes.run("replayd", 88);
  }
  // One cycle 280 ms after the last, replayd having used `rate` ns per 280 ms.
  bool step(std::uint64_t rate, Observation seen = kIndicator) {
    clock.advance(280ms);
    processes.burn("replayd", rate);
    return detector.update(seen);
  }
  // The first sample plus 40 quiet rates: a floor of `floor`.
  void settle(std::uint64_t floor = 200'000) {
    detector.update(kIndicator);
    for (int i = 0; i < 40; ++i) ASSERT_FALSE(step(floor));
  }
};

TEST(ShareDetector, NormalisedRate) {
  EXPECT_EQ(meeting_watcher::normalised_rate(0, 1'000'000, 280ms), 1'000'000u);
  EXPECT_EQ(meeting_watcher::normalised_rate(0, 1'000'000, 560ms), 500'000u);
  EXPECT_EQ(meeting_watcher::normalised_rate(5, 1, 280ms), 0u) << "the delta saturates";
  EXPECT_EQ(meeting_watcher::normalised_rate(0, 1, 0ns), 280'000'000u) << "at least 1 ns";
  EXPECT_EQ(meeting_watcher::normalised_rate(0, UINT64_MAX / 2, 280ms), UINT64_MAX / 2)
      << "128-bit intermediate";
}

TEST(ShareDetector, ShareOverlayAtTheFifthCycleAndSuppressorResetsTheStreak) {
  Detector d;
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(d.step(0, kOverlay)) << i;
  EXPECT_FALSE(d.step(0, kOverlaySuppressed));
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(d.step(0, kOverlay)) << i;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(d.step(0, kOverlay));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "screen-share: detected (path=Some(ShareOverlay), share_level_us=-1, floor_us=0, "
            "keepalive_us=700, last_norm_us=-1)\n");
}

TEST(ShareDetector, ConsecutiveAfterSixRatesFarAboveTheFloor) {
  Detector d;
  d.settle();
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(d.step(1'300'000)) << i;
  EXPECT_TRUE(d.step(1'300'000));
  EXPECT_EQ(d.detector.path(), SharePath::Consecutive);

  Detector e;
  e.settle();
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(e.step(1'300'000));
  EXPECT_FALSE(e.step(1'299'000)) << "1.099 ms above the floor breaks the streak";
}

TEST(ShareDetector, DutyCycleAtEighteenOfTwenty) {
  Detector d;
  d.settle();
  // 0.7 ms above the floor: busy for the duty cycle, never far enough for Consecutive.
  const std::uint64_t busy = 200'000 + 700'000, quiet = 200'000;
  bool confirmed = false;
  int i = 0;
  for (; i < 20 && !confirmed; ++i) confirmed = d.step(i < 2 ? quiet : busy);
  EXPECT_TRUE(confirmed);
  EXPECT_EQ(d.detector.path(), SharePath::DutyCycle);
  EXPECT_EQ(i, 20) << "17 busy of 20 do not confirm";
}

TEST(ShareDetector, SparseNeedsFivePerHalf) {
  Detector d;
  d.settle();
  // One flag in four: 5 per half of 40, each 0.5 ms above a 0.2 ms floor (within the band).
  bool confirmed = false;
  int i = 0;
  for (; i < 40 && !confirmed; ++i) confirmed = d.step(i % 4 == 0 ? 700'000 : 200'000);
  EXPECT_TRUE(confirmed);
  EXPECT_EQ(d.detector.path(), SharePath::Sparse);
  // 37 flags after the 40 quiet ones: the oldest 20 (3 quiet, then 17) hold 5 true, as do the
  // newest 20; one step earlier the newest held only 4.
  EXPECT_EQ(i, 37);

  Detector above;  // above 5 ms the flag does not count
  above.settle();
  for (int j = 0; j < 40; ++j) EXPECT_FALSE(above.step(j % 4 == 0 ? 5'300'000 : 200'000)) << j;
}

TEST(ShareDetector, DisplayLinkHoldsTheCpuRulesUntilFortyRates) {
  Detector d(/*display_link=*/true);
  d.detector.update(kIndicator);
  for (int i = 0; i < 39; ++i) EXPECT_FALSE(d.step(5'000'000)) << i;
  // The 40th rate fills the floor window: the floor is now high, nothing is far above it.
  EXPECT_FALSE(d.step(5'000'000));
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(d.step(6'200'000));
  EXPECT_TRUE(d.step(6'200'000));
}

TEST(ShareDetector, AltTabBurstHoldsDetectionForThreeSamples) {
  Detector d;
  d.processes.run("AltTab", 99);
  d.settle();
  d.processes.burn("AltTab", 1'500'000);  // its next sample sees the burst
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(d.step(1'300'000)) << "held " << i;
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(d.step(1'300'000)) << i;
  EXPECT_TRUE(d.step(1'300'000)) << "six rates after the hold";
}

TEST(ShareDetector, GapOverTwoSecondsEmptiesTheRecentWindow) {
  Detector d(false, /*trace=*/true);
  d.settle();
  for (int i = 0; i < 5; ++i) d.step(1'300'000);
  testing::internal::CaptureStderr();
  d.clock.advance(2100ms);
  d.processes.burn("replayd", 50'000'000);
  EXPECT_FALSE(d.detector.update(kIndicator));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "share-trace indicator=1 overlay=0 suppressor=0 alttab_burst=0 replayd_norm_us=1300 "
            "floor_us=200 active=0 recent=0 confirmed=0 path=None\n");
  EXPECT_FALSE(d.step(1'300'000)) << "the streak starts again";
}

TEST(ShareDetector, KeepAliveEndsAfterEightMissesAndOverlayResetsThem) {
  Detector d;
  d.settle();
  for (int i = 0; i < 6; ++i) d.step(1'300'000);
  ASSERT_TRUE(d.detector.confirmed());
  for (int i = 0; i < 7; ++i) EXPECT_TRUE(d.step(200'000)) << i;
  EXPECT_TRUE(d.step(0, kOverlay)) << "an overlay resets the misses";
  for (int i = 0; i < 7; ++i) EXPECT_TRUE(d.step(200'000)) << i;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(d.step(200'000));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "screen-share: ended (path=None, share_level_us=-1, floor_us=200, keepalive_us=900, "
            "last_norm_us=200)\n");
  // A failed sample is a miss too.
  Detector f;
  f.settle();
  for (int i = 0; i < 6; ++i) f.step(1'300'000);
  f.processes.end("replayd");
  for (int i = 0; i < 7; ++i) EXPECT_TRUE(f.step(0)) << i;
  EXPECT_FALSE(f.step(0));
}

TEST(ShareDetector, LosingTheIndicatorResetsEverything) {
  Detector d;
  d.settle();
  for (int i = 0; i < 6; ++i) d.step(1'300'000);
  ASSERT_TRUE(d.detector.confirmed());
  testing::internal::CaptureStderr();
  EXPECT_FALSE(d.step(0, kNothing));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "screen-share: ended (path=None, share_level_us=-1, floor_us=0, keepalive_us=700, "
            "last_norm_us=-1)\n");
  // The next indicator starts from an empty floor: 1.2 ms is far above 0, though only 1 ms above
  // the old floor of 0.2 ms.
  d.detector.update(kIndicator);
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(d.step(1'200'000));
  EXPECT_TRUE(d.step(1'200'000));
}

}  // namespace
