/*
 * Turns power, idle, busy and user signals into pause reasons and from them decides whether the
 * video hosts run. map_power_event edits the raw set and reports only when it stops being empty or
 * becomes empty; apply_pause_state then leaves out what the active scene ignores and touches the
 * renderer only if the result differs from state.paused. busy_pass and idle_pass send just the
 * flips of their verdicts into on_power_event. switch_appearance stands apart: it moves the
 * rotation engines to their dark or light items.
 */
#include "engine/session/smart_pause.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "common/fs/paths.h"
#include "engine/session/recording.h"
#include "engine/session/rotation.h"
#include "engine/session/screen_share_mode.h"

namespace session {

namespace power {
namespace {

// Only the first reason yields a status. Adding LowBattery to {Idle} enlarges the set but returns
// none, as playback was already paused.
std::optional<PlaybackStatus> insert(PauseReasons& reasons, PauseReason reason) {
  const bool was_empty = reasons.empty();
  reasons.insert(reason);
  if (!was_empty) return std::nullopt;
  return PlaybackStatus{PlaybackStatus::Paused{reasons}};
}

// Returns Active only when this call took out the last reason; erasing an absent reason, or one of
// several, returns none.
std::optional<PlaybackStatus> remove(PauseReasons& reasons, PauseReason reason) {
  if (reasons.erase(reason) == 0 || !reasons.empty()) return std::nullopt;
  return PlaybackStatus{PlaybackStatus::Active{}};
}

std::optional<PlaybackStatus> set(PauseReasons& reasons, PauseReason reason, bool on) {
  return on ? insert(reasons, reason) : remove(reasons, reason);
}

}  // namespace

std::optional<PlaybackStatus> map_power_event(const DaemonConfig& config, PowerEvent event,
                                              PauseReasons& reasons) {
  using Kind = PowerEvent::Kind;
  const bool on = event.flag();
  switch (event.kind) {
    case Kind::BatteryLevel:
      // The comparison is strict: with a limit of 20, a level of 20 clears the reason and 19 sets
      // it.
      return set(reasons, PauseReason::LowBattery, event.value < config.pause_on_battery_pct);
    case Kind::LowPowerMode:
      return set(reasons, PauseReason::LowPowerMode, on);
    case Kind::ScreenLocked:
      // With the setting off, a lock event counts as an unlock and removes the reason, even one
      // inserted while the setting was on. Fullscreen and busy work the same way.
      return set(reasons, PauseReason::ScreenLocked, on && config.pause_on_lock);
    case Kind::FullscreenApp:
      return set(reasons, PauseReason::FullscreenApp, on && config.pause_on_fullscreen);
    case Kind::UserIdle:
      return set(reasons, PauseReason::Idle, on);
    case Kind::UserPaused:
      return set(reasons, PauseReason::User, on);
    case Kind::SystemBusy:
      return set(reasons, PauseReason::Busy, on && config.pause_on_busy);
    // Neither kind carries a pause reason; on_power_event deals with PowerSource before it gets
    // here.
    case Kind::PowerSource:
    case Kind::AppearanceChanged:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace power

namespace {

PlaybackStatus status_of(const PauseReasons& reasons) {
  return PlaybackStatus::from_reasons(reasons);
}

}  // namespace

std::string describe_event(PowerEvent event) {
  if (event.kind == PowerEvent::Kind::BatteryLevel)
    return fmt::format("BatteryLevel({})", event.value);
  return fmt::format("{}({})", to_string(event.kind), event.flag());
}

std::string describe_transition(PowerEvent event, const PlaybackStatus& status) {
  const auto* paused = std::get_if<PlaybackStatus::Paused>(&status.variant);
  if (!paused) return fmt::format("kestarad: playback resumed (after {})", describe_event(event));
  std::vector<std::string_view> names;
  for (const auto reason : paused->reasons) names.push_back(to_string(reason));
  // Sorted by name so that the line reads the same whatever order the set iterates in.
  std::sort(names.begin(), names.end());
  return fmt::format("kestarad: playback paused [{}] (after {})", fmt::join(names, ", "),
                     describe_event(event));
}

bool idle_verdict(std::optional<std::chrono::nanoseconds> idle, std::uint64_t idle_minutes) {
  if (!idle || idle_minutes == 0) return false;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Caps the threshold at the largest value instead of letting the multiplication wrap round to a
  // small one. Normally 5 minutes give 300 seconds, and an idle time of 299.9 s is cut to 299 and
  // does not count yet.
  const std::uint64_t threshold = idle_minutes > kMax / 60 ? kMax : idle_minutes * 60;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(*idle).count();
  // The sign is checked first, because a negative count would turn into a huge unsigned number and
  // pass as idle.
  return secs >= 0 && static_cast<std::uint64_t>(secs) >= threshold;
}

Event raw_state_changed(const SessionState& state) {
  return Event{Event::StateChanged{status_of(state.pause_reasons)}};
}

// Gives a status only when playback really flips. A change among the reasons that leaves the hosts
// paused returns none.
std::optional<PlaybackStatus> apply_pause_state(SessionState& state) {
  const PauseReasons effective = effective_pause_reasons(state);
  const bool pause = !effective.empty();
  if (pause == state.paused) return std::nullopt;
  state.paused = pause;
  state.video.set_paused(pause);
  return status_of(effective);
}

std::optional<PlaybackStatus> on_power_event(SessionState& state, PowerEvent event) {
  using Kind = PowerEvent::Kind;
  // A manual resume drops every reason, not just User. The busy detector and the idle flag are
  // reset with them, so a condition that still holds counts as a new flip: if the user is still
  // past the idle limit at the next idle_pass, playback pauses again.
  if (event.kind == Kind::UserPaused && !event.flag() && !state.pause_reasons.empty()) {
    state.pause_reasons.clear();
    state.busy = BusyDetector{};
    state.idle = false;
    state.log("kestarad: playback resumed (manual: lifted every pause reason, watchers re-armed)");
    // When the scene was already ignoring the reasons nothing flips, yet the user's request is
    // still answered with Active.
    return apply_pause_state(state).value_or(PlaybackStatus{PlaybackStatus::Active{}});
  }
  if (event.kind == Kind::PowerSource) {
    if (event.flag() == state.on_battery) return std::nullopt;
    state.on_battery = event.flag();
    state.log(
        fmt::format("kestarad: running on {} power (on_battery: quality switch is the UI's "
                    "to apply)",
                    state.on_battery ? "battery" : "wall"));
    // Reported although no pause reason changed, so that a switch between battery and wall power
    // is announced.
    return status_of(state.pause_reasons);
  }
  const auto transition = power::map_power_event(state.config, event, state.pause_reasons);
  // No raw transition does not mean no effect. If the scene ignores Idle and the raw set is
  // {Idle}, adding LowBattery gives no transition, but the effective set goes from empty to
  // {LowBattery} and the hosts must pause.
  if (!transition) return apply_pause_state(state);
  state.log(describe_transition(event, *transition));
  auto applied = apply_pause_state(state);
  if (std::holds_alternative<PlaybackStatus::Paused>(transition->variant) &&
      effective_pause_reasons(state).empty())
    state.log(fmt::format("kestarad: scene {} ignores the paused reasons; playback continues",
                          state.scenes.active().value_or("?")));
  return applied;
}

void lift_busy_pause(SessionState& state) {
  if (state.busy.busy) {
    const bool had = !state.pause_reasons.empty();
    state.pause_reasons.erase(PauseReason::Busy);
    if (had && state.pause_reasons.empty()) {
      // The returned status is dropped here; set_config announces the change itself.
      apply_pause_state(state);
      state.log("kestarad: busy pause lifted (pause_on_busy switched off)");
    }
  }
  // Done even when the detector was not busy, so switching the setting on again starts from a
  // fresh one.
  if (!state.config.pause_on_busy) state.busy = BusyDetector{};
}

std::optional<PlaybackStatus> busy_pass(SessionState& state, std::optional<double> sample,
                                        std::chrono::steady_clock::time_point now) {
  // Without a sample the detector is not fed, and its verdict stays as it was.
  if (!state.config.pause_on_busy || !sample) return std::nullopt;
  const auto flipped = state.busy.sample(*sample, now);
  if (!flipped) return std::nullopt;
  return on_power_event(state, PowerEvent::signal(PowerEvent::Kind::SystemBusy, *flipped));
}

std::optional<PlaybackStatus> idle_pass(SessionState& state,
                                        std::optional<std::chrono::nanoseconds> idle) {
  const bool verdict = idle_verdict(idle, state.config.idle_minutes);
  // Only a change of verdict goes on, so a user who stays idle does not put the reason back on
  // every pass.
  if (verdict == state.idle) return std::nullopt;
  state.idle = verdict;
  return on_power_event(state, PowerEvent::signal(PowerEvent::Kind::UserIdle, verdict));
}

std::vector<Event> switch_appearance(SessionState& state, bool dark) {
  if (dark == state.dark) return {};
  state.dark = dark;
  state.log(fmt::format("kestarad: system appearance turned {} (per-screen variant switch)",
                        dark ? "dark" : "light"));
  std::vector<Event> events;
  // The ids are collected first and each engine is looked up again, so no iterator into
  // state.engines is carried from one round to the next.
  std::vector<ScreenId> screens;
  for (const auto& [screen, engine] : state.engines) screens.push_back(screen);
  for (const auto& screen : screens) {
    const RotationConfig* config = rotation::config_for_screen(state.rotation, screen);
    const auto engine = state.engines.find(screen);
    if (!config || engine == state.engines.end()) continue;
    std::vector<std::string> items;
    for (auto& item : rotation::effective_items(*config, dark))
      items.push_back(std::move(item.path));
    engine->second.retheme(std::move(items));
    // Read after retheme, so the item comes from the new list at the engine's position.
    const auto item = engine->second.renderable_item(engine->second.position());
    if (!item) continue;
    // A screen already showing that path is left alone, which avoids restarting its wallpaper and
    // sending a needless event.
    if (const auto shown = state.per_screen.find(screen);
        shown != state.per_screen.end() && shown->second.path == item->path)
      continue;
    if (!state.screen_share_active) {
      // When applying fails, the screen is skipped without a WallpaperApplied event and the loop
      // goes on.
      if (!apply_to_screen(state, *item, screen)) continue;
    } else if (const auto& saved = state.screen_share_saved;
               !saved || !saved->overridden.contains(screen)) {
      // Behind the mode; a screen the user set meanwhile keeps everything, `current` included.
      // The item's own speed is taken (a scene sets its speed itself).
      record_behind_screen_share(state, *item, {screen});
      state.speed = remembered_speed(state, item->path);
    }
    events.push_back(Event{Event::WallpaperApplied{*item}});
  }
  // Sent even when no screen got a new item, since the appearance itself has changed.
  events.push_back(raw_state_changed(state));
  return events;
}

}  // namespace session
