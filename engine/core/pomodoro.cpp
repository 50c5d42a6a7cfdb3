#include "engine/core/pomodoro.h"

#include <fmt/format.h>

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
  std::uint64_t end = *s.ends_at_unix;
  if (end > kMaxSecs) return std::nullopt;
  while (now_s >= end) {
    t.phase = next_phase(t.phase, t.focus_completed, t.config.long_every);
    const std::uint64_t length = t.config.phase_secs(t.phase);
    if (length > kMaxSecs - end) return std::nullopt;
    end += length;
  }
  t.ends_at = WallClockTime(*span_of_secs(end));
  return t;
}

}  // namespace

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

std::vector<TimerTransition> PomodoroTimer::tick(WallClockTime now) {
  std::vector<TimerTransition> out;
  if (!running || paused || !ends_at) return out;
  // A phase end held at the clock's last instant never passes, so the loop always ends.
  while (now >= *ends_at && *ends_at != WallClockTime::max()) {
    const TimerPhase finished = phase;
    phase = next_phase(phase, focus_completed, config.long_every);
    ends_at = phase_end(*ends_at, config, phase).value_or(WallClockTime::max());
    out.push_back({TimerTransition::Kind::Finished, finished});
    out.push_back({TimerTransition::Kind::PhaseChanged, phase});
  }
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
