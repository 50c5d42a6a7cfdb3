#pragma once
// The focus timer: focus phases and breaks in a fixed cycle with a long break after every few
// focus phases, its client view (`TimerSnapshot`) and its store "timer.json" (`TimerState`).
//
// Everything here is a plain value without a clock: operations take "now", the wall clock with
// nanoseconds. Instants and spans that would fall outside the clock's range are never computed:
// a start whose phases could not end in range is refused, a stored state holding such times does
// not revive, and a later phase end beyond the range is held at the last representable instant.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/json/value.h"
#include "common/result.h"
#include "engine/core/store.h"

struct DaemonConfig;

// A wall-clock reading: nanoseconds since 1970-01-01 00:00:00 UTC (negative before).
using WallClockTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// `t` moved on by `secs` seconds, held at the clock's last instant when that lies beyond it.
WallClockTime saturating_add_secs(WallClockTime t, std::uint64_t secs);

enum class TimerMode { Discreet, Study };
enum class TimerPhase { Focus, ShortBreak, LongBreak };

std::string_view to_string(TimerMode m);            // "discreet", "study"
std::string_view to_string(TimerPhase p);           // "focus", "short_break", "long_break"
TimerMode read_timer_mode(const json::Value& v);    // record reader (throws json::DecodeError)
TimerPhase read_timer_phase(const json::Value& v);  // record reader
// The `mode` of a `timer_start` request.
Result<TimerMode> timer_mode_from_value(const json::Value& v);

// The four lengths of one run. A default-constructed value holds the idle timer's 25/5/15/4.
struct PomodoroConfig {
  std::uint64_t focus_min = 25;
  std::uint64_t break_min = 5;
  std::uint64_t long_break_min = 15;
  std::uint32_t long_every = 4;

  bool operator==(const PomodoroConfig&) const = default;

  // The settings' lengths for a mode: study mode takes `study_focus_min` for focus and
  // `study_break_min` for both breaks; both modes take `pomodoro_long_every`.
  static PomodoroConfig from_settings(const DaemonConfig& settings, TimerMode mode);

  // A phase's minutes × 60, held at the largest u64 when the product does not fit.
  std::uint64_t phase_secs(TimerPhase p) const;

  // The invariant of a running timer: all four are at least 1.
  bool is_runnable() const;

  json::Ordered to_json() const;  // focus_min, break_min, long_break_min, long_every
};

PomodoroConfig read_pomodoro_config(const json::Value& v);  // record reader, all four required

// The optional lengths of a `timer_start` request; null means absent.
struct TimerParams {
  std::optional<std::uint64_t> focus_min;
  std::optional<std::uint64_t> break_min;
  std::optional<std::uint64_t> long_break_min;
  std::optional<std::uint32_t> long_every;

  bool operator==(const TimerParams&) const = default;

  static Result<TimerParams> from_value(const json::Value& v);
};

TimerParams read_timer_params(const json::Value& v);  // record reader

// One step reported by `tick`.
struct TimerTransition {
  enum class Kind { Finished, PhaseChanged };
  Kind kind;
  TimerPhase phase;

  bool operator==(const TimerTransition&) const = default;
};

// What `PomodoroTimer::tick` passed: every phase end is counted, and the last few are reported.
struct TimerTick {
  std::uint64_t phases_ended = 0;
  // Finished and PhaseChanged for each of the last `kTickReportLimit` phase ends, in order.
  std::vector<TimerTransition> transitions;

  bool operator==(const TimerTick&) const = default;
};

// The phase ends that one tick reports at most: a long sleep must not flood the clients.
inline constexpr std::uint64_t kTickReportLimit = 8;

// What clients see of a running timer.
struct TimerSnapshot {
  TimerMode mode = TimerMode::Discreet;
  PomodoroConfig config;
  TimerPhase phase = TimerPhase::Focus;
  std::uint32_t focus_completed = 0;
  bool paused = false;
  std::optional<std::uint64_t> ends_at_unix;  // absent while paused
  std::uint64_t remaining_secs = 0;

  bool operator==(const TimerSnapshot&) const = default;

  // The event-line form: members in declaration order, `ends_at_unix` null while paused.
  json::Ordered to_json() const;
  // The same members with every object's keys in byte order (get_state, replies).
  json::Value to_value() const;
};

// The mode and count of a stopped run (the payload of the stop event).
struct StoppedRun {
  TimerMode mode;
  std::uint32_t focus_completed;

  bool operator==(const StoppedRun&) const = default;
};

struct TimerState;

struct PomodoroTimer {
  std::optional<WallClockTime> ends_at;                      // while running and not paused
  std::optional<std::chrono::nanoseconds> paused_remaining;  // while paused
  PomodoroConfig config;
  std::uint32_t focus_completed = 0;
  bool running = false;
  bool paused = false;
  TimerMode mode = TimerMode::Discreet;
  bool revived_paused = false;  // revived paused from "timer.json", untouched since
  TimerPhase phase = TimerPhase::Focus;

  bool operator==(const PomodoroTimer&) const = default;

  // Not running, not paused, discreet mode, focus phase, count 0, config 25/5/15/4.
  static PomodoroTimer idle();

  // A running timer in its first focus phase, ending at now + focus_min minutes. Each length is
  // the override when given, else the default. Errors, first failing check wins:
  // "focus_min must be at least 1 minute", "break_min must be at least 1 minute",
  // "long_break_min must be at least 1 minute", "long_every must be at least 1"; then
  // "focus_min is too large", "break_min is too large", "long_break_min is too large" when a phase
  // of that length begun now could not end within the clock's range.
  static Result<PomodoroTimer> start_configured(TimerMode mode, const PomodoroConfig& defaults,
                                                const TimerParams& overrides, WallClockTime now);

  // The timer that a stored state gives back at `now`; the idle timer when it does not revive.
  static PomodoroTimer revive(const TimerState& state, WallClockTime now);

  // Ends every phase whose end is not after now; each next end counts from the previous end. The
  // work does not grow with the time passed: after a long sleep whole cycles are passed at once.
  TimerTick tick(WallClockTime now);

  // Pauses a running timer or resumes a paused one. Error "no pomodoro running" when idle.
  Result<void> toggle_pause(WallClockTime now);

  // Ends the current phase now and begins the next (a paused timer resumes in it).
  // Error "no pomodoro running" when idle.
  Result<void> skip(WallClockTime now);

  // Makes the timer idle and returns what the run was. Error "no pomodoro running" when idle.
  Result<StoppedRun> stop();

  // Nothing for the idle timer.
  std::optional<TimerSnapshot> snapshot(WallClockTime now) const;

  // Runs unpaused in a focus phase: what focus-hours playlists follow.
  bool in_focus() const;

  // The preinstalled scene the timer asks for: "focus", "break" or "study"; nothing when idle
  // or paused.
  std::optional<std::string_view> scene_signal() const;
};

// The stored form, "timer.json".
struct TimerState {
  std::uint32_t version = 1;
  bool running = false;
  bool paused = false;
  TimerMode mode = TimerMode::Discreet;
  PomodoroConfig config;
  TimerPhase phase = TimerPhase::Focus;
  std::uint32_t focus_completed = 0;
  std::optional<std::uint64_t> ends_at_unix;    // running
  std::optional<std::uint64_t> remaining_secs;  // paused
  std::optional<std::uint64_t> saved_at_unix;

  bool operator==(const TimerState&) const = default;

  // The state the session saves for a running (or paused) timer at `now`.
  static TimerState from_timer(const PomodoroTimer& timer, WallClockTime now);

  // Reads "timer.json": nothing when it is missing or unreadable; quarantined (nothing, plus the
  // report) when it does not parse or is running with a length of 0.
  static store::Loaded<std::optional<TimerState>> load(const std::string& dir);
  Result<void, std::error_code> save(const std::string& dir) const;

  // Whether `PomodoroTimer::revive` brings this state back at `now`: a running state always,
  // a paused one only before saved_at + remaining; never one holding times outside the clock's
  // range or breaking the running invariant.
  bool revives_at(WallClockTime now) const;

  // The store-file form: members in declaration order, absent optional members left out.
  json::Ordered to_json() const;
};

TimerState read_timer_state(const json::Value& v);  // record reader

// The text that quarantines a running "timer.json" with a zero length.
inline constexpr std::string_view kTimerInvariantError =
    "running timer config violates invariants (focus/break/long_every must be >= 1)";
