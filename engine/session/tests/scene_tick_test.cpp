/*
 * Runs whole scene passes and screen share rechecks against a SessionState built on fakes. A pass
 * takes a wall clock time and a monotonic time: timers and time rules follow the first, delays the
 * second. Signals set on the state or through handlers such as timer_start and app_front are
 * picked up by the next pass, which may apply a scene and returns the events. The screen share
 * tests call share_recheck directly with times in milliseconds. Time moves only through these
 * arguments, so the order and spacing of the calls decide each outcome.
 */
#include "engine/session/scene_tick.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/session/apply_worker.h"
#include "engine/session/meeting_watch.h"
#include "engine/session/rotation.h"
#include "engine/session/scene_transitions.h"
#include "engine/session/screen_share_mode.h"
#include "engine/session/tests/session_fixture.h"
#include "engine/session/timer_handlers.h"

namespace session::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Holds one state that the passes change in place, so each test reads its results from the state
// as well as from the events.
class SceneTickTest : public SessionTest {
 protected:
  // Only these three files exist. Tests that need an apply to fail name a file that is not in this
  // list, such as "gone.mp4" or "missing.png".
  SceneTickTest() {
    for (const char* name : {"w.png", "share.png", "night.png"}) write_file(media / name, "p");
  }

  WallpaperItem still(const std::string& name) { return {media / name, MediaKind::Image}; }

  // Puts a new engine in place, so signals, delays and the active scene of an earlier one are
  // gone. Extra scenes come after the preinstalled ones.
  void with_scenes(SceneRules rules, std::vector<Scene> extra = {}) {
    auto scenes = scene::preinstalled_scenes();
    scenes.insert(scenes.end(), extra.begin(), extra.end());
    state.scenes = SceneEngine(SceneStore{1, std::move(scenes)}, std::move(rules));
  }

  // One pass `secs` after the epoch, the wall clock as far from the fake's start.
  ScenePass pass_at(double secs, std::optional<std::int32_t> offset = 0) {
    // The cast is needed because a duration in double does not convert to the clock's whole ticks
    // by itself.
    const auto since = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(secs));
    const WallClockTime now = WallClockTime(seconds(fakes::FakePlatform::kStartUnixSecs)) +
                              std::chrono::duration_cast<std::chrono::nanoseconds>(since);
    // The shift goes into the wall clock alone. A test can let a timer run out this way without
    // also letting the signal delays pass.
    return scene_pass(state, {now + wall_shift, offset}, since);
  }

  std::vector<std::string> errors(const std::vector<Event>& events) {
    std::vector<std::string> out;
    for (const auto& e : events)
      if (const auto* error = std::get_if<Event::Error>(&e.variant)) out.push_back(error->message);
    return out;
  }

  TempDir media;
  SessionState state = make_state(false);
  std::chrono::nanoseconds wall_shift{0};
};

// The new engine is dirty but has no signal, base or timer, so the passes return early and must
// not consume the flag. Starting a timer ends the idle state, and pass 4 then makes the
// transition.
TEST_F(SceneTickTest, AnIdleSessionTakesTheFastPathAndLeavesDirtyForLater) {
  state.scenes = SceneEngine(SceneStore{1, scene::preinstalled_scenes()}, SceneRules{});
  for (int i = 1; i <= 3; ++i) {
    const auto pass = pass_at(i);
    EXPECT_TRUE(pass.fast_path);
    EXPECT_FALSE(pass.transition);
    EXPECT_TRUE(pass.events.empty());
  }
  ASSERT_TRUE(timer_start(state, TimerMode::Discreet, {}, state.platform->now()));
  EXPECT_TRUE(pass_at(4).transition) << "the dirty flag of the start waited";
}

// Two delays add up: the indicator must last 5 s to count as sustained, and the signal it raises
// then needs the 3 s rise. Seen first at 15 s, it is sustained at 20 s and brings the scene at 23
// s.
TEST_F(SceneTickTest, TheShareIndicatorRaisesTheMeetingSceneOnlyWhenSustained) {
  with_scenes({});
  // 4 s on, then off: never raised.
  state.share_indicator = true;
  for (int i = 1; i <= 5; ++i) pass_at(i);
  state.share_indicator = false;
  for (int i = 6; i <= 14; ++i) pass_at(i);
  EXPECT_EQ(state.scenes.active(), std::nullopt);
  // Sustained from the pass 5 s after the first that saw it, then the 3 s rise.
  state.share_indicator = true;
  for (int i = 15; i <= 22; ++i) pass_at(i);
  EXPECT_TRUE(state.share_sustained);
  EXPECT_EQ(state.scenes.active(), std::nullopt);
  pass_at(23);
  EXPECT_EQ(state.scenes.active(), "meeting");
  EXPECT_EQ(state.scenes.via(), SceneVia::ScreenShare);

  // With the camera on too, only the camera counts.
  state.meeting_camera = true;
  // One pass is enough because the raw signals change at once. Only the candidates wait for the
  // delay.
  pass_at(24);
  EXPECT_FALSE(state.share_sustained);
  EXPECT_EQ(state.scenes.raw_signals(), std::set<SceneSignal>{SceneSignal::Camera});
}

TEST_F(SceneTickTest, ConfiguredScreenShareModeTakesTheShareFromTheMeetingScene) {
  with_scenes({});
  state.config.screen_share_enabled = true;
  state.config.screen_share_wallpaper = still("share.png");
  state.share_indicator = true;
  std::vector<Event> events;
  // Twelve passes are more than the 5 s and 3 s the meeting scene would need, which would bring it
  // up at 9 s. Its absence therefore comes from the configured mode and not from a test that stops
  // too early.
  for (int i = 1; i <= 12; ++i)
    for (auto& e : pass_at(i).events) events.push_back(e);
  EXPECT_TRUE(state.screen_share_active);
  EXPECT_EQ(state.scenes.active(), std::nullopt);
  EXPECT_TRUE(state.scenes.raw_signals().empty());
}

TEST_F(SceneTickTest, AStudyBreakKeepsTheStudySignalAndPausingLowersIt) {
  with_scenes({});
  ASSERT_TRUE(timer_start(state, TimerMode::Study, {1, 1, 1, 4}, state.platform->now()));
  // The first pass sees a wall clock 62 s after the start, past the one-minute focus phase, while
  // the monotonic clock stands at 1 s.
  wall_shift = seconds(61);  // the focus phase is over
  const auto pass = pass_at(1);
  EXPECT_EQ(state.timer.phase, TimerPhase::ShortBreak);
  ASSERT_EQ(pass.events.size(), 2u);  // finished, phase changed
  // The signal was first seen at 1 s, so its 3 s rise ends exactly here. The phase is already a
  // break and the scene is still "study".
  pass_at(4);
  EXPECT_EQ(state.scenes.active(), "study");
  EXPECT_EQ(state.scenes.via(), SceneVia::Timer);
  ASSERT_TRUE(timer_pause(state, state.platform->now()));
  pass_at(5);
  EXPECT_TRUE(state.scenes.raw_signals().empty());
}

// The hours rule covers the whole day, so it can fail only for want of an offset. Each pair of
// passes is at least 3 s apart, which leaves room for a rise.
TEST_F(SceneTickTest, TimeRulesNeedAnOffsetAndSolarRulesAUsableLocation) {
  SceneRules rules;
  rules.location.variant = SceneLocation::Custom{91.0, 0.0};
  rules.time_rules = {
      {TimeWindow{TimeWindow::Solar{SolarPeriod::Night}}, "break"},
      {TimeWindow{TimeWindow::Hours{0, 1440}}, "focus"},
  };
  with_scenes(std::move(rules));
  pass_at(1, std::nullopt);
  pass_at(5, std::nullopt);
  EXPECT_EQ(state.scenes.active(), std::nullopt) << "no offset: no time scene";
  pass_at(6);
  pass_at(9);
  EXPECT_EQ(state.scenes.active(), "focus") << "latitude 91: the solar rule is passed over";
}

// The item to go back to has no file, so the restore fails. The error must come once and the
// restore target must survive for another try.
TEST_F(SceneTickTest, AFailedRestoreIsReportedOnceAndRetriedWhenASceneComesAndGoes) {
  SceneRules rules;
  rules.app_rules = {{"com.example.app", "dusk"}};
  Scene dusk{"dusk", "Dusk", SceneSource{SceneSource::Wallpaper{still("night.png")}}, {}, {}, {},
             {},     false};
  with_scenes(std::move(rules), {dusk});
  state.current = WallpaperItem{media / "gone.mp4", MediaKind::Video};
  pass_at(1);
  app_front(state, "com.example.app");
  pass_at(2);
  EXPECT_EQ(errors(pass_at(5).events), std::vector<std::string>{});
  EXPECT_EQ(state.scenes.active(), "dusk");
  EXPECT_EQ(state.scenes.restore_target(), (WallpaperItem{media / "gone.mp4", MediaKind::Video}));
  EXPECT_EQ(state.scenes.applied_source(), still("night.png"));
  app_front(state, std::nullopt);
  std::vector<std::string> seen;
  // The app is seen to be gone at 6 s and the fall ends at 11 s. The passes up to 20 s would show
  // an error repeated each second.
  for (int i = 6; i <= 20; ++i)
    for (auto& e : errors(pass_at(i).events)) seen.push_back(e);
  EXPECT_EQ(seen,
            std::vector<std::string>{"scene restore " + media / "gone.mp4" + " failed to apply"});
  EXPECT_EQ(state.scenes.active(), std::nullopt);
  EXPECT_EQ(state.scenes.restore_target(), (WallpaperItem{media / "gone.mp4", MediaKind::Video}));
  // The scene comes and goes again: the restore is tried again.
  app_front(state, "com.example.app");
  for (int i = 21; i <= 24; ++i) pass_at(i);
  app_front(state, std::nullopt);
  seen.clear();
  // The second fall runs from 25 s to 30 s, so this stretch holds exactly one new attempt.
  for (int i = 25; i <= 31; ++i)
    for (auto& e : errors(pass_at(i).events)) seen.push_back(e);
  EXPECT_EQ(seen.size(), 1u);
}

// Starts with the mode configured. The steps used below are 300 ms of sharing to enter it and 2 s
// without sharing to leave it.
class ScreenShareTest : public SceneTickTest {
 protected:
  ScreenShareTest() {
    state.config.screen_share_enabled = true;
    state.config.screen_share_wallpaper = still("share.png");
  }
  // Sets the indicator and rechecks at the given time. A delay starts at the call that first sees
  // the change, which is why the tests call it in pairs.
  std::vector<Event> share(bool on, int ms) {
    state.share_indicator = on;
    return share_recheck(state, milliseconds(ms));
  }
};

// A failed item is remembered, so the recheck a second later stays silent. Changing the setting
// lifts that, and the new item is applied without waiting again.
TEST_F(ScreenShareTest, AMissingWallpaperGivesOneErrorThenSilence) {
  state.config.screen_share_wallpaper = still("missing.png");
  share(true, 0);
  EXPECT_EQ(errors(share(true, 300)).size(), 1u);
  EXPECT_TRUE(share(true, 1300).empty());
  EXPECT_FALSE(state.screen_share_active);
  // A new setting is tried.
  state.config.screen_share_wallpaper = still("share.png");
  EXPECT_TRUE(errors(share(true, 1400)).empty());
  EXPECT_TRUE(state.screen_share_active);
}

TEST_F(ScreenShareTest, TheModeRestoresEachScreenAndKeepsTheUsersChoice) {
  ASSERT_TRUE(apply_to_all_screens(state, still("w.png")));
  share(true, 0);
  share(true, 300);
  ASSERT_TRUE(state.screen_share_active);
  // A scene item recorded behind the mode shows when it ends; screen 2 was the user's.
  record_behind_screen_share(state, still("night.png"), connected_screens(*state.workspace));
  // Marks screen 2 as chosen by the user during the mode, which the saved state keeps apart from
  // the screens to restore.
  state.screen_share_saved->overridden.insert("2");
  state.config.screen_share_wallpaper = still("w.png");  // changed during the mode
  share(true, 400);
  EXPECT_EQ(state.screen_share_applied, still("w.png"));
  share(false, 500);
  const auto events = share(false, 2500);
  EXPECT_FALSE(state.screen_share_active);
  EXPECT_TRUE(errors(events).empty());
  EXPECT_EQ(state.per_screen.at("1"), still("night.png"));
}

TEST_F(ScreenShareTest, AFailingRestoreGroupIsReportedOnceAndTheOtherScreensComeBack) {
  // Screen 1's own item is gone by the end; screen 2 and a screen added during the mode fall
  // back to the saved current item, in one group.
  state.current = still("w.png");
  state.per_screen = {{"1", still("gone.png")}};
  share(true, 0);
  share(true, 300);
  ASSERT_TRUE(state.screen_share_active);
  const auto session = make_session();
  // The layout is taken before the third screen is added. Taken afterwards, it would already
  // contain the screen and there would be no change to process.
  ScreenLayout seen = current_screen_layout(*system.workspace);
  system.platform->set_screens({kLaptop, kMonitor, {"3", "Side", 1920, 1080, 1.0, 60}});
  process_layout_change(*session, state, seen);
  EXPECT_EQ(system.still_screens->shown().at("3").path, still("share.png").path);

  share(false, 400);
  const auto events = share(false, 2400);
  EXPECT_FALSE(state.screen_share_active);
  const auto failures = errors(events);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_TRUE(failures[0].starts_with("screen share restore failed: ")) << failures[0];
  const auto shown = system.still_screens->shown();
  EXPECT_EQ(shown.at("2").path, still("w.png").path);
  EXPECT_EQ(shown.at("3").path, still("w.png").path);
  // One failed group does not keep the mode alive: the last event still reports the session as
  // active.
  EXPECT_EQ(std::get<Event::StateChanged>(events.back().variant).status,
            PlaybackStatus{PlaybackStatus::Active{}});
  EXPECT_TRUE(share(false, 3400).empty());
}

TEST_F(ScreenShareTest, AScenesSpeedReachesTheWindowsOnlyOutsideTheMode) {
  state.current = still("w.png");
  state.speeds[still("w.png").path] = 1.5;
  struct Case {
    double scene_speed;
    bool sharing;
    double speed;  // the session's; outside 0.25..2 the current item's own
  };
  // The sharing case has to be last, since nothing in the loop ends the mode and the checks after
  // it need it still on. The third case gives 1.5, the item's own speed, and not the 2.0 left by
  // the case before.
  const Case cases[] = {
      {0.25, false, 0.25}, {2.0, false, 2.0}, {3.0, false, 1.5}, {0.5, true, 0.5}};
  for (const auto& c : cases) {
    Scene paced{"paced", "Paced", SceneSource{SceneSource::Keep{}}, c.scene_speed, {}, {},
                {},      false};
    with_scenes({}, {paced});
    if (c.sharing) {
      share(true, 0);
      share(true, 300);
      ASSERT_TRUE(state.screen_share_active);
    }
    ASSERT_TRUE(set_scene(state, "paced", state.platform->now()));
    EXPECT_EQ(state.speed, c.speed) << c.scene_speed;
    // During the mode the windows run at 1.0 while the session already holds the scene's 0.5.
    EXPECT_EQ(state.video.speed(), c.sharing ? 1.0 : c.speed) << c.scene_speed;
  }
  // The windows get the session's speed when the mode ends.
  share(false, 400);
  share(false, 2400);
  ASSERT_FALSE(state.screen_share_active);
  EXPECT_EQ(state.video.speed(), 0.5);
}

// Dismissal lasts for the current share only. Ten more seconds of sharing give no event, 2 s
// without it clear the mark, and the next share enters the mode as usual.
TEST_F(ScreenShareTest, ADismissedModeStaysOffUntilTheShareEnds) {
  share(true, 0);
  share(true, 300);
  ASSERT_TRUE(state.screen_share_active);
  ASSERT_TRUE(forget_screen_share_restore(state, {}));  // the user chose for every screen
  for (int ms = 1000; ms <= 10000; ms += 1000) EXPECT_TRUE(share(true, ms).empty());
  EXPECT_FALSE(state.screen_share_active);
  share(false, 11000);
  share(false, 13000);
  EXPECT_FALSE(state.screen_share_dismissed);
  share(true, 14000);
  share(true, 14300);
  EXPECT_TRUE(state.screen_share_active);
}

}  // namespace
}  // namespace session::test
