// The power watcher and its queries on the model system. Each test runs in a process of its own
// (one ctest entry per test), as the watcher starts once per process.

#include "engine/process/native/power_events.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/process/native/testing/collector.h"
#include "engine/process/native/testing/pump_main.h"
#include "os/model/world.h"

// Tests and watcher share this one world: a test changes the model through test_world(), and the
// code under test sees the change through the backend.
void install_test_backend() { os::model::test_world(); }

namespace {

using namespace std::chrono_literals;
using Kind = PowerEvent::Kind;
using os::model::test_world;
using testing::ElementsAre;
using testing_support::Collector;

os::model::SystemModel& model() { return test_world().system; }

PowerEvent flag(Kind kind, bool on) { return PowerEvent::signal(kind, on); }

// Each source is a pair of current and maximum charge, so {3, 8} means three eighths full.
os::PowerSources on_battery(std::vector<os::PowerSourceCharge> sources) {
  return {os::kBatteryPower, std::move(sources)};
}

// The model is set before the spawn because the watcher reads the state while starting. The order
// is power source, level, low power, appearance, and 3 of 8 is 37.5, rounded to 38.
TEST(PowerWatcher, StartSendsTheCurrentStateInOrder) {
  model().set_power_sources(on_battery({{3, 8}}));
  model().set_low_power_mode(true);
  model().set_appearance_style("Dark");
  Collector<PowerEvent> events;
  auto watcher = power_events::spawn_power_watcher(events.sender());
  ASSERT_TRUE(watcher) << watcher.error();
  EXPECT_THAT(events.received(),
              ElementsAre(flag(Kind::PowerSource, true), PowerEvent::battery_level(38),
                          flag(Kind::LowPowerMode, true), flag(Kind::AppearanceChanged, true)));
}

// Mains without any battery still reports a level of 100. Low power is sent at the start only when
// it is on, while the appearance is sent even when it is light.
TEST(PowerWatcher, StartOnMainsWithoutLowPowerOrDarkness) {
  model().set_power_sources(os::PowerSources{os::kAcPower, {}});
  Collector<PowerEvent> events;
  auto watcher = power_events::spawn_power_watcher(events.sender());
  ASSERT_TRUE(watcher);
  EXPECT_THAT(events.received(),
              ElementsAre(flag(Kind::PowerSource, false), PowerEvent::battery_level(100),
                          flag(Kind::AppearanceChanged, false)));
}

// No reading at all differs from mains: neither a power source nor a level is made up for it.
TEST(PowerWatcher, WithoutPowerInformationOnlyTheAppearance) {
  model().set_power_sources(std::nullopt);
  Collector<PowerEvent> events;
  auto watcher = power_events::spawn_power_watcher(events.sender());
  ASSERT_TRUE(watcher);
  EXPECT_THAT(events.received(), ElementsAre(flag(Kind::AppearanceChanged, false)));
}

TEST(PowerWatcher, WorkspaceSignalsBecomeEvents) {
  Collector<PowerEvent> events;
  auto watcher = power_events::spawn_power_watcher(events.sender());
  ASSERT_TRUE(watcher);
  const std::size_t start = events.received().size();
  // The signals carry no values. The watcher reads the model when a signal arrives, so the
  // full-screen window and the dark style must be in place before the posts.
  model().set_display_bounds(std::vector{os::Rect{0, 0, 100, 50}});
  model().set_windows(std::vector{os::WindowInfo{"App", "w", {0, 0, 100, 50}, 1, 0}});
  model().set_appearance_style("Dark");
  model().post(os::WorkspaceSignal::SessionResigned);
  model().post(os::WorkspaceSignal::SessionActivated);
  // Both this signal and SpaceChanged make the watcher look for a full-screen window again. It
  // sends the answer each time, even when it is the same as before.
  model().post(os::WorkspaceSignal::AppActivated);
  model().post(os::WorkspaceSignal::SpaceChanged);
  model().post(os::WorkspaceSignal::PowerState);
  model().post(os::WorkspaceSignal::Appearance);
  // Seven signals are posted but six events expected, as a change of the screen parameters has no
  // event of its own.
  model().post(os::WorkspaceSignal::ScreenParameters);
  auto got = events.wait_for(start + 6);
  // Drops the events of the start, so that only those caused by the signals are compared.
  got.erase(got.begin(), got.begin() + static_cast<long>(start));
  EXPECT_THAT(got,
              ElementsAre(flag(Kind::ScreenLocked, true), flag(Kind::ScreenLocked, false),
                          flag(Kind::FullscreenApp, true), flag(Kind::FullscreenApp, true),
                          flag(Kind::LowPowerMode, false), flag(Kind::AppearanceChanged, true)));
}

TEST(PowerWatcher, SecondStartFailsAndDropsItsSender) {
  Collector<PowerEvent> first, second;
  auto watcher = power_events::spawn_power_watcher(first.sender());
  ASSERT_TRUE(watcher);
  // Dropping the first watcher does not allow another one: the mark that it has been started lasts
  // as long as the process.
  watcher->reset();
  auto again = power_events::spawn_power_watcher(second.sender());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "power watcher already spawned in this process");
  // The refused call must destroy the sender it was given, or a receiver would wait for ever on a
  // channel that nothing feeds.
  EXPECT_TRUE(second.closed());
}

TEST(PowerWatcher, BatteryPollSendsChangesUntilDropped) {
  model().set_power_sources(os::PowerSources{os::kAcPower, {}});
  Collector<PowerEvent> events;
  auto watcher = power_events::spawn_power_watcher(events.sender());
  ASSERT_TRUE(watcher);
  // Source, level and appearance, with no low power event. The check further down skips these
  // three.
  ASSERT_EQ(events.received().size(), 3u);
  // An unchanged reading sends nothing.
  test_world().clock.advance(2s);
  // 1 of 2 gives the level of 50. Source, level and low power all change before the next poll,
  // which sends them in the same order as a start.
  model().set_power_sources(on_battery({{1, 2}}));
  model().set_low_power_mode(true);
  test_world().clock.advance(2s);
  auto got = events.wait_for(6);
  EXPECT_THAT(std::vector(got.begin() + 3, got.end()),
              ElementsAre(flag(Kind::PowerSource, true), PowerEvent::battery_level(50),
                          flag(Kind::LowPowerMode, true)));
  EXPECT_EQ(model().subscribers(), 1u);
  watcher->reset();  // joins the battery thread and unsubscribes
  EXPECT_EQ(model().subscribers(), 0u);
  // These changes and the signal would each lead to an event if the poll or the subscription were
  // still alive.
  model().set_power_sources(std::nullopt);
  test_world().clock.advance(2s);
  model().post(os::WorkspaceSignal::SessionResigned);
  // Real time, not the manual clock, so that a stray event from another thread could still arrive
  // and be counted.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(events.received().size(), 6u);
}

TEST(PowerQueries, BatteryPercentage) {
  struct Case {
    std::optional<os::PowerSources> sources;
    std::optional<std::uint8_t> percent;
  };
  // The result is rounded and kept within 0 to 100: 9 of 8 would be 112.5 and becomes 100, and -1
  // of 8 becomes 0. Sources without a current value or with a maximum of 0 are passed over, and if
  // none is left on battery there is no percentage. On mains 1 of 8 still reads 100.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {os::PowerSources{os::kAcPower, {{1, 8}}}, 100},
      {on_battery({{3, 8}}), 38},
      {on_battery({{5, 0}, {1, 4}}), 25},  // a maximum of 0 is skipped
      {on_battery({{5, 0}}), std::nullopt},
      {on_battery({{std::nullopt, 8}, {9, 8}}), 100},  // clamped
      {on_battery({{-1, 8}}), 0},
      {on_battery({}), std::nullopt},
  };
  for (const auto& c : cases) {
    model().set_power_sources(c.sources);
    EXPECT_EQ(power_events::battery_percentage(), c.percent);
  }
}

TEST(PowerQueries, FullScreenRule) {
  const os::Rect display{10, 20, 100, 50};
  struct Case {
    os::Rect bounds;
    int layer;
    bool full;
  };
  // The display spans 10 to 110 across and 20 to 70 down. The first window ends at 109 and 69, one
  // point short on each side, which is still accepted. The second ends at 108 and 68 and is not.
  // Only layer 0 counts.
  const Case cases[] = {
      {{11, 21, 98, 48}, 0, true},     // one point inside every edge
      {{12, 22, 96, 46}, 0, false},    // two points
      {{0, 0, 200, 200}, 0, true},     // larger
      {{10, 20, 100, 50}, -1, false},  // the desktop
      {{10, 20, 100, 50}, 3, false},   // a floating layer
  };
  // The matching display comes second, so a window must be compared with each display and not just
  // the first.
  model().set_display_bounds(std::vector{os::Rect{500, 500, 10, 10}, display});
  for (const auto& c : cases) {
    model().set_windows(std::vector{os::WindowInfo{"", "", c.bounds, 1, c.layer}});
    EXPECT_EQ(power_events::fullscreen_app_visible(), c.full) << c.bounds.x << " " << c.layer;
  }
  // With no display information, or an empty list below, the answer is no, even for a window that
  // would fill the display.
  model().set_display_bounds(std::nullopt);
  model().set_windows(std::vector{os::WindowInfo{"", "", display, 1, 0}});
  EXPECT_FALSE(power_events::fullscreen_app_visible());
  model().set_display_bounds(std::vector<os::Rect>{});
  EXPECT_FALSE(power_events::fullscreen_app_visible());
}

TEST(PowerQueries, AppearanceAndIdle) {
  model().set_appearance_style("Dark");
  EXPECT_TRUE(power_events::appearance_dark());
  // The comparison is exact and minds the case. Any other style, or none, counts as light.
  model().set_appearance_style("dark");
  EXPECT_FALSE(power_events::appearance_dark());
  model().set_appearance_style(std::nullopt);
  EXPECT_FALSE(power_events::appearance_dark());
  model().set_seconds_since_input(2.5);
  EXPECT_EQ(power_events::idle_seconds(), 2500ms);
  // A negative time is treated like a missing one and not as zero, which would mean input just
  // now.
  model().set_seconds_since_input(-1);
  EXPECT_EQ(power_events::idle_seconds(), std::nullopt);
  model().set_seconds_since_input(std::nullopt);
  EXPECT_EQ(power_events::idle_seconds(), std::nullopt);
}

TEST(SystemCpu, FirstSampleNoneThenTheLoadBetween) {
  power_events::SystemCpu cpu;
  // A failed read leaves no starting point, so the first good reading after it still returns
  // nothing.
  model().set_cpu_ticks(std::nullopt);
  EXPECT_EQ(cpu.sample(), std::nullopt);
  model().set_cpu_ticks(os::CpuTicks{100, 100, 100, 100});
  EXPECT_EQ(cpu.sample(), std::nullopt);
  // User grows by 30, system by 10 and nice by 0, so 40 ticks are busy against 40 idle: 40 of 80
  // is 50 %.
  model().set_cpu_ticks(os::CpuTicks{130, 110, 140, 100});
  EXPECT_EQ(cpu.sample(), 50.0);
  EXPECT_EQ(cpu.sample(), 0.0);         // no ticks passed
  model().set_cpu_ticks(std::nullopt);  // a failed read keeps the state
  EXPECT_EQ(cpu.sample(), std::nullopt);
  // Compared with the last good reading, idle grew by 10 while the busy counters fell. The result
  // is 0 and not nothing, which shows that the failed read did not discard that reading.
  model().set_cpu_ticks(os::CpuTicks{0, 0, 150, 0});  // busy went backwards: floored at 0
  EXPECT_EQ(cpu.sample(), 0.0);
}

}  // namespace
