#include "engine/core/pomodoro.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "common/json/record.h"
#include "engine/core/config.h"

namespace {

constexpr std::array<std::string_view, 2> kModeWords{"discreet", "study"};
constexpr std::array<std::string_view, 3> kPhaseWords{"focus", "short_break", "long_break"};

using std::chrono::nanoseconds;

constexpr std::string_view kTimerFile = "timer.json";
constexpr std::string_view kNotRunning = "no pomodoro running";
constexpr std::int64_t kNanosPerSec = 1'000'000'000;
// The largest whole second that the clock can hold (the year 2262).
constexpr std::uint64_t kMaxSecs =
    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / kNanosPerSec);

// `secs` seconds as a span, or none when the clock cannot hold that many.
std::optional<nanoseconds> span_of_secs(std::uint64_t secs) {
  if (secs > kMaxSecs) return std::nullopt;
  return nanoseconds(static_cast<std::int64_t>(secs) * kNanosPerSec);
}

// t + d for d >= 0, or none when the sum lies beyond the clock's range.
std::optional<WallClockTime> checked_add(WallClockTime t, nanoseconds d) {
  if (t > WallClockTime::max() - d) return std::nullopt;
  return t + d;
}

// The time from `from` to `to`: zero when `to` is not after `from`, held at the largest span.
// The difference is taken in unsigned arithmetic, where it cannot overflow.
nanoseconds span_until(WallClockTime from, WallClockTime to) {
  if (to <= from) return nanoseconds(0);
  const std::uint64_t diff = static_cast<std::uint64_t>(to.time_since_epoch().count()) -
                             static_cast<std::uint64_t>(from.time_since_epoch().count());
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return nanoseconds(static_cast<std::int64_t>(diff > max ? max : diff));
}

std::uint64_t whole_secs(nanoseconds d) {
  return static_cast<std::uint64_t>(d.count() / kNanosPerSec);
}

// Whole seconds since the epoch, 0 before it.
std::uint64_t unix_secs(WallClockTime t) {
  const auto since = t.time_since_epoch();
  return since.count() < 0 ? 0 : whole_secs(since);
}

// The end of `phase` begun at `from`, or none when it lies beyond the clock's range.
std::optional<WallClockTime> phase_end(WallClockTime from, const PomodoroConfig& config,
                                       TimerPhase phase) {
  const auto span = span_of_secs(config.phase_secs(phase));
  if (!span) return std::nullopt;
  return checked_add(from, *span);
}

// The phase after `phase`; a finished focus phase counts as completed. With `long_every` 0 (never
// in a running timer) no break is long.
TimerPhase next_phase(TimerPhase phase, std::uint32_t& focus_completed, std::uint32_t long_every) {
  if (phase != TimerPhase::Focus) return TimerPhase::Focus;
  ++focus_completed;
  const bool long_due = long_every != 0 && focus_completed % long_every == 0;
  return long_due ? TimerPhase::LongBreak : TimerPhase::ShortBreak;
}

// --- catching up ----------------------------------------------------------------------------
//
// After a sleep or a jump of the wall clock a timer may have missed millions of phase ends.
// Passing them one by one would hold the session for seconds, so runs of short-break pairs and
// whole cycles are passed by arithmetic, with the same outcome as stepping.

constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kU32Count = std::uint64_t{1} << 32;

// Where a run stands: its phase, its count and the end of its phase.
struct Course {
  TimerPhase phase;
  std::uint32_t completed;
  WallClockTime end;
};

struct Passed {
  std::uint64_t count = 0;  // phase ends passed
  bool beyond = false;      // the last phase begun cannot end by the cap; its end is left as it was
};

// a × b + c, or none when it does not fit.
std::optional<std::uint64_t> mul_add(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  if (a != 0 && b > max / a) return std::nullopt;
  if (a * b > max - c) return std::nullopt;
  return a * b + c;
}

// The distance from `from` to `to` (not before `from`) in nanoseconds; it always fits unsigned.
std::uint64_t distance(WallClockTime from, WallClockTime to) {
  return static_cast<std::uint64_t>(to.time_since_epoch().count()) -
         static_cast<std::uint64_t>(from.time_since_epoch().count());
}

// `t` moved on by `nanos`, in unsigned arithmetic: the span of a bulk step may exceed the signed
// count though the instant it reaches lies within the clock.
WallClockTime later(WallClockTime t, std::uint64_t nanos) {
  return WallClockTime(nanoseconds(
      static_cast<std::int64_t>(static_cast<std::uint64_t>(t.time_since_epoch().count()) + nanos)));
}

std::optional<std::uint64_t> phase_nanos(const PomodoroConfig& config, TimerPhase phase) {
  const auto span = span_of_secs(config.phase_secs(phase));
  if (!span) return std::nullopt;
  return static_cast<std::uint64_t>(span->count());
}

// How many repeats of a stretch of `length` nanoseconds, starting with the focus phase that ends
// at the course's end and holding `ends` phase ends, can be passed at once: the last end of each
// (`focus` before the stretch's end) not after `now`, the stretch's end not after `cap`, and their
// ends within `budget`.
std::uint64_t fitting(const Course& c, std::uint64_t length, std::uint64_t focus,
                      std::uint64_t ends, WallClockTime now, WallClockTime cap,
                      std::uint64_t budget) {
  const std::uint64_t gap = distance(c.end, now);
  const std::uint64_t reach = gap > kUnlimited - focus ? kUnlimited : gap + focus;
  return std::min({reach / length, distance(c.end, cap) / length, budget / ends});
}

// Ends at most `budget` phases whose end is not after `now`, each next end counted from the one
// before, and stops after beginning a phase that could not end by `cap`.
Passed pass_phases(Course& c, const PomodoroConfig& config, WallClockTime now, WallClockTime cap,
                   std::uint64_t budget) {
  Passed out;
  const std::uint64_t every = config.long_every;
  const auto focus = phase_nanos(config, TimerPhase::Focus);
  const auto short_break = phase_nanos(config, TimerPhase::ShortBreak);
  const auto long_break = phase_nanos(config, TimerPhase::LongBreak);
  // From a focus phase: `every` focus phases with their breaks hold exactly one long break unless
  // the count wraps among them; the pairs before the next long break have short ones.
  std::optional<std::uint64_t> cycle;
  if (focus && long_break && (every == 1 || short_break))
    if (const auto breaks = mul_add(every - 1, short_break.value_or(0), *long_break))
      cycle = mul_add(every, *focus, *breaks);
  std::optional<std::uint64_t> pair;
  if (focus && short_break) pair = mul_add(1, *focus, *short_break);

  while (out.count < budget && now >= c.end) {
    const std::uint64_t left = budget - out.count;
    if (c.phase == TimerPhase::Focus && cycle) {
      const std::uint64_t unwrapped = (kU32Count - 1 - c.completed) / every;
      const std::uint64_t n =
          std::min(unwrapped, fitting(c, *cycle, *focus, 2 * every, now, cap, left));
      if (n > 0) {
        c.end = later(c.end, n * *cycle);
        c.completed = static_cast<std::uint32_t>(c.completed + n * every);
        out.count += 2 * n * every;
        continue;
      }
    }
    if (c.phase == TimerPhase::Focus && pair) {
      // The count reaching a multiple of `every`, or wrapping to 0, gives a long break.
      const std::uint64_t next_long =
          std::min(every - c.completed % every, kU32Count - c.completed);
      const std::uint64_t m = std::min(next_long - 1, fitting(c, *pair, *focus, 2, now, cap, left));
      if (m > 0) {
        c.end = later(c.end, m * *pair);
        c.completed = static_cast<std::uint32_t>(c.completed + m);
        out.count += 2 * m;
        continue;
      }
    }
    c.phase = next_phase(c.phase, c.completed, config.long_every);
    ++out.count;
    const auto length = phase_nanos(config, c.phase);
    if (!length || *length > distance(c.end, cap)) {
      out.beyond = true;
      return out;
    }
    c.end = later(c.end, *length);
  }
  return out;
}

// The last second that a revived end may reach, and the last instant before the clock's end, at
// which the phase end of a running timer is held.
constexpr WallClockTime kReviveCap{std::chrono::seconds(kMaxSecs)};
constexpr WallClockTime kTickCap = WallClockTime::max() - nanoseconds(1);

// The timer a stored state gives back at `now`, or none when it does not revive.
std::optional<PomodoroTimer> revived(const TimerState& s, WallClockTime now) {
  if (!s.running || !s.config.is_runnable()) return std::nullopt;
  PomodoroTimer t;
  t.running = true;
  t.config = s.config;
  t.focus_completed = s.focus_completed;
  t.mode = s.mode;
  t.phase = s.phase;
  t.revived_paused = s.paused;
  const std::uint64_t now_s = unix_secs(now);

  if (s.paused) {
    if (!s.saved_at_unix) return std::nullopt;
    const std::uint64_t rest = s.remaining_secs.value_or(0);
    const std::uint64_t stale_at =
        *s.saved_at_unix > std::numeric_limits<std::uint64_t>::max() - rest
            ? std::numeric_limits<std::uint64_t>::max()
            : *s.saved_at_unix + rest;
    if (now_s >= stale_at) return std::nullopt;
    t.paused = true;
    t.paused_remaining = span_of_secs(rest);
    if (!t.paused_remaining) return std::nullopt;
    return t;
  }

  if (!s.ends_at_unix) {
    t.ends_at = phase_end(now, t.config, t.phase);  // the stored phase starts over
    if (!t.ends_at) return std::nullopt;
    return t;
  }

  // Catch up over every phase that ended while the engine was away, without reporting them.
  if (*s.ends_at_unix > kMaxSecs) return std::nullopt;
  Course c{t.phase, t.focus_completed, WallClockTime(*span_of_secs(*s.ends_at_unix))};
  const WallClockTime whole_now(*span_of_secs(now_s));
  if (pass_phases(c, t.config, whole_now, kReviveCap, kUnlimited).beyond) return std::nullopt;
  t.phase = c.phase;
  t.focus_completed = c.completed;
  t.ends_at = c.end;
  return t;
}

}  // namespace

WallClockTime saturating_add_secs(WallClockTime t, std::uint64_t secs) {
  const auto span = span_of_secs(secs);
  if (!span) return WallClockTime::max();
  return checked_add(t, *span).value_or(WallClockTime::max());
}

// --- words -------------------------------------------------------------------------------------

std::string_view to_string(TimerMode m) { return json::word(kModeWords, m); }

std::string_view to_string(TimerPhase p) { return json::word(kPhaseWords, p); }

TimerMode read_timer_mode(const json::Value& v) {
  return json::unit_enum<TimerMode>(v, kModeWords);
}

TimerPhase read_timer_phase(const json::Value& v) {
  return json::unit_enum<TimerPhase>(v, kPhaseWords);
}

Result<TimerMode> timer_mode_from_value(const json::Value& v) {
  return json::decode(v, read_timer_mode);
}

// --- PomodoroConfig ----------------------------------------------------------------------------

PomodoroConfig PomodoroConfig::from_settings(const DaemonConfig& s, TimerMode mode) {
  if (mode == TimerMode::Study)
    return {s.study_focus_min, s.study_break_min, s.study_break_min, s.pomodoro_long_every};
  return {s.pomodoro_focus_min, s.pomodoro_break_min, s.pomodoro_long_break_min,
          s.pomodoro_long_every};
}

std::uint64_t PomodoroConfig::phase_secs(TimerPhase p) const {
  const std::uint64_t minutes = p == TimerPhase::Focus        ? focus_min
                                : p == TimerPhase::ShortBreak ? break_min
                                                              : long_break_min;
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  return minutes > max / 60 ? max : minutes * 60;
}

bool PomodoroConfig::is_runnable() const {
  return focus_min >= 1 && break_min >= 1 && long_break_min >= 1 && long_every >= 1;
}

json::Ordered PomodoroConfig::to_json() const {
  json::Ordered out = json::Ordered::object();
  out["focus_min"] = focus_min;
  out["break_min"] = break_min;
  out["long_break_min"] = long_break_min;
  out["long_every"] = long_every;
  return out;
}

PomodoroConfig read_pomodoro_config(const json::Value& v) {
  const json::Fields f(v, "struct PomodoroConfig",
                       {"focus_min", "break_min", "long_break_min", "long_every"});
  return {f.required("focus_min", json::integer<std::uint64_t>),
          f.required("break_min", json::integer<std::uint64_t>),
          f.required("long_break_min", json::integer<std::uint64_t>),
          f.required("long_every", json::integer<std::uint32_t>)};
}

// --- TimerParams -------------------------------------------------------------------------------

TimerParams read_timer_params(const json::Value& v) {
  const json::Fields f(v, "struct TimerParams",
                       {"focus_min", "break_min", "long_break_min", "long_every"});
  return {f.nullable("focus_min", json::integer<std::uint64_t>),
          f.nullable("break_min", json::integer<std::uint64_t>),
          f.nullable("long_break_min", json::integer<std::uint64_t>),
          f.nullable("long_every", json::integer<std::uint32_t>)};
}

Result<TimerParams> TimerParams::from_value(const json::Value& v) {
  return json::decode(v, read_timer_params);
}

// --- TimerSnapshot -----------------------------------------------------------------------------

json::Ordered TimerSnapshot::to_json() const {
  json::Ordered out = json::Ordered::object();
  out["mode"] = std::string(to_string(mode));
  out["config"] = config.to_json();
  out["phase"] = std::string(to_string(phase));
  out["focus_completed"] = focus_completed;
  out["paused"] = paused;
  out["ends_at_unix"] = ends_at_unix ? json::Ordered(*ends_at_unix) : json::Ordered(nullptr);
  out["remaining_secs"] = remaining_secs;
  return out;
}

json::Value TimerSnapshot::to_value() const { return json::sorted(to_json()); }

// --- PomodoroTimer -----------------------------------------------------------------------------

PomodoroTimer PomodoroTimer::idle() { return PomodoroTimer{}; }

Result<PomodoroTimer> PomodoroTimer::start_configured(TimerMode mode,
                                                      const PomodoroConfig& defaults,
                                                      const TimerParams& overrides,
                                                      WallClockTime now) {
  const PomodoroConfig config{overrides.focus_min.value_or(defaults.focus_min),
                              overrides.break_min.value_or(defaults.break_min),
                              overrides.long_break_min.value_or(defaults.long_break_min),
                              overrides.long_every.value_or(defaults.long_every)};
  if (config.focus_min == 0) return Err("focus_min must be at least 1 minute");
  if (config.break_min == 0) return Err("break_min must be at least 1 minute");
  if (config.long_break_min == 0) return Err("long_break_min must be at least 1 minute");
  if (config.long_every == 0) return Err("long_every must be at least 1");
  // Every phase of the run must be able to end within the clock's range.
  constexpr std::array<std::pair<TimerPhase, std::string_view>, 3> kLengths{{
      {TimerPhase::Focus, "focus_min"},
      {TimerPhase::ShortBreak, "break_min"},
      {TimerPhase::LongBreak, "long_break_min"},
  }};
  for (const auto& [phase, key] : kLengths)
    if (!phase_end(now, config, phase)) return Err(fmt::format("{} is too large", key));

  PomodoroTimer t;
  t.ends_at = phase_end(now, config, TimerPhase::Focus);
  t.config = config;
  t.running = true;
  t.mode = mode;
  return t;
}

PomodoroTimer PomodoroTimer::revive(const TimerState& state, WallClockTime now) {
  return revived(state, now).value_or(idle());
}

TimerTick PomodoroTimer::tick(WallClockTime now) {
  TimerTick out;
  // A phase end held at the clock's last instant never passes.
  if (!running || paused || !ends_at || *ends_at > kTickCap || !config.is_runnable()) return out;
  Course c{phase, focus_completed, *ends_at};
  Course probe = c;
  out.phases_ended = pass_phases(probe, config, now, kTickCap, kUnlimited).count;
  const std::uint64_t unreported =
      out.phases_ended - std::min<std::uint64_t>(out.phases_ended, kTickReportLimit);
  pass_phases(c, config, now, kTickCap, unreported);
  for (std::uint64_t i = unreported; i < out.phases_ended; ++i) {
    const TimerPhase finished = c.phase;
    if (pass_phases(c, config, now, kTickCap, 1).beyond) c.end = WallClockTime::max();
    out.transitions.push_back({TimerTransition::Kind::Finished, finished});
    out.transitions.push_back({TimerTransition::Kind::PhaseChanged, c.phase});
  }
  phase = c.phase;
  focus_completed = c.completed;
  ends_at = c.end;
  return out;
}

Result<void> PomodoroTimer::toggle_pause(WallClockTime now) {
  if (!running) return Err(std::string(kNotRunning));
  if (paused) {
    ends_at =
        checked_add(now, paused_remaining.value_or(nanoseconds(0))).value_or(WallClockTime::max());
    paused_remaining.reset();
    paused = false;
  } else {
    paused_remaining = ends_at ? span_until(now, *ends_at) : nanoseconds(0);
    ends_at.reset();
    paused = true;
  }
  revived_paused = false;
  return {};
}

Result<void> PomodoroTimer::skip(WallClockTime now) {
  if (!running) return Err(std::string(kNotRunning));
  phase = next_phase(phase, focus_completed, config.long_every);
  ends_at = phase_end(now, config, phase).value_or(WallClockTime::max());
  paused = false;
  paused_remaining.reset();
  revived_paused = false;
  return {};
}

Result<StoppedRun> PomodoroTimer::stop() {
  if (!running) return Err(std::string(kNotRunning));
  const StoppedRun run{mode, focus_completed};
  *this = idle();
  return run;
}

std::optional<TimerSnapshot> PomodoroTimer::snapshot(WallClockTime now) const {
  if (!running) return std::nullopt;
  TimerSnapshot s;
  s.mode = mode;
  s.config = config;
  s.phase = phase;
  s.focus_completed = focus_completed;
  s.paused = paused;
  if (ends_at) s.ends_at_unix = unix_secs(*ends_at);
  if (paused)
    s.remaining_secs = whole_secs(paused_remaining.value_or(nanoseconds(0)));
  else if (ends_at)
    s.remaining_secs = whole_secs(span_until(now, *ends_at));
  return s;
}

bool PomodoroTimer::in_focus() const { return running && !paused && phase == TimerPhase::Focus; }

std::optional<std::string_view> PomodoroTimer::scene_signal() const {
  if (!running || paused) return std::nullopt;
  if (mode == TimerMode::Study) return "study";
  return phase == TimerPhase::Focus ? "focus" : "break";
}

// --- TimerState --------------------------------------------------------------------------------

TimerState TimerState::from_timer(const PomodoroTimer& timer, WallClockTime now) {
  TimerState s;
  s.running = timer.running;
  s.paused = timer.paused;
  s.mode = timer.mode;
  s.config = timer.config;
  s.phase = timer.phase;
  s.focus_completed = timer.focus_completed;
  if (timer.ends_at) s.ends_at_unix = unix_secs(*timer.ends_at);
  if (timer.paused_remaining) s.remaining_secs = whole_secs(*timer.paused_remaining);
  s.saved_at_unix = unix_secs(now);
  return s;
}

bool TimerState::revives_at(WallClockTime now) const { return revived(*this, now).has_value(); }

json::Ordered TimerState::to_json() const {
  json::Ordered out = json::Ordered::object();
  out["version"] = version;
  out["running"] = running;
  out["paused"] = paused;
  out["mode"] = std::string(to_string(mode));
  out["config"] = config.to_json();
  out["phase"] = std::string(to_string(phase));
  out["focus_completed"] = focus_completed;
  if (ends_at_unix) out["ends_at_unix"] = *ends_at_unix;
  if (remaining_secs) out["remaining_secs"] = *remaining_secs;
  if (saved_at_unix) out["saved_at_unix"] = *saved_at_unix;
  return out;
}

TimerState read_timer_state(const json::Value& v) {
  const json::Fields f(v, "struct TimerState",
                       {"version", "running", "paused", "mode", "config", "phase",
                        "focus_completed", "ends_at_unix", "remaining_secs", "saved_at_unix"});
  TimerState s;
  s.version = f.required("version", json::integer<std::uint32_t>);
  s.running = f.required("running", json::boolean);
  s.paused = f.optional("paused", json::boolean, false);
  s.mode = f.required("mode", read_timer_mode);
  s.config = f.required("config", read_pomodoro_config);
  s.phase = f.required("phase", read_timer_phase);
  s.focus_completed = f.optional("focus_completed", json::integer<std::uint32_t>, std::uint32_t{0});
  s.ends_at_unix = f.nullable("ends_at_unix", json::integer<std::uint64_t>);
  s.remaining_secs = f.nullable("remaining_secs", json::integer<std::uint64_t>);
  s.saved_at_unix = f.nullable("saved_at_unix", json::integer<std::uint64_t>);
  return s;
}

store::Loaded<std::optional<TimerState>> TimerState::load(const std::string& dir) {
  using Stored = std::optional<TimerState>;
  return store::load<Stored>(dir, kTimerFile, std::nullopt,
                             [](std::string_view text) -> Result<Stored> {
                               auto state = store::parse_text(text, read_timer_state);
                               if (!state) return Err(state.error());
                               if (state->running && !state->config.is_runnable())
                                 return Err(std::string(kTimerInvariantError));
                               return Stored(std::move(*state));
                             });
}

Result<void, std::error_code> TimerState::save(const std::string& dir) const {
  return store::save(dir, kTimerFile, to_json());
}
