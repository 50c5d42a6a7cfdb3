#include "engine/core/debounce.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = SignalDebouncer::Clock;
using S = SceneSignal;

Clock::time_point since_epoch(Clock::duration d) { return Clock::time_point{} + d; }

// One observation of a timeline: the instant, the raw-on signals, the expected effective list.
struct Step {
  Clock::duration when;
  std::set<SceneSignal> raw;
  std::vector<SceneSignal> effective;
};

void run(SignalDebouncer& d, const std::vector<Step>& steps) {
  for (const auto& s : steps) {
    d.update(since_epoch(s.when), s.raw);
    EXPECT_EQ(d.effective(), s.effective)
        << "at " << std::chrono::duration_cast<std::chrono::milliseconds>(s.when).count() << " ms";
  }
}

TEST(SignalDebouncer, TurnsOnAfterOnDelayAndOffAfterOffDelay) {
  SignalDebouncer d(3s, 5s);
  EXPECT_TRUE(d.effective().empty());
  run(d, {{0s, {S::Camera}, {}},
          {1s, {S::Camera}, {}},
          {2s, {S::Camera}, {}},
          {3s, {S::Camera}, {S::Camera}},
          {4s, {}, {S::Camera}},
          {5s, {}, {S::Camera}},
          {8s, {}, {S::Camera}},
          {9s, {}, {}}});
}

TEST(SignalDebouncer, FlickerRestartsTheCount) {
  SignalDebouncer d(3s, 5s);
  run(d, {{0s, {S::Timer}, {}},
          {1s, {}, {}},
          {2s, {S::Timer}, {}},
          {4s, {S::Timer}, {}},
          {5s, {S::Timer}, {S::Timer}},
          // A raw-on update between off observations restarts the off count.
          {6s, {}, {S::Timer}},
          {10s, {S::Timer}, {S::Timer}},
          {11s, {}, {S::Timer}},
          {15s, {}, {S::Timer}},
          {16s, {}, {}}});
}

TEST(SignalDebouncer, EffectiveListsSignalsInPrecedenceOrder) {
  SignalDebouncer d(1s, 1s);
  run(d, {{0s, {S::TimeOfDay}, {}},
          {1s, {S::TimeOfDay, S::ScreenShare}, {S::TimeOfDay}},
          {2s, {S::TimeOfDay, S::ScreenShare}, {S::ScreenShare, S::TimeOfDay}}});
}

TEST(SignalDebouncer, ZeroDelaysChangeAtTheSameUpdate) {
  SignalDebouncer d(0s, 0s);
  // The very first update creates the entries off, and a zero on delay turns them on at once.
  run(d, {{0s, {S::AppOpen}, {S::AppOpen}},
          {0s, {}, {}},
          {1s, {S::AppOpen, S::Camera}, {S::Camera, S::AppOpen}}});
}

TEST(SignalDebouncer, ClockGoingBackwardsHoldsNoTime) {
  SignalDebouncer d(3s, 5s);
  run(d, {{10s, {S::Camera}, {}},
          // An instant before the first sighting counts as zero held time, never as a huge one.
          {2s, {S::Camera}, {}},
          {12s, {S::Camera}, {}},
          {13s, {S::Camera}, {S::Camera}}});
}

TEST(SceneSignal, NamesInPrecedenceOrder) {
  std::vector<std::string_view> names;
  for (const auto s : kSceneSignals) names.push_back(to_string(s));
  EXPECT_EQ(names, (std::vector<std::string_view>{"screen_share", "camera", "timer", "app_open",
                                                  "time_of_day"}));
}

}  // namespace
