/*
 * Drives the timer handlers directly against one SessionState and checks the timer, the returned
 * events, the chosen overlay look and the calls that reach the fake platform. Instants are passed
 * in as offsets from the fake platform's start, so no test waits for time to pass. The handlers
 * change the shared state, and the checks read it back or ask overlay_frame what would be drawn.
 * Steps within a test build on one another, so their order matters.
 */
#include "engine/session/timer_handlers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/json/writer.h"
#include "engine/session/tests/session_fixture.h"

namespace session::test {
namespace {

using std::chrono::seconds;

class TimerHandlersTest : public SessionTest {
 protected:
  // make_state() has already built the state when this body runs, so only its scenes are replaced.
  // Scenes such as "study" and "meeting" are used below without being added, so they must be in
  // the preinstalled set.
  TimerHandlersTest() {
    state.scenes = SceneEngine(SceneStore{1, scene::preinstalled_scenes()}, SceneRules{});
  }

  WallClockTime at(int secs) const {
    return WallClockTime(seconds(fakes::FakePlatform::kStartUnixSecs + secs));
  }
  // Filters the log by call name and gives the arguments as compact JSON, such as "[true]". The
  // log is left as it is, so a second reading finds the same calls again.
  std::vector<std::string> calls(std::string_view name) {
    std::vector<std::string> out;
    for (const auto& entry : system.log->entries())
      if (entry["call"] == name) out.push_back(*json::write_compact(entry["args"]));
    return out;
  }

  SessionState state = make_state();
};

// The timer starts in focus, so the first skip lands in short_break and eight skips pass four
// focus phases, the fourth leading to the long break. A skipped focus phase counts as completed,
// hence the 4.
TEST_F(TimerHandlersTest, SkipsWalkTheCycleWithALongBreakEveryFourthFocus) {
  ASSERT_TRUE(timer_start(state, TimerMode::Discreet, {}, at(0)));
  std::string phases;
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(timer_skip(state, at(i)));
    phases += std::string(to_string(state.timer.phase)) + " ";
  }
  EXPECT_EQ(phases, "short_break focus short_break focus short_break focus long_break focus ");
  EXPECT_EQ(state.timer.focus_completed, 4u);
  // The last skip, at second 7, opens a focus phase of 25 minutes counted from that skip, not from
  // the end it cut short.
  EXPECT_EQ(state.timer.ends_at, at(7) + std::chrono::minutes(25));
}

TEST_F(TimerHandlersTest, StartTakesTheModesDefaultsAndRefusesInOrder) {
  state.config.study_focus_min = 40;
  state.config.study_break_min = 7;
  auto started = timer_start(state, TimerMode::Study, {}, at(0));
  ASSERT_TRUE(started);
  // The one study break of 7 minutes is expected in both the second and the third field.
  EXPECT_EQ(state.timer.config, (PomodoroConfig{40, 7, 7, 4}));
  EXPECT_EQ(state.scenes.raw_signals(), std::set<SceneSignal>{SceneSignal::Timer});

  // Taken after a good start, so the last comparison shows that a refused start leaves the running
  // timer untouched. With four zeros the focus error comes first; the break error appears once the
  // focus length is valid.
  const auto before = state.timer;
  EXPECT_EQ(timer_start(state, TimerMode::Discreet, {0, 0, 0, 0}, at(5)).error(),
            "focus_min must be at least 1 minute");
  EXPECT_EQ(timer_start(state, TimerMode::Discreet, {1, 0, 0, 0}, at(5)).error(),
            "break_min must be at least 1 minute");
  EXPECT_EQ(timer_start(state, TimerMode::Discreet, {1ull << 63, {}, {}, {}}, at(5)).error(),
            "focus_min is too large");
  EXPECT_EQ(state.timer, before);
}

TEST_F(TimerHandlersTest, PauseFreezesTheDrawnLookAndStopRemovesEverything) {
  // With this off no lock frame is ever stored, so not even a clearing call is made; the empty
  // call list below depends on it.
  state.config.overlay_on_lock = false;
  ASSERT_TRUE(timer_start(state, TimerMode::Discreet, {}, at(0)));
  ASSERT_TRUE(state.drawn_overlay);  // the "focus" scene's ring
  EXPECT_TRUE(std::filesystem::exists(data / "timer.json"));
  ASSERT_TRUE(timer_pause(state, at(60)));
  EXPECT_EQ(state.paused_overlay, state.drawn_overlay->overlay);
  // 25 minutes less the 60 seconds already run. The resume at second 90 counts these 24 minutes
  // from then, so the 30 seconds of pause cost nothing.
  EXPECT_EQ(*state.timer.paused_remaining, std::chrono::minutes(24));
  ASSERT_TRUE(timer_pause(state, at(90)));
  EXPECT_EQ(state.timer.ends_at, at(90) + std::chrono::minutes(24));
  EXPECT_EQ(state.paused_overlay, std::nullopt);

  auto stopped = timer_stop(state, at(100));
  ASSERT_TRUE(stopped);
  EXPECT_EQ(*stopped, (Event{Event::TimerStopped{TimerMode::Discreet, 0}}));
  EXPECT_FALSE(std::filesystem::exists(data / "timer.json"));
  EXPECT_EQ(state.drawn_overlay, std::nullopt);
  EXPECT_EQ(calls("set_lock_screen_overlay"), std::vector<std::string>{});
  // The stop left an idle timer, which all three handlers refuse with the same text.
  EXPECT_EQ(timer_stop(state, at(101)).error(), "no pomodoro running");
  EXPECT_EQ(timer_pause(state, at(101)).error(), "no pomodoro running");
  EXPECT_EQ(timer_skip(state, at(101)).error(), "no pomodoro running");
}

TEST_F(TimerHandlersTest, TheOverlayScreenSettingChoosesTheTargets) {
  struct Case {
    std::optional<std::string> setting;
    std::optional<ScreenId> target;
    std::optional<bool> all;
  };
  // A blank setting acts like an unset one and leaves both fields empty. The match on "all" is
  // case-sensitive, so "All" is taken as a screen id.
  for (const Case& c :
       {Case{std::nullopt, std::nullopt, std::nullopt}, Case{" ", std::nullopt, std::nullopt},
        Case{"all", std::nullopt, true}, Case{"All", "All", false}, Case{"2", "2", false}}) {
    state.config.overlay_screen = c.setting;
    ASSERT_TRUE(timer_start(state, TimerMode::Discreet, {}, at(0)));
    const auto frame = overlay_frame(state, at(0));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->target_screen, c.target) << c.setting.value_or("-");
    EXPECT_EQ(frame->all_screens, c.all) << c.setting.value_or("-");
  }
}

// The look by precedence (a-e) and dressed by mode and style.
TEST_F(TimerHandlersTest, TheLookFollowsSceneThenPauseThenDrawnThenTimerScene) {
  const Overlay ring{Overlay::Ring{RingEdge::Bottom}};
  const Overlay big{Overlay::BigTimer{BigTimerStyle::Digits, 0.3}};
  const Overlay clock{Overlay::Clock{ClockStyle::Digital}};
  struct Case {
    Overlay look;
    TimerMode mode;
    OverlayStyle style;
    Overlay expected;
  };
  // A ring changes only in Discreet mode. A big timer changes only in Study mode with the Studio
  // style, and then keeps its 0.3. The clock comes back as it went in.
  const std::vector<Case> cases{
      {ring, TimerMode::Discreet, OverlayStyle::Ring, ring},
      {ring, TimerMode::Discreet, OverlayStyle::Counter,
       Overlay{Overlay::BigTimer{BigTimerStyle::WithPhase, 0.0}}},
      {ring, TimerMode::Discreet, OverlayStyle::Studio,
       Overlay{Overlay::BigTimer{BigTimerStyle::Studio, 0.0}}},
      {ring, TimerMode::Study, OverlayStyle::Studio, ring},
      {big, TimerMode::Study, OverlayStyle::Studio,
       Overlay{Overlay::BigTimer{BigTimerStyle::Studio, 0.3}}},
      {big, TimerMode::Discreet, OverlayStyle::Studio, big},
      {clock, TimerMode::Study, OverlayStyle::Counter, clock},
  };
  for (const auto& c : cases) {
    Scene own{"own", "Own", SceneSource{SceneSource::Keep{}}, {}, c.look, {}, {}, false};
    state.scenes.upsert_scene(own);
    // The active scene's look wins over the drawn one, so what the previous round drew cannot leak
    // into this round.
    state.scenes.set_active("own", SceneVia::Base);
    state.config.overlay_style_pomodoro = c.style;
    ASSERT_TRUE(timer_start(state, c.mode, {}, at(0)));
    EXPECT_EQ(overlay_frame(state, at(0))->overlay, c.expected);
  }

  // b: a paused timer shows the frozen look, none without one.
  state.scenes.set_active(std::nullopt, SceneVia::None);
  state.config.overlay_style_pomodoro = OverlayStyle::Ring;
  ASSERT_TRUE(timer_start(state, TimerMode::Discreet, {}, at(0)));
  state.paused_overlay = clock;
  ASSERT_TRUE(timer_pause(state, at(1)));
  // timer_pause stores the drawn look itself, so the test's own value has to be set again after
  // it.
  state.paused_overlay = clock;
  EXPECT_EQ(overlay_frame(state, at(1))->overlay, clock);
  // Being paused ends the choice: with no frozen look there is no fall-through to the look still
  // drawn.
  state.paused_overlay.reset();
  EXPECT_EQ(overlay_frame(state, at(1)), std::nullopt);
  // c: running, the drawn look stays; d: else the timer scene's.
  ASSERT_TRUE(timer_pause(state, at(2)));
  state.drawn_overlay->overlay = big;
  EXPECT_EQ(overlay_frame(state, at(2))->overlay, big);
  state.drawn_overlay.reset();
  EXPECT_EQ(overlay_frame(state, at(2))->overlay, Overlay{Overlay::Ring{RingEdge::Top}});
  // An active scene without an overlay hides it.
  state.scenes.set_active("meeting", SceneVia::Camera);
  EXPECT_EQ(overlay_frame(state, at(2)), std::nullopt);
}

TEST_F(TimerHandlersTest, TheDisplayStaysAwakeOnlyUnderAnIdleIgnoringSceneWhileRunning) {
  ASSERT_TRUE(timer_start(state, TimerMode::Study, {}, at(0)));
  EXPECT_FALSE(state.display_awake);  // no scene active yet
  state.scenes.set_active("study", SceneVia::Timer);
  // Called by hand because no handler runs after the scene change; the pause, resume and stop
  // below do it themselves.
  update_display_awake(state);
  ASSERT_TRUE(timer_pause(state, at(1)));
  ASSERT_TRUE(timer_pause(state, at(2)));
  ASSERT_TRUE(timer_stop(state, at(3)));
  // One call per change: true for the scene, false at the pause, true at the resume, false at the
  // stop. The start made none, as the value was already false.
  EXPECT_EQ(calls("set_display_awake"),
            (std::vector<std::string>{"[true]", "[false]", "[true]", "[false]"}));
}

}  // namespace
}  // namespace session::test
