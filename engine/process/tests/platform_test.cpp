// The engine's platform: what is real now and what answers "not available yet".

#include "engine/process/platform.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "engine/process/native/main_thread.h"
#include "engine/stills/native/workspace.h"
#include "os/model/world.h"

namespace {

using namespace std::chrono_literals;

TEST(MacPlatform, EngineNameReadsTheVariableOnEveryCall) {
  // One object serves all the rows, so a value remembered from an earlier call would fail the next
  // row.
  process::MacPlatform platform;
  // Spaces around the value and letter case are ignored. Unset, unknown and not valid UTF-8, as
  // with the byte 0xff, all fall back to avplayer.
  const std::pair<const char*, const char*> cases[] = {
      {" LibMPV ", "mpv"},      {nullptr, "avplayer"},   {"vlc", "avplayer"},
      {"avplayer", "avplayer"}, {"mpv\xff", "avplayer"}, {"mpv", "mpv"},
  };
  for (const auto& [value, name] : cases) {
    if (value)
      ::setenv("KESTARA_VIDEO_ENGINE", value, 1);
    else
      ::unsetenv("KESTARA_VIDEO_ENGINE");
    EXPECT_EQ(platform.engine_name(), name) << (value ? value : "<unset>");
  }
  ::unsetenv("KESTARA_VIDEO_ENGINE");
}

// POSIX zone strings count hours west of Greenwich as positive, so 3:30 means 3.5 hours behind
// UTC: -(3 * 60 + 30) = -210 minutes.
TEST(MacPlatform, UtcOffsetInTheLocalZone) {
  process::MacPlatform platform;
  ::setenv("TZ", "<-0330>3:30", 1);
  ::tzset();
  const WallClockTime noon{std::chrono::seconds(1'700'000'000)};
  EXPECT_EQ(platform.utc_offset_minutes_at(noon), -210);
  EXPECT_EQ(platform.utc_offset_minutes_at(WallClockTime{}), -210);
  // The epoch itself still has an answer, but one nanosecond before it has none.
  EXPECT_EQ(platform.utc_offset_minutes_at(WallClockTime{-1ns}), std::nullopt);
  ::unsetenv("TZ");
  ::tzset();
}

TEST(MacPlatform, FixedAnswersUntilTheirBackendsCome) {
  process::MacPlatform platform;
  EXPECT_EQ(platform.screen_settle_delay(), 500ms);
  EXPECT_EQ(platform.set_autostart(true).error(), "platform provides no autostart");
  // No value means the state is unknown, which differs from a definite "off".
  EXPECT_EQ(platform.autostart_state(), std::nullopt);
}

TEST(MacPlatform, QueriesAndSamplersReadTheSystem) {
  auto& model = os::model::test_world().system;
  process::MacPlatform platform;
  model.set_seconds_since_input(1.5);
  model.set_appearance_style("Dark");
  EXPECT_EQ(platform.idle_seconds(), 1500ms);
  EXPECT_TRUE(platform.appearance_dark());

  model.set_cpu_ticks(os::CpuTicks{0, 0, 0, 0});
  EXPECT_EQ(platform.system_cpu_sample(), std::nullopt);
  // One busy tick out of 1 + 3 gives 25 percent.
  model.set_cpu_ticks(os::CpuTicks{1, 0, 3, 0});
  EXPECT_EQ(platform.system_cpu_sample(), 25.0);

  // The priming call has memory but no CPU figure.
  model.set_process(static_cast<os::Pid>(::getpid()), {"kestarad", 0, 3 * 1048576, {}});
  EXPECT_EQ(platform.proc_stats(), (ProcStats{std::nullopt, 3.0}));
  // A CPU figure needs two samples with time between them. The process's numbers stay the same
  // over this second, so the figure becomes 0.0 instead of missing, and the memory stays at 3 *
  // 1048576 bytes, or 3.0.
  os::model::test_world().clock.advance(1s);
  EXPECT_EQ(platform.proc_stats(), (ProcStats{0.0, 3.0}));
}

TEST(MacPlatform, WatchersStartThroughTheirModules) {
  auto& model = os::model::test_world().system;
  process::MacPlatform platform;
  model.set_frontmost_app("A");
  std::vector<std::string> apps;
  auto app = platform.spawn_app_watcher({"A"}, [&](std::string id) { apps.push_back(id); });
  ASSERT_TRUE(app);
  // App "A" is in front before the watcher starts, and it is reported without any notification
  // being posted.
  EXPECT_EQ(apps, std::vector<std::string>{"A"});
  auto screens = platform.spawn_screen_watcher([](ScreenSignal) {});
  ASSERT_TRUE(screens);
  auto power = platform.spawn_power_watcher([](PowerEvent) {});
  ASSERT_TRUE(power);
  EXPECT_EQ(model.subscribers(), 3u);
  { auto dropped = std::move(*app); }
  // Dropping the app watcher removes its own subscription and leaves the other two.
  EXPECT_EQ(model.subscribers(), 2u);
  // Fails although the first app watcher is already gone: the limit is one start per process, not
  // one at a time.
  EXPECT_EQ(platform.spawn_app_watcher({"A"}, [](std::string) {}).error(),
            "app watcher already spawned in this process");
}

TEST(MacPlatform, ScreenInfosAnswerWhileTheMainThreadIsBusy) {
  os::model::test_world().world.set_screens({os::Screen{5, {0, 0, 640, 480}, 1, "Panel", 60}});
  // Publishing comes before the queries, which are expected to return these screens, with the
  // numeric id 5 as the text "5".
  ASSERT_TRUE(main_thread::run_on_main(workspace::publish_screens));
  process::MacPlatform platform;
  const auto expected = std::vector{ScreenInfo{"5", "Panel", 640, 480, 1, 60}};
  // The query itself occupies the main thread, so waiting for another job there would never end.
  auto busy = main_thread::run_on_main([&] { return platform.screen_infos(); });
  ASSERT_TRUE(busy);
  EXPECT_EQ(*busy, expected);  // read on the main thread itself: no job needed
  EXPECT_EQ(platform.screen_infos(), expected);
}

}  // namespace
