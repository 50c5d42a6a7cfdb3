/*
 * Checks the focus and break timer: starting it, letting time pass, the controls, its JSON forms,
 * its file and bringing it back after a restart. Time is passed in by the caller, so tests jump to
 * an instant and need no waiting. A tick compares now with the stored end and moves through the
 * phases that have passed, computing each new end from the old one. That bulk step is checked
 * against a simple loop that passes one phase at a time. State goes from a timer to a saved
 * record, to the file and back through revive, which follows the same phase rules.
 */
#include "engine/core/pomodoro.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>

#include "common/json/reader.h"
#include "common/json/tests/json_testing.h"
#include "common/json/writer.h"
#include "engine/core/config.h"

namespace {

using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using TransitionKind = TimerTransition::Kind;

constexpr std::int64_t kNoon = 1'704'110'400;  // 2024-01-01 12:00:00 UTC
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// The nanoseconds are separate so that a test can place an instant just off a whole second, where
// truncation and exact ends show.
WallClockTime wall_at(std::int64_t unix_secs, std::int64_t nanos = 0) {
  return WallClockTime(seconds(unix_secs) + nanoseconds(nanos));
}
WallClockTime noon_plus(minutes m, seconds s = seconds(0)) { return wall_at(kNoon) + m + s; }

PomodoroTimer start(const PomodoroConfig& config, WallClockTime now,
                    TimerMode mode = TimerMode::Discreet) {
  auto t = PomodoroTimer::start_configured(mode, config, {}, now);
  EXPECT_TRUE(t) << t.error();
  return *t;
}

// The two events a phase end produces, in the order a tick reports them: the old phase finishes
// before the new one is announced.
std::vector<TimerTransition> pair(TimerPhase finished, TimerPhase begun) {
  return {{TransitionKind::Finished, finished}, {TransitionKind::PhaseChanged, begun}};
}

// --- start -------------------------------------------------------------------------------------

TEST(PomodoroStart, DefaultsKeepTheSubSecondPartAndSnapshotTruncates) {
  // The phase ends at 12:25:00.5. At 12:10:00 that leaves 900.5 s, reported as 900, and the end is
  // reported as the whole second 12:25:00, while the timer keeps the half second.
  const auto t = start(PomodoroConfig{}, wall_at(kNoon, 500'000'000));
  EXPECT_TRUE(t.running);
  EXPECT_FALSE(t.paused);
  EXPECT_EQ(t.phase, TimerPhase::Focus);
  EXPECT_EQ(t.ends_at, wall_at(kNoon + 25 * 60, 500'000'000));

  const auto s = t.snapshot(noon_plus(minutes(10)));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->remaining_secs, 900u);
  EXPECT_EQ(s->ends_at_unix, static_cast<std::uint64_t>(kNoon + 25 * 60));
  // 899.5 s left reads as 899.
  EXPECT_EQ(t.snapshot(noon_plus(minutes(10), seconds(1)))->remaining_secs, 899u);
}

TEST(PomodoroStart, OverridesWinAndChecksRunInOrder) {
  // The checks for zero run first, in member order, and the size checks follow. That is why a huge
  // focus length together with a zero break complains about the break.
  struct Case {
    TimerParams params;
    const char* error;
  };
  // The last row guards the step from minutes to seconds: (kU64Max / 60 + 1) * 60 wraps around to
  // 44, so an unchecked product would pass as a short break.
  const Case cases[] = {
      {{0, 0, 0, 0}, "focus_min must be at least 1 minute"},
      {{1, 0, 0, 0}, "break_min must be at least 1 minute"},
      {{1, 1, 0, 0}, "long_break_min must be at least 1 minute"},
      {{1, 1, 1, 0}, "long_every must be at least 1"},
      {{kU64Max, 0, 1, 1}, "break_min must be at least 1 minute"},
      {{kU64Max, kU64Max, 1, 1}, "focus_min is too large"},
      {{1, kU64Max, 1, 1}, "break_min is too large"},
      {{1, 1, kU64Max / 60 + 1, 1}, "long_break_min is too large"},
  };
  for (const auto& c : cases) {
    auto t = PomodoroTimer::start_configured(TimerMode::Discreet, {}, c.params, wall_at(kNoon));
    ASSERT_FALSE(t) << c.error;
    EXPECT_EQ(t.error(), c.error);
  }

  // Only the given values replace the config: break 3 and rhythm 2 are taken over, while 50 and 10
  // stay.
  auto t = PomodoroTimer::start_configured(TimerMode::Study, {50, 10, 10, 4},
                                           {std::nullopt, 3, std::nullopt, 2}, wall_at(kNoon));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->config, (PomodoroConfig{50, 3, 10, 2}));
  EXPECT_EQ(t->mode, TimerMode::Study);
}

TEST(PomodoroStart, RefusesPhasesThatCannotEndWithinTheClock) {
  // The clock ends at its last nanosecond; a phase may end exactly there but not one second later.
  const WallClockTime last = WallClockTime::max();
  // The sum lands exactly on the last instant the clock can hold, which is still allowed; one
  // nanosecond later the same start is refused.
  EXPECT_TRUE(
      PomodoroTimer::start_configured(TimerMode::Discreet, {1, 1, 1, 1}, {}, last - minutes(1)));
  auto late = PomodoroTimer::start_configured(TimerMode::Discreet, {1, 1, 1, 1}, {},
                                              last - minutes(1) + nanoseconds(1));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "focus_min is too large");

  // About 292 years is the widest span the clock holds at all.
  auto huge =
      PomodoroTimer::start_configured(TimerMode::Discreet, {200'000'000, 1, 1, 1}, {}, wall_at(0));
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error(), "focus_min is too large");
}

TEST(PomodoroStart, SettingsGiveTheLengthsByMode) {
  DaemonConfig settings;
  EXPECT_EQ(PomodoroConfig::from_settings(settings, TimerMode::Discreet),
            (PomodoroConfig{25, 5, 15, 4}));
  // Study mode has a single break setting that serves as both the short and the long break, so
  // changing it to 7 below changes both. The rhythm is shared by the two modes.
  EXPECT_EQ(PomodoroConfig::from_settings(settings, TimerMode::Study),
            (PomodoroConfig{50, 10, 10, 4}));
  settings.pomodoro_long_every = 2;
  settings.study_break_min = 7;
  EXPECT_EQ(PomodoroConfig::from_settings(settings, TimerMode::Study),
            (PomodoroConfig{50, 7, 7, 2}));
}

// --- tick --------------------------------------------------------------------------------------

TEST(PomodoroTick, EndsAPhaseExactlyAtItsEnd) {
  // The half second in the start shows that the end is compared in nanoseconds: one nanosecond
  // early nothing happens, and at the end itself the phase is over.
  auto t = start(PomodoroConfig{}, wall_at(kNoon, 500'000'000));
  const WallClockTime end = *t.ends_at;
  EXPECT_TRUE(t.tick(end - nanoseconds(1)).transitions.empty());
  EXPECT_EQ(t.tick(end).transitions, pair(TimerPhase::Focus, TimerPhase::ShortBreak));
  EXPECT_EQ(t.ends_at, end + minutes(5));  // measured from the old end, not from now
  EXPECT_EQ(t.focus_completed, 1u);
}

TEST(PomodoroTick, CyclesToALongBreakEveryLongEveryFocusPhases) {
  auto t = start(PomodoroConfig{}, wall_at(kNoon));
  std::vector<TimerPhase> breaks;
  for (int i = 0; i < 4; ++i) {
    t.tick(*t.ends_at);  // focus ends
    breaks.push_back(t.phase);
    // The fourth round stops inside the long break, so that its end can be checked separately
    // below.
    if (i < 3) t.tick(*t.ends_at);
  }
  EXPECT_EQ(breaks, (std::vector<TimerPhase>{TimerPhase::ShortBreak, TimerPhase::ShortBreak,
                                             TimerPhase::ShortBreak, TimerPhase::LongBreak}));
  EXPECT_EQ(t.focus_completed, 4u);
  EXPECT_EQ(t.tick(*t.ends_at).transitions, pair(TimerPhase::LongBreak, TimerPhase::Focus));
  // Only the end of a focus phase raises the count; the end of a break leaves it alone.
  EXPECT_EQ(t.focus_completed, 4u);

  // With a rhythm of 1 any count is a multiple, so every focus phase is followed by a long break.
  auto every = start({25, 5, 15, 1}, wall_at(kNoon));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(every.tick(*every.ends_at).transitions,
              pair(TimerPhase::Focus, TimerPhase::LongBreak));
    every.tick(*every.ends_at);
  }
}

TEST(PomodoroTick, CatchesUpOverEveryPhasePassedDuringASleep) {
  auto t = start(PomodoroConfig{}, wall_at(kNoon));
  const WallClockTime end = *t.ends_at;
  // Ten minutes after the focus end the five-minute break is over too, and the next focus phase
  // runs from minute 5 to minute 30 after that end.
  auto passed = t.tick(end + minutes(10)).transitions;
  auto expected = pair(TimerPhase::Focus, TimerPhase::ShortBreak);
  const auto second = pair(TimerPhase::ShortBreak, TimerPhase::Focus);
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(passed, expected);
  EXPECT_EQ(t.phase, TimerPhase::Focus);
  EXPECT_EQ(t.ends_at, end + minutes(30));

  // A sleep of a whole cycle and a bit (25+5+25+5+25+5+25+15 = 130 minutes) lands in the next
  // cycle; of its nine phase ends the last eight are reported.
  auto u = start(PomodoroConfig{}, wall_at(kNoon));
  // The ends passed lie at minutes 25, 30, 55, 60, 85, 90, 115, 130 and 155, which makes nine. The
  // short break that began at 155 runs to 160.
  const auto all = u.tick(noon_plus(minutes(130 + 26)));
  EXPECT_EQ(all.phases_ended, 9u);
  // Eight ends with two events each give 16 entries. The end at minute 25 is dropped, so entry 0
  // belongs to minute 30 and entry 12 to the long break that ended at minute 130.
  ASSERT_EQ(all.transitions.size(), 16u);
  EXPECT_EQ(all.transitions[0],
            (TimerTransition{TransitionKind::Finished, TimerPhase::ShortBreak}));
  EXPECT_EQ(all.transitions[12],
            (TimerTransition{TransitionKind::Finished, TimerPhase::LongBreak}));
  EXPECT_EQ(all.transitions[13],
            (TimerTransition{TransitionKind::PhaseChanged, TimerPhase::Focus}));
  EXPECT_EQ(u.phase, TimerPhase::ShortBreak);
  EXPECT_EQ(u.focus_completed, 5u);
  EXPECT_EQ(u.ends_at, noon_plus(minutes(130 + 30)));
}

TEST(PomodoroTick, IdleAndPausedTimersDoNotMove) {
  auto idle = PomodoroTimer::idle();
  EXPECT_TRUE(idle.tick(wall_at(kNoon)).transitions.empty());
  EXPECT_EQ(idle, PomodoroTimer::idle());

  auto t = start(PomodoroConfig{}, wall_at(kNoon));
  ASSERT_TRUE(t.toggle_pause(noon_plus(minutes(1))));
  const auto before = t;
  EXPECT_TRUE(t.tick(noon_plus(minutes(600))).transitions.empty());
  // Comparing the whole timer also proves that the stored rest did not shrink while paused.
  EXPECT_EQ(t, before);
}

TEST(PomodoroTick, APhaseEndBeyondTheClockIsHeldAtItsLastInstant) {
  // The break fits from the start but not from the focus phase's end.
  const std::uint64_t break_min = (std::numeric_limits<std::int64_t>::max() / 1'000'000'000) / 60;
  // The break is 153,722,867 minutes, or 9,223,372,020 s. Counted from 0 it fits below the clock's
  // limit of 9,223,372,036 s, so the start is accepted, but after the one-minute focus phase it
  // would end at 9,223,372,080 s.
  auto t = start({1, break_min, 1, 4}, wall_at(0));
  EXPECT_EQ(t.tick(wall_at(60)).transitions, pair(TimerPhase::Focus, TimerPhase::ShortBreak));
  EXPECT_EQ(t.ends_at, WallClockTime::max());
  EXPECT_TRUE(
      t.tick(WallClockTime::max()).transitions.empty());  // no endless loop at the last instant
  // The held end is reported as its whole second, the last one the clock has.
  EXPECT_EQ(t.snapshot(wall_at(60))->ends_at_unix, 9'223'372'036u);

  ASSERT_TRUE(t.skip(WallClockTime::max() - seconds(1)));  // the focus phase cannot end either
  EXPECT_EQ(t.ends_at, WallClockTime::max());
}

// One phase end at a time, as the timer passed them before catching up in bulk: the reference
// the bulk catch-up must agree with.
struct Stepped {
  std::vector<TimerTransition> transitions;
  bool held = false;  // the last end lies beyond the clock
};

// The rule for the next phase, written out plainly. The count is a u32 and wraps: after 4294967295
// it becomes 0, and since 0 is a multiple of any rhythm, a long break follows. The rhythm must not
// be 0.
TimerPhase next_after(TimerPhase p, std::uint32_t& completed, std::uint32_t every) {
  if (p != TimerPhase::Focus) return TimerPhase::Focus;
  ++completed;
  return completed % every == 0 ? TimerPhase::LongBreak : TimerPhase::ShortBreak;
}

// Changes the timer in place and needs one that runs with an end set. Its cost grows with the
// number of phases passed, so it suits short gaps only.
Stepped step_by_step(PomodoroTimer& t, WallClockTime now) {
  Stepped out;
  // An end at the last instant means "held" and must stop the loop; otherwise now == max would
  // pass phases without end.
  while (now >= *t.ends_at && *t.ends_at != WallClockTime::max()) {
    const TimerPhase finished = t.phase;
    t.phase = next_after(t.phase, t.focus_completed, t.config.long_every);
    const std::uint64_t secs = t.config.phase_secs(t.phase);
    // The first test keeps the conversion to nanoseconds from overflowing, since 9,223,372,036 is
    // the most whole seconds that fit. The second subtracts from the limit because adding to the
    // end could itself overflow.
    if (secs > 9'223'372'036 || *t.ends_at > WallClockTime::max() - seconds(secs)) {
      t.ends_at = WallClockTime::max();
      out.held = true;
    } else {
      *t.ends_at += seconds(secs);
    }
    // A phase whose end is held has still begun, so it is reported and counted before the loop
    // stops.
    out.transitions.push_back({TransitionKind::Finished, finished});
    out.transitions.push_back({TransitionKind::PhaseChanged, t.phase});
  }
  return out;
}

// A running timer in `phase` at `count`, its phase ending at `end`.
PomodoroTimer running(const PomodoroConfig& config, TimerPhase phase, std::uint32_t count,
                      WallClockTime end) {
  // Sets the fields directly instead of calling start, so a test can begin in any phase with any
  // count.
  PomodoroTimer t;
  t.running = true;
  t.config = config;
  t.phase = phase;
  t.focus_completed = count;
  t.ends_at = end;
  return t;
}

// Takes the timer by value, so the reference and the tested timer begin in the same state. Both
// the events and the complete final state must agree.
void expect_same_as_stepping(PomodoroTimer t, WallClockTime now, const std::string& label) {
  PomodoroTimer reference = t;
  const Stepped stepped = step_by_step(reference, now);
  const TimerTick tick = t.tick(now);
  EXPECT_EQ(tick.phases_ended, stepped.transitions.size() / 2) << label;
  // Stepping records everything, while a tick reports at most its last eight ends, or 16 events.
  // Comparing just the tail matches the two, and the full number is checked through phases_ended.
  const std::size_t shown = std::min<std::size_t>(stepped.transitions.size(), 16);
  EXPECT_EQ(tick.transitions, std::vector<TimerTransition>(stepped.transitions.end() - shown,
                                                           stepped.transitions.end()))
      << label;
  EXPECT_EQ(t, reference) << label;
}

TEST(PomodoroCatchUp, AgreesWithStepping) {
  // The fixed seed repeats the same number sequence on each run, so a failing case number can be
  // looked up again.
  std::mt19937_64 random(20261216);
  // Both bounds are included, so pick(0, 2) can reach all three phases.
  const auto pick = [&](std::uint64_t lo, std::uint64_t hi) {
    return std::uniform_int_distribution<std::uint64_t>(lo, hi)(random);
  };
  const TimerPhase phases[] = {TimerPhase::Focus, TimerPhase::ShortBreak, TimerPhase::LongBreak};
  for (int i = 0; i < 200; ++i) {
    const PomodoroConfig config{pick(1, 7), pick(1, 7), pick(1, 30),
                                static_cast<std::uint32_t>(pick(1, 6))};
    // Counts near the u32 wrap, where the long breaks fall out of step, now and then.
    const auto count = static_cast<std::uint32_t>(
        i % 3 == 0 ? std::numeric_limits<std::uint32_t>::max() - pick(0, 40) : pick(0, 50));
    // An end 250 ns past a whole second catches a calculation that works in whole seconds only.
    const auto timer = running(config, phases[pick(0, 2)], count, wall_at(kNoon, 250));
    // Gaps from none to about three months, spread over the magnitudes.
    const auto gap = seconds(pick(0, std::uint64_t{1} << pick(0, 23)));
    // Taking off 0 or 1 ns puts some instants exactly on a possible phase end and others just
    // before it. With a gap of 0 and 1 ns off, now lies before the end and nothing may happen.
    expect_same_as_stepping(timer, wall_at(kNoon, 250) + gap - nanoseconds(pick(0, 1)),
                            fmt::format("case {} gap {}", i, gap.count()));
  }
}

TEST(PomodoroCatchUp, AgreesWithSteppingAtTheEdges) {
  // The wrap breaks the rhythm unless the rhythm divides 2^32. With 7, the last long break before
  // the wrap comes at count 4294967292 and the next at 0, only four focus phases later. A
  // calculation based on whole cycles has to handle this seam separately.
  const std::uint32_t u32_max = std::numeric_limits<std::uint32_t>::max();
  const std::uint64_t clock_minutes = 9'223'372'036 / 60;
  struct Case {
    const char* label;
    PomodoroConfig config;
    std::uint32_t count;
    WallClockTime end;
    WallClockTime now;
  };
  // In the row with the clock's last second the long break ends at 9,223,371,960 s and the focus
  // phase after it at 9,223,372,020 s. The short break would then need 9,223,372,080 s, so its end
  // is held. The row before the epoch makes sure that negative times divide the right way.
  const Case cases[] = {
      {"wrap with every 7",
       {1, 2, 3, 7},
       u32_max - 20,
       wall_at(kNoon),
       wall_at(kNoon) + minutes(400)},
      {"wrap with every 1",
       {1, 2, 3, 1},
       u32_max - 5,
       wall_at(kNoon),
       wall_at(kNoon) + minutes(100)},
      {"every u32 max", {1, 1, 2, u32_max}, 0, wall_at(kNoon), wall_at(kNoon) + minutes(5000)},
      {"long break beyond the clock",
       {1, 1, clock_minutes, 3},
       0,
       wall_at(kNoon),
       wall_at(kNoon) + minutes(60)},
      {"break ending on the clock's last second",
       {1, 1, clock_minutes - 1, 2},
       1,
       wall_at(0),
       WallClockTime::max()},
      {"before the epoch", {2, 1, 4, 4}, 9, wall_at(-86'400), wall_at(-3'600)},
  };
  for (const auto& c : cases)
    expect_same_as_stepping(running(c.config, TimerPhase::Focus, c.count, c.end), c.now, c.label);
}

TEST(PomodoroCatchUp, ACenturyOfOneMinutePhasesIsPassedAtOnce) {
  auto t = start({1, 1, 1, 4}, wall_at(kNoon));
  const std::int64_t minutes_away = 100LL * 365 * 24 * 60;
  // The extra 30 seconds put now in the middle of a phase, so the result does not hang on an exact
  // end.
  const TimerTick tick = t.tick(wall_at(kNoon) + minutes(minutes_away) + seconds(30));
  // Every minute ends a phase: the first focus phase at minute 1, the last at `minutes_away`.
  const auto ended = static_cast<std::uint64_t>(minutes_away);
  // That is 52,560,000 ends in one tick, which is feasible only if whole cycles are skipped by
  // arithmetic and the reported events stay limited.
  EXPECT_EQ(tick.phases_ended, ended);
  EXPECT_EQ(tick.transitions.size(), 2 * kTickReportLimit);
  // Phases alternate between focus and break, so an even number of ends leads back to focus. Half
  // of the ends, rounded up, are focus phases: 26,280,000.
  EXPECT_EQ(t.phase, ended % 2 == 0 ? TimerPhase::Focus : TimerPhase::ShortBreak);
  EXPECT_EQ(t.focus_completed, static_cast<std::uint32_t>((ended + 1) / 2));
  EXPECT_EQ(t.ends_at, wall_at(kNoon) + minutes(minutes_away + 1));
}

// --- pause, resume, skip, stop -----------------------------------------------------------------

TEST(PomodoroControl, PauseKeepsTheRestAndResumeContinuesFromNow) {
  // At 12:10 the phase that ends at 12:25:00.5 has 900.5 s left. The pause drops the end and keeps
  // this rest exactly; rounding happens only in the snapshot.
  auto t = start(PomodoroConfig{}, wall_at(kNoon, 500'000'000));
  ASSERT_TRUE(t.toggle_pause(noon_plus(minutes(10))));
  EXPECT_TRUE(t.paused);
  EXPECT_FALSE(t.ends_at);
  EXPECT_EQ(t.paused_remaining, seconds(900) + nanoseconds(500'000'000));

  // Forty minutes later the answer is the same, because a paused timer reports its stored rest and
  // not the distance to now.
  const auto s = t.snapshot(noon_plus(minutes(50)));
  EXPECT_FALSE(s->ends_at_unix);
  EXPECT_EQ(s->remaining_secs, 900u);
  EXPECT_EQ(t.scene_signal(), std::nullopt);

  ASSERT_TRUE(t.toggle_pause(noon_plus(minutes(60))));
  EXPECT_FALSE(t.paused);
  EXPECT_FALSE(t.paused_remaining);
  // Resuming at 13:00 adds the 900.5 s to now, which gives 13:15:00.5.
  EXPECT_EQ(t.ends_at, wall_at(kNoon + 75 * 60, 500'000'000));
}

TEST(PomodoroControl, PausingAfterTheEndKeepsAZeroRest) {
  auto t = start(PomodoroConfig{}, wall_at(kNoon));
  // The focus phase was over at 12:25 but no tick has seen it. The pause neither passes the phase
  // nor stores a negative rest; the phase ends with the first tick after resuming.
  ASSERT_TRUE(t.toggle_pause(noon_plus(minutes(40))));
  EXPECT_EQ(t.paused_remaining, nanoseconds(0));
  EXPECT_EQ(t.snapshot(noon_plus(minutes(40)))->remaining_secs, 0u);
  ASSERT_TRUE(t.toggle_pause(noon_plus(minutes(41))));
  EXPECT_EQ(t.tick(noon_plus(minutes(41))).transitions,
            pair(TimerPhase::Focus, TimerPhase::ShortBreak));
}

TEST(PomodoroControl, SkipCountsAFocusPhaseAndRestartsTheClockFromNow) {
  auto t = start(PomodoroConfig{}, wall_at(kNoon));
  // The new break is measured from the moment of the skip, 12:03:01, and not from the old end, so
  // it lasts until 12:08:01. The skipped focus phase counts as completed.
  ASSERT_TRUE(t.skip(noon_plus(minutes(3), seconds(1))));
  EXPECT_EQ(t.phase, TimerPhase::ShortBreak);
  EXPECT_EQ(t.focus_completed, 1u);
  EXPECT_EQ(t.ends_at, noon_plus(minutes(8), seconds(1)));

  ASSERT_TRUE(t.toggle_pause(noon_plus(minutes(4))));
  // Skipping while paused also ends the pause and discards the rest; the 25 focus minutes from
  // 12:06 run to 12:31. A skipped break does not raise the count.
  ASSERT_TRUE(t.skip(noon_plus(minutes(6))));
  EXPECT_FALSE(t.paused);
  EXPECT_FALSE(t.paused_remaining);
  EXPECT_EQ(t.phase, TimerPhase::Focus);
  EXPECT_EQ(t.focus_completed, 1u);
  EXPECT_EQ(t.ends_at, noon_plus(minutes(31)));
}

TEST(PomodoroControl, StopReturnsTheRunAndResetsToTheIdleTimer) {
  auto t = start({50, 10, 10, 2}, wall_at(kNoon), TimerMode::Study);
  ASSERT_TRUE(t.skip(wall_at(kNoon)));
  ASSERT_TRUE(t.toggle_pause(wall_at(kNoon)));
  // The mode and count are handed back because the timer itself forgets them: it becomes the idle
  // timer again, with the default lengths in place of the ones it was started with.
  const auto run = t.stop();
  ASSERT_TRUE(run);
  EXPECT_EQ(*run, (StoppedRun{TimerMode::Study, 1}));
  EXPECT_EQ(t, PomodoroTimer::idle());
  EXPECT_EQ(t.config, (PomodoroConfig{25, 5, 15, 4}));
  EXPECT_FALSE(t.snapshot(wall_at(kNoon)));
}

TEST(PomodoroControl, TheIdleTimerRefusesEveryControl) {
  auto t = PomodoroTimer::idle();
  EXPECT_EQ(t.toggle_pause(wall_at(kNoon)).error(), "no pomodoro running");
  EXPECT_EQ(t.skip(wall_at(kNoon)).error(), "no pomodoro running");
  EXPECT_EQ(t.stop().error(), "no pomodoro running");
  // A refused control must leave the timer untouched.
  EXPECT_EQ(t, PomodoroTimer::idle());
}

TEST(PomodoroControl, SceneSignalFollowsModeAndPhase) {
  auto pomodoro = start(PomodoroConfig{}, wall_at(kNoon));
  EXPECT_EQ(pomodoro.scene_signal(), "focus");
  ASSERT_TRUE(pomodoro.skip(wall_at(kNoon)));
  EXPECT_EQ(pomodoro.scene_signal(), "break");
  EXPECT_EQ(PomodoroTimer::idle().scene_signal(), std::nullopt);

  // With a rhythm of 1 the loop sees focus, long break and focus again, and study mode gives the
  // same signal for all of them.
  auto study = start({50, 10, 10, 1}, wall_at(kNoon), TimerMode::Study);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(study.scene_signal(), "study") << to_string(study.phase);
    ASSERT_TRUE(study.skip(wall_at(kNoon)));
  }
}

// --- JSON forms --------------------------------------------------------------------------------

TEST(PomodoroJson, SnapshotFormsAndTheirMemberOrders) {
  auto t = start(PomodoroConfig{}, wall_at(kNoon));
  // to_json keeps the declared member order and to_value sorts by name. While paused, the end is
  // written as null and not left out.
  EXPECT_EQ(*json::write_compact(t.snapshot(wall_at(kNoon))->to_json()),
            R"({"mode":"discreet","config":{"focus_min":25,"break_min":5,"long_break_min":15,)"
            R"("long_every":4},"phase":"focus","focus_completed":0,"paused":false,)"
            R"("ends_at_unix":1704111900,"remaining_secs":1500})");
  ASSERT_TRUE(t.toggle_pause(wall_at(kNoon)));
  EXPECT_EQ(*json::write_compact(t.snapshot(wall_at(kNoon))->to_value()),
            R"({"config":{"break_min":5,"focus_min":25,"long_break_min":15,"long_every":4},)"
            R"("ends_at_unix":null,"focus_completed":0,"mode":"discreet","paused":true,)"
            R"("phase":"focus","remaining_secs":1500})");
}

TEST(PomodoroJson, TimerParamsAndMode) {
  // A null length counts as not given, so the configured one applies later, and the mode member is
  // ignored here.
  auto p = TimerParams::from_value(
      json::testing::parse_strict(R"({"focus_min": 30, "break_min": null, "mode": "study"})"));
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(*p, (TimerParams{30, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(*TimerParams::from_value(json::testing::parse_strict("{}")), TimerParams{});

  // Lengths must be whole and not negative, and the rhythm must also fit a u32, so 4294967296 is
  // refused there.
  for (const char* bad : {R"({"focus_min": -1})", R"({"focus_min": 1.5})",
                          R"({"long_every": 4294967296})", R"({"break_min": "5"})", "5"}) {
    EXPECT_FALSE(TimerParams::from_value(json::testing::parse_strict(bad))) << bad;
  }
  EXPECT_EQ(
      TimerParams::from_value(json::testing::parse_strict(R"({"long_every": 4294967296})")).error(),
      "invalid value: integer `4294967296`, expected u32");

  EXPECT_EQ(*timer_mode_from_value(json::testing::parse_strict(R"("study")")), TimerMode::Study);
  EXPECT_EQ(*timer_mode_from_value(json::testing::parse_strict(R"("discreet")")),
            TimerMode::Discreet);
  EXPECT_FALSE(timer_mode_from_value(json::testing::parse_strict(R"("pomodoro")")));
}

// --- timer.json ---------------------------------------------------------------------------------

class TimerStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/pomodoro_test.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string file() const { return dir_ + "/timer.json"; }
  // The temporary stream is closed at the end of the statement, so the text is in the file before
  // a test loads it.
  void write(std::string_view text) const { std::ofstream(file()) << text; }
  std::string read() const {
    std::ostringstream out;
    out << std::ifstream(file()).rdbuf();
    return out.str();
  }
  // Matches by name prefix because the rest of a backup's name is not fixed in these tests.
  std::vector<std::string> backups() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      if (e.path().filename().string().starts_with("timer.corrupt-")) out.push_back(e.path());
    return out;
  }

  std::string dir_;
};

TEST_F(TimerStore, RunningAndPausedTimersSaveTheirOwnMembers) {
  // The end at 12:25:00.7 is stored as the whole second 12:25:00. A running timer saves its end
  // and leaves out the rest, which would be outdated at once.
  auto t = start(PomodoroConfig{}, wall_at(kNoon, 700'000'000));
  ASSERT_TRUE(TimerState::from_timer(t, noon_plus(minutes(1))).save(dir_));
  EXPECT_EQ(read(), R"({
  "version": 1,
  "running": true,
  "paused": false,
  "mode": "discreet",
  "config": {
    "focus_min": 25,
    "break_min": 5,
    "long_break_min": 15,
    "long_every": 4
  },
  "phase": "focus",
  "focus_completed": 0,
  "ends_at_unix": 1704111900,
  "saved_at_unix": 1704110460
})");

  ASSERT_TRUE(t.toggle_pause(noon_plus(minutes(5))));
  const auto paused = TimerState::from_timer(t, noon_plus(minutes(5)));
  EXPECT_FALSE(paused.ends_at_unix);
  EXPECT_EQ(paused.remaining_secs, 1200u);  // 1200.7 s truncated
  ASSERT_TRUE(paused.save(dir_));
  const auto loaded = TimerState::load(dir_);
  EXPECT_FALSE(loaded.report);
  // The paused record has whole seconds already, so it comes back from the file unchanged.
  EXPECT_EQ(loaded.record, paused);
}

TEST_F(TimerStore, ReadingFillsDefaultsAndTreatsNullAsAbsent) {
  // A higher version number is no reason to refuse the file. Members that are not listed keep
  // their defaults, and an end of null reads the same as a missing one.
  write(R"({"version": 9, "running": true, "mode": "study", "phase": "long_break", "extra": 1,
            "config": {"focus_min": 1, "break_min": 2, "long_break_min": 3, "long_every": 4},
            "ends_at_unix": null, "saved_at_unix": 5})");
  const auto loaded = TimerState::load(dir_);
  ASSERT_TRUE(loaded.record);
  EXPECT_FALSE(loaded.report);
  TimerState expected;
  expected.version = 9;
  expected.running = true;
  expected.mode = TimerMode::Study;
  expected.config = {1, 2, 3, 4};
  expected.phase = TimerPhase::LongBreak;
  expected.saved_at_unix = 5;
  EXPECT_EQ(*loaded.record, expected);
}

TEST_F(TimerStore, MissingFileGivesNothing) {
  const auto loaded = TimerState::load(dir_);
  EXPECT_FALSE(loaded.record);
  EXPECT_FALSE(loaded.report);
  // Loading must not create the file; a missing one is the normal first start and gives no report.
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(TimerStore, UnusableFilesAreQuarantined) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Reading errors carry a position counted from 1. A missing member points at the start of the
  // object, and a bad value at its opening quote, which is column 41 for the unknown mode. The
  // length rules are checked after reading and therefore have no position.
  const Case cases[] = {
      {R"({"version": 1, "running": true, "mode": "discreet",
           "config": {"focus_min": 1, "break_min": 1, "long_break_min": 1, "long_every": 1}})",
       "missing field `phase` at line 1 column 1"},
      {R"({"version": 1, "running": true, "mode": "pomodoro", "phase": "focus",
           "config": {"focus_min": 1, "break_min": 1, "long_break_min": 1, "long_every": 1}})",
       "unknown variant `pomodoro`, expected one of `discreet`, `study` at line 1 column 41"},
      {R"({"version": 1, "running": true, "mode": "study", "phase": "focus",
           "config": {"focus_min": 1, "break_min": 1, "long_break_min": 1, "long_every": 0}})",
       "running timer config violates invariants (focus/break/long_every must be >= 1)"},
      {R"({"version": 1, "running": true, "mode": "study", "phase": "focus",
           "config": {"focus_min": 0, "break_min": 1, "long_break_min": 1, "long_every": 1},
           "paused": true})",
       "running timer config violates invariants (focus/break/long_every must be >= 1)"},
  };
  for (const auto& c : cases) {
    write(c.text);
    const auto loaded = TimerState::load(dir_);
    EXPECT_FALSE(loaded.record) << c.text;
    ASSERT_TRUE(loaded.report) << c.text;
    EXPECT_EQ(loaded.report->parse_error, c.error);
    EXPECT_FALSE(std::filesystem::exists(file()));
    EXPECT_EQ(backups(), std::vector<std::string>{loaded.report->backup_path});
    // Clears the directory so that the next case finds exactly one backup, its own.
    std::filesystem::remove(loaded.report->backup_path);
  }

  write(R"({"version": 1, "version": 1})");
  const auto dup = TimerState::load(dir_);
  ASSERT_TRUE(dup.report);
  // Only the beginning is compared, since the position follows it.
  EXPECT_EQ(dup.report->parse_error.rfind("duplicate field `version`", 0), 0u)
      << dup.report->parse_error;
  EXPECT_EQ(store::report_line("kestarad: timer state was corrupt, starting without it (backup: ",
                               *dup.report),
            "kestarad: timer state was corrupt, starting without it (backup: " +
                dup.report->backup_path + ", parse error: " + dup.report->parse_error + ")");
}

TEST_F(TimerStore, AStoppedStateWithZeroLengthsLoadsButDoesNotRevive) {
  // The length rules apply to running timers, so a stopped state with zeros is a valid file. It
  // simply never starts a timer.
  write(R"({"version": 1, "running": false, "mode": "discreet", "phase": "focus",
            "config": {"focus_min": 0, "break_min": 0, "long_break_min": 0, "long_every": 0}})");
  const auto loaded = TimerState::load(dir_);
  ASSERT_TRUE(loaded.record);
  EXPECT_FALSE(loaded.report);
  EXPECT_FALSE(loaded.record->revives_at(wall_at(kNoon)));
  EXPECT_EQ(PomodoroTimer::revive(*loaded.record, wall_at(kNoon)), PomodoroTimer::idle());
}

// --- revive ------------------------------------------------------------------------------------

TimerState running_state(std::optional<std::uint64_t> ends_at) {
  // The other fields keep their defaults: a focus phase with nothing completed and lengths of 25,
  // 5 and 15 minutes with a rhythm of 4.
  TimerState s;
  s.running = true;
  s.ends_at_unix = ends_at;
  s.saved_at_unix = static_cast<std::uint64_t>(kNoon);
  return s;
}

// Both the saving time and the rest can be absent, because revive treats the two gaps differently.
TimerState paused_state(std::optional<std::uint64_t> saved_at, std::optional<std::uint64_t> rest) {
  TimerState s;
  s.running = true;
  s.paused = true;
  s.phase = TimerPhase::ShortBreak;
  s.remaining_secs = rest;
  s.saved_at_unix = saved_at;
  return s;
}

TEST(PomodoroRevive, APausedStateRevivesOnlyWhileItsRestHasNotElapsed) {
  // A pause expires once as much time has passed since saving as was left: saved at noon with 300
  // s, it comes back until just before 12:05.
  const auto s = paused_state(kNoon, 300);
  EXPECT_TRUE(s.revives_at(wall_at(kNoon + 299, 999'999'999)));
  EXPECT_FALSE(s.revives_at(wall_at(kNoon + 300)));

  const auto t = PomodoroTimer::revive(s, wall_at(kNoon + 299));
  EXPECT_TRUE(t.running);
  EXPECT_TRUE(t.paused);
  EXPECT_TRUE(t.revived_paused);
  EXPECT_EQ(t.phase, TimerPhase::ShortBreak);
  // The time since saving decides only whether the timer comes back; the rest is restored in full
  // and is not reduced to 1 s.
  EXPECT_EQ(t.paused_remaining, seconds(300));
  EXPECT_FALSE(t.ends_at);
  EXPECT_EQ(t.snapshot(wall_at(kNoon + 299))->remaining_secs, 300u);
  EXPECT_EQ(PomodoroTimer::revive(s, wall_at(kNoon + 300)), PomodoroTimer::idle());

  // Without a saving time the age is unknown, so the state is not brought back. A missing rest
  // counts as 0 and has elapsed at noon itself; it revives only if now lies before the saving
  // time.
  EXPECT_FALSE(paused_state(std::nullopt, 300).revives_at(wall_at(0)));
  EXPECT_FALSE(paused_state(kNoon, std::nullopt).revives_at(wall_at(kNoon)));
  EXPECT_TRUE(paused_state(kNoon, std::nullopt).revives_at(wall_at(kNoon - 1)));
  EXPECT_EQ(
      PomodoroTimer::revive(paused_state(kNoon, std::nullopt), wall_at(kNoon - 1)).paused_remaining,
      nanoseconds(0));
  // Without saturation kU64Max - 1 + 5 would wrap to 3 and the pause would look long expired.
  EXPECT_TRUE(paused_state(kU64Max - 1, 5).revives_at(wall_at(kNoon)));  // the sum saturates
  // A rest longer than the clock can hold is not brought back.
  EXPECT_FALSE(paused_state(kNoon, kU64Max).revives_at(wall_at(kNoon)));
}

TEST(PomodoroRevive, RevivedPausedIsClearedByEveryControl) {
  auto t = PomodoroTimer::revive(paused_state(kNoon, 300), wall_at(kNoon));
  ASSERT_TRUE(t.revived_paused);
  ASSERT_TRUE(t.toggle_pause(wall_at(kNoon)));
  EXPECT_FALSE(t.revived_paused);
  // Resuming a revived pause measures the full 300 s from now, as with an ordinary pause.
  EXPECT_EQ(t.ends_at, wall_at(kNoon + 300));

  auto u = PomodoroTimer::revive(paused_state(kNoon, 300), wall_at(kNoon));
  ASSERT_TRUE(u.skip(wall_at(kNoon)));
  EXPECT_FALSE(u.revived_paused);
  EXPECT_FALSE(PomodoroTimer::revive(running_state(kNoon + 60), wall_at(kNoon)).revived_paused);
}

TEST(PomodoroRevive, ARunningStateCatchesUpSilently) {
  // Saved in the third focus phase, ending at noon: then a short break to 12:05, the fourth focus
  // phase to 12:30, the long break to 12:45 and focus again.
  auto s = running_state(kNoon);
  // With two completed, the phase ending at noon is the third and leads to a short break, and the
  // one ending at 12:30 is the fourth and leads to the long one.
  s.focus_completed = 2;
  struct Case {
    std::int64_t now_min;
    TimerPhase phase;
    std::uint32_t completed;
    std::int64_t ends_min;
  };
  const Case cases[] = {
      {-1, TimerPhase::Focus, 2, 0},  {0, TimerPhase::ShortBreak, 3, 5},
      {29, TimerPhase::Focus, 3, 30}, {30, TimerPhase::LongBreak, 4, 45},
      {45, TimerPhase::Focus, 4, 70},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(s.revives_at(wall_at(kNoon + c.now_min * 60)));
    // The 0.4 s in now must not reach the new end, which is worked out from the stored end in
    // whole seconds.
    const auto t = PomodoroTimer::revive(s, wall_at(kNoon + c.now_min * 60, 400'000'000));
    EXPECT_TRUE(t.running);
    EXPECT_FALSE(t.paused);
    EXPECT_FALSE(t.revived_paused);
    EXPECT_EQ(t.phase, c.phase) << c.now_min;
    EXPECT_EQ(t.focus_completed, c.completed) << c.now_min;
    EXPECT_EQ(t.ends_at, wall_at(kNoon + c.ends_min * 60)) << c.now_min;  // whole seconds
  }
}

TEST(PomodoroRevive, ARunningStateWithoutAnEndRestartsItsPhase) {
  auto s = running_state(std::nullopt);
  s.phase = TimerPhase::LongBreak;
  // There is no end to catch up from, so the phase gets its full length again from now, and this
  // time the 250 ns are kept.
  const auto t = PomodoroTimer::revive(s, wall_at(kNoon, 250));
  EXPECT_EQ(t.phase, TimerPhase::LongBreak);
  EXPECT_EQ(t.ends_at, wall_at(kNoon + 15 * 60, 250));
}

TEST(PomodoroRevive, TimesOutsideTheClockDoNotRevive) {
  const std::uint64_t i64_max = std::numeric_limits<std::int64_t>::max();
  // The first two values do not fit a signed 64-bit number. The third does, but it is one second
  // more than a clock counting in nanoseconds can hold.
  for (std::uint64_t end : {i64_max + 1, kU64Max, std::uint64_t{9'223'372'037}}) {
    EXPECT_FALSE(running_state(end).revives_at(wall_at(kNoon))) << end;
    EXPECT_EQ(PomodoroTimer::revive(running_state(end), wall_at(kNoon)), PomodoroTimer::idle());
  }
  EXPECT_TRUE(running_state(9'223'372'036).revives_at(wall_at(kNoon)));

  // Catching up into a phase whose end lies beyond the clock.
  auto huge_break = running_state(kNoon);
  // A live tick holds such an end at the last instant, but a revive gives the timer up, so a
  // restart never brings back a phase that cannot end.
  huge_break.config.break_min = kU64Max;
  EXPECT_FALSE(huge_break.revives_at(wall_at(kNoon)));
  auto restart = running_state(std::nullopt);
  restart.config.focus_min = kU64Max / 60;
  EXPECT_FALSE(restart.revives_at(wall_at(kNoon)));

  // A running state breaking the invariant (never from load) does not revive rather than spin.
  auto zero = running_state(0);
  // A break of zero length never moves the end forward by itself, so the lengths have to be
  // checked before any catching up.
  zero.config.break_min = 0;
  EXPECT_FALSE(zero.revives_at(wall_at(kNoon)));
}

TEST(PomodoroRevive, ResumingARestBeyondTheClockHoldsTheEndAtItsLastInstant) {
  // The rest alone fits the clock, so the pause is revived. Added to noon it goes past the limit,
  // and the resumed phase is held at the last instant.
  auto t = PomodoroTimer::revive(paused_state(kNoon, 9'223'372'000), wall_at(kNoon));
  ASSERT_TRUE(t.paused);
  ASSERT_TRUE(t.toggle_pause(wall_at(kNoon)));
  EXPECT_EQ(t.ends_at, WallClockTime::max());
  EXPECT_TRUE(t.tick(wall_at(kNoon) + std::chrono::hours(24 * 365)).transitions.empty());
}

TEST(PomodoroRevive, ASavedTimerRoundTripsThroughTheStore) {
  auto t = start({25, 5, 15, 4}, wall_at(kNoon));
  ASSERT_TRUE(t.skip(noon_plus(minutes(1))));  // short break to 12:06
  const auto s = TimerState::from_timer(t, noon_plus(minutes(2)));
  const auto back = PomodoroTimer::revive(s, noon_plus(minutes(3)));
  // Equality holds because the end, 12:06, is a whole second and has not been reached at 12:03; a
  // fraction would have been lost in the record.
  EXPECT_EQ(back, t);
}

TEST(PomodoroCatchUp, RevivingAgreesWithStepping) {
  // The stored end and now in whole seconds; a phase that could not end within the clock keeps
  // the timer from reviving.
  struct Case {
    PomodoroConfig config;
    std::uint32_t count;
    std::int64_t now;
  };
  // The second row wraps the count on the third focus phase. In the third row the second focus
  // phase ends at 12:05 and leads to a long break that does not fit the clock, so that timer must
  // come back idle.
  const Case cases[] = {
      {{1, 1, 1, 4}, 3, kNoon + 3'000'000},
      {{25, 5, 15, 4}, std::numeric_limits<std::uint32_t>::max() - 2, kNoon + 86'400 * 30},
      {{3, 2, 9'223'372'036 / 60, 2}, 0, kNoon + 600},
  };
  for (const auto& c : cases) {
    auto s = running_state(kNoon);
    s.config = c.config;
    s.focus_completed = c.count;
    auto reference = running(c.config, TimerPhase::Focus, c.count, wall_at(kNoon));
    const Stepped stepped = step_by_step(reference, wall_at(c.now));
    // The extra 700 ns change nothing, because all ends lie on whole seconds; they show that a
    // fraction in now leaves the result alone.
    const auto revived = PomodoroTimer::revive(s, wall_at(c.now, 700));
    if (stepped.held) {
      // This is the one place where reviving and stepping differ on purpose: stepping holds the
      // end, reviving returns the idle timer.
      EXPECT_EQ(revived, PomodoroTimer::idle()) << c.now;
      continue;
    }
    EXPECT_EQ(revived.phase, reference.phase) << c.now;
    EXPECT_EQ(revived.focus_completed, reference.focus_completed) << c.now;
    EXPECT_EQ(revived.ends_at, reference.ends_at) << c.now;
  }
}

}  // namespace
