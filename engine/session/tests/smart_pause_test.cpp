/*
 * Tests how power events become pause reasons and how those reasons become playback, first through
 * plain functions and then on a SessionState over the fakes. The state tests send events or
 * watcher samples and check the returned status, the set_paused calls that reached the players,
 * and the logged lines. Reading the calls or the lines also empties them, so each check sees only
 * what came since the one before, and the steps within a test depend on their order.
 */
#include "engine/session/smart_pause.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "engine/session/tests/session_fixture.h"

namespace session::test {
namespace {

using Kind = PowerEvent::Kind;
using std::chrono::milliseconds;
using std::chrono::seconds;

const PlaybackStatus kActive{PlaybackStatus::Active{}};
PlaybackStatus paused(PauseReasons reasons) { return {PlaybackStatus::Paused{std::move(reasons)}}; }
PowerEvent on(Kind kind) { return PowerEvent::signal(kind, true); }
PowerEvent off(Kind kind) { return PowerEvent::signal(kind, false); }

// map_power_event edits the set in place and returns a status only when the set stops being empty
// or becomes empty. With the limit at 20, level 15 adds LowBattery to an empty set and gives
// Paused; LowPowerMode joining User gives nullopt, because playback was paused already.
TEST(MapPowerEvent, EachEventAgainstItsSetting) {
  DaemonConfig config;
  config.pause_on_battery_pct = 20;
  config.pause_on_lock = false;
  struct Case {
    PowerEvent event;
    PauseReasons before;
    PauseReasons after;
    std::optional<PlaybackStatus> status;
  };
  const std::vector<Case> cases{
      {PowerEvent::battery_level(15),
       {},
       {PauseReason::LowBattery},
       paused({PauseReason::LowBattery})},
      {PowerEvent::battery_level(20), {PauseReason::LowBattery}, {}, kActive},  // equal is not low
      {on(Kind::LowPowerMode),
       {PauseReason::User},
       {PauseReason::User, PauseReason::LowPowerMode},
       std::nullopt},
      // A true signal whose setting is off clears a reason left from earlier.
      {on(Kind::ScreenLocked), {PauseReason::ScreenLocked}, {}, kActive},
      {on(Kind::FullscreenApp),
       {},
       {PauseReason::FullscreenApp},
       paused({PauseReason::FullscreenApp})},
      {on(Kind::UserIdle), {}, {PauseReason::Idle}, paused({PauseReason::Idle})},
      {off(Kind::UserPaused), {}, {}, std::nullopt},
      {on(Kind::SystemBusy), {}, {PauseReason::Busy}, paused({PauseReason::Busy})},
      {on(Kind::PowerSource), {PauseReason::Idle}, {PauseReason::Idle}, std::nullopt},
      {on(Kind::AppearanceChanged), {}, {}, std::nullopt},
      {off(Kind::UserIdle),
       {PauseReason::Idle, PauseReason::Busy},
       {PauseReason::Busy},
       std::nullopt},
  };
  for (const auto& c : cases) {
    PauseReasons reasons = c.before;
    EXPECT_EQ(power::map_power_event(config, c.event, reasons), c.status)
        << describe_event(c.event);
    EXPECT_EQ(reasons, c.after) << describe_event(c.event);
  }
  // With a limit of 0 no level is low, since even level 0 is not below it.
  config.pause_on_battery_pct = 0;
  PauseReasons reasons;
  EXPECT_EQ(power::map_power_event(config, PowerEvent::battery_level(0), reasons), std::nullopt);
  EXPECT_TRUE(reasons.empty());
}

TEST(DescribeTransition, SortsTheReasonsAndShowsTheEvent) {
  EXPECT_EQ(describe_transition(PowerEvent::battery_level(15), paused({PauseReason::LowBattery})),
            "kestarad: playback paused [LowBattery] (after BatteryLevel(15))");
  // The reasons are listed as User, Busy, Idle but must come out sorted by name, so the text does
  // not depend on how the set is filled.
  EXPECT_EQ(describe_transition(on(Kind::ScreenLocked),
                                paused({PauseReason::User, PauseReason::Busy, PauseReason::Idle})),
            "kestarad: playback paused [Busy, Idle, User] (after ScreenLocked(true))");
  EXPECT_EQ(describe_transition(off(Kind::UserIdle), kActive),
            "kestarad: playback resumed (after UserIdle(false))");
}

// The hold is 10 s. High samples at 0 s and 9 s fall short of it, and the 50.0 at 9.5 s drops the
// wait. The next high sample starts a new wait at 10 s, so 19 s is only 9 s in and 20 s is exactly
// enough. The way back is the same: low from 21 s, flipped at 31 s.
TEST(BusyDetector, FlipsOnlyAfterTheHoldOfAgreeingSamples) {
  const BusyDetector::Clock::time_point t0{};
  BusyDetector d;
  EXPECT_EQ(d.sample(80.0, t0), std::nullopt);  // 80.0 is not busy
  // A sample at the threshold does not even start a wait.
  EXPECT_EQ(d.since, std::nullopt);
  EXPECT_EQ(d.sample(95.0, t0), std::nullopt);
  EXPECT_EQ(d.sample(95.0, t0 + seconds(9)), std::nullopt);
  EXPECT_EQ(d.sample(50.0, t0 + milliseconds(9500)), std::nullopt);  // restarts the wait
  EXPECT_EQ(d.sample(95.0, t0 + seconds(10)), std::nullopt);
  EXPECT_EQ(d.sample(95.0, t0 + seconds(19)), std::nullopt);
  EXPECT_EQ(d.sample(95.0, t0 + seconds(20)), true);
  EXPECT_TRUE(d.busy);
  EXPECT_EQ(d.sample(10.0, t0 + seconds(21)), std::nullopt);
  EXPECT_EQ(d.sample(10.0, t0 + seconds(31)), false);
}

// The idle time is cut to whole seconds, not rounded, and compared with minutes × 60: 1799.9 s
// counts as 1799 and misses 30 × 60 = 1800, while 1800 s meets it. A setting of 0 switches the
// rule off, and a missing idle time is never idle.
TEST(IdleVerdict, WholeSecondsAgainstTheSettingWithASaturatedProduct) {
  using std::chrono::nanoseconds;
  struct Case {
    std::optional<nanoseconds> idle;
    std::uint64_t minutes;
    bool idle_now;
  };
  // The last case sets the longest idle time that 64-bit nanoseconds can hold, about 292 years,
  // against the largest setting, which must still be out of reach.
  const std::vector<Case> cases{
      {milliseconds(1'799'900), 30, false},
      {seconds(1800), 30, true},
      {seconds(100'000), 0, false},
      {std::nullopt, 1, false},
      // 307445734561825861 × 60 wraps to 44 s in 64 bits; it means never idle.
      {seconds(100), 307445734561825861ULL, false},
      {nanoseconds(std::numeric_limits<std::int64_t>::max()),
       std::numeric_limits<std::uint64_t>::max(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(idle_verdict(c.idle, c.minutes), c.idle_now) << c.minutes;
}

// Starts each test with one video playing in two windows, avplayer-1 and avplayer-2. `state` is a
// member with an initializer, so it exists before the constructor body uses it; the fakes it works
// over sit in the base class, which is built earlier and destroyed later.
class SmartPauseTest : public SessionTest {
 protected:
  SmartPauseTest() {
    write_file(data / "a.mp4", "v");
    EXPECT_TRUE(
        state.video.apply({{data / "a.mp4", MediaKind::Video}, {}}, *system.workspace, false));
    // The calls and lines made by the setup are thrown away, so the tests can compare whole lists.
    system.log->clear();
    lines.take();
  }

  // Gives each set_paused call as window and value, for example "avplayer-1 true". The whole log
  // is cleared afterwards, so other kinds of call made in between are dropped with it.
  std::vector<std::string> pause_calls() {
    std::vector<std::string> out;
    for (const auto& e : system.log->entries())
      if (e["call"] == "avplayer.set_paused")
        out.push_back(e["args"][0].get<std::string>() + " " + e["args"][1].dump());
    system.log->clear();
    return out;
  }

  // Made without a data directory and used directly, with no session thread or lock around it.
  SessionState state = make_state(false);
};

TEST_F(SmartPauseTest, TransitionsPauseAndResumeEveryWindowOnce) {
  EXPECT_EQ(on_power_event(state, on(Kind::ScreenLocked)), paused({PauseReason::ScreenLocked}));
  // One status is returned for the transition, but each window gets a call of its own.
  EXPECT_EQ(pause_calls(), (std::vector<std::string>{"avplayer-1 true", "avplayer-2 true"}));
  // A second reason is silent.
  EXPECT_EQ(on_power_event(state, on(Kind::UserIdle)), std::nullopt);
  EXPECT_TRUE(pause_calls().empty());
  EXPECT_EQ(lines.take(),
            (std::vector<std::string>{
                "kestarad: playback paused [ScreenLocked] (after ScreenLocked(true))"}));
  // Manual resume lifts every reason, resets the watchers and answers Active.
  state.busy.since = BusyDetector::Clock::time_point{};
  // Like `since` above, this is set by hand to a value other than the default, so the checks below
  // can tell a reset from a field that nobody touched.
  state.idle = true;
  // ScreenLocked and Idle are both held here. The off signal of a watcher would clear just its own
  // reason, as the last MapPowerEvent case shows.
  EXPECT_EQ(on_power_event(state, off(Kind::UserPaused)), kActive);
  EXPECT_TRUE(state.pause_reasons.empty());
  EXPECT_EQ(state.busy, BusyDetector{});
  EXPECT_FALSE(state.idle);
  EXPECT_EQ(pause_calls(), (std::vector<std::string>{"avplayer-1 false", "avplayer-2 false"}));
  EXPECT_EQ(
      lines.take(),
      (std::vector<std::string>{
          "kestarad: playback resumed (manual: lifted every pause reason, watchers re-armed)"}));
  // Resume with no reason reports only what applying changes: nothing.
  EXPECT_EQ(on_power_event(state, off(Kind::UserPaused)), std::nullopt);
}

// PowerSource adds and removes no pause reason. The status it returns is built from pause_reasons,
// filled here by hand without pausing a player, and repeating a signal with the same value returns
// nullopt.
TEST_F(SmartPauseTest, PowerSourceReportsTheRawSetOnlyWhenItChanges) {
  state.pause_reasons = {PauseReason::Idle};
  EXPECT_EQ(on_power_event(state, on(Kind::PowerSource)), paused({PauseReason::Idle}));
  EXPECT_EQ(on_power_event(state, on(Kind::PowerSource)), std::nullopt);
  EXPECT_EQ(on_power_event(state, off(Kind::PowerSource)), paused({PauseReason::Idle}));
  EXPECT_EQ(
      lines.take(),
      (std::vector<std::string>{
          "kestarad: running on battery power (on_battery: quality switch is the UI's to apply)",
          "kestarad: running on wall power (on_battery: quality switch is the UI's to apply)"}));
}

TEST_F(SmartPauseTest, LiftingABusyPause) {
  // These lines build the state of a busy pause whose setting has just been switched off: the
  // reason held, playback paused and the detector still at busy.
  state.config.pause_on_busy = false;
  state.busy.busy = true;
  state.pause_reasons = {PauseReason::Busy};
  state.paused = true;
  lift_busy_pause(state);
  EXPECT_TRUE(state.pause_reasons.empty());
  EXPECT_FALSE(state.paused);
  // The detector is reset together with the reason, so a later busy pause needs a full hold of new
  // samples.
  EXPECT_EQ(state.busy, BusyDetector{});
  EXPECT_EQ(lines.take(),
            (std::vector<std::string>{"kestarad: busy pause lifted (pause_on_busy switched off)"}));
  // With another reason left, Busy goes silently.
  state.busy.busy = true;
  // User keeps playback paused, so there is no resume to log when Busy goes.
  state.pause_reasons = {PauseReason::Busy, PauseReason::User};
  lift_busy_pause(state);
  EXPECT_EQ(state.pause_reasons, PauseReasons{PauseReason::User});
  EXPECT_TRUE(lines.take().empty());
}

// The passes take the sample and the time as arguments, so no timer or real load is needed. One
// idle minute is 60 s: 59 gives nothing and 60 adds Idle.
TEST_F(SmartPauseTest, WatchPassesFollowTheirSamples) {
  state.config.idle_minutes = 1;
  EXPECT_EQ(idle_pass(state, seconds(59)), std::nullopt);
  EXPECT_EQ(idle_pass(state, seconds(60)), paused({PauseReason::Idle}));
  EXPECT_EQ(idle_pass(state, std::nullopt), kActive);  // no idle time is not idle
  const BusyDetector::Clock::time_point t0{};
  EXPECT_EQ(busy_pass(state, std::nullopt, t0), std::nullopt);
  EXPECT_EQ(busy_pass(state, 95.0, t0), std::nullopt);
  // The two busy samples are exactly the 10 s hold apart.
  EXPECT_EQ(busy_pass(state, 95.0, t0 + seconds(10)), paused({PauseReason::Busy}));
  state.config.pause_on_busy = false;
  EXPECT_EQ(busy_pass(state, 10.0, t0 + seconds(30)), std::nullopt);
  EXPECT_TRUE(state.busy.busy);  // the detector does not move while the setting is off
}

// Two things are kept apart here: pause_reasons records that the user is idle, while `paused`
// tells what was applied once the active scene had its say. The returned status follows the
// second, so it is nullopt, although the line about the reasons is still logged.
TEST_F(SmartPauseTest, AnActiveSceneThatIgnoresIdleKeepsPlayingAndSaysWhich) {
  Scene reading;
  reading.id = "reading";
  reading.name = "Reading";
  reading.pause.ignore_idle = true;
  state.scenes = SceneEngine(SceneStore{1, {reading}}, SceneRules{});
  // ignore_idle counts through the active scene, so the scene must be in the engine before it is
  // made active by its id.
  state.scenes.set_active("reading", SceneVia::Base);
  EXPECT_EQ(on_power_event(state, on(Kind::UserIdle)), std::nullopt);  // nothing to broadcast
  EXPECT_EQ(state.pause_reasons, PauseReasons{PauseReason::Idle});
  EXPECT_FALSE(state.paused);
  EXPECT_TRUE(pause_calls().empty());
  EXPECT_EQ(lines.take(),
            (std::vector<std::string>{
                "kestarad: playback paused [Idle] (after UserIdle(true))",
                "kestarad: scene reading ignores the paused reasons; playback continues"}));
}

// The state starts out light, so switching to light changes nothing and gives no event. Going dark
// gives one StateChanged, built from the empty reason set and therefore Active.
TEST_F(SmartPauseTest, AnAppearanceSwitchWithoutEnginesStillReportsTheRawSet) {
  EXPECT_TRUE(switch_appearance(state, false).empty());
  const auto events = switch_appearance(state, true);
  EXPECT_EQ(events, (std::vector<Event>{Event{Event::StateChanged{kActive}}}));
  EXPECT_TRUE(state.dark);
}

}  // namespace
}  // namespace session::test
