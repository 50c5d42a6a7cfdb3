/*
 * Carries out the timer requests and keeps the overlay, the saved timer and the display-awake
 * state in step with them. Each handler changes state.timer, runs after_timer_change, and calls
 * refresh_overlay before it returns its event; on an error it returns before those steps.
 * overlay_frame only computes a frame from the state, while refresh_overlay compares it with the
 * frames last sent and passes on the differences. chosen_look reads the drawn and the frozen look
 * back from the state, so these must be settled before a refresh.
 */
#include "engine/session/timer_handlers.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cctype>
#include <string>
#include <utility>

#include "common/fs/paths.h"
#include "engine/session/smart_pause.h"

namespace session {
namespace {

// The timer's snapshot for events: only called while a timer runs.
TimerSnapshot snapshot_of(const PomodoroTimer& timer, WallClockTime now) {
  return timer.snapshot(now).value_or(TimerSnapshot{});
}

// The steps every handler ends with once the timer changed.
void after_timer_change(SessionState& state, WallClockTime now) {
  // All three steps read state.timer, so the caller must have stored the new timer first.
  state.scenes.timer_edge(state.timer.scene_signal());
  save_timer_state(state, now);
  update_display_awake(state);
}

// The look by precedence: the active scene's own, the one frozen at a pause, the one drawn, the
// timer scene's. None: no overlay.
std::optional<Overlay> chosen_look(const SessionState& state) {
  // The scene's overlay is returned even when it is empty, so an active scene without one hides
  // the timer instead of falling through. A pause without a frozen look ends the choice in the
  // same way.
  if (const Scene* active = state.scenes.active_scene()) return active->overlay;
  if (state.timer.paused) return state.paused_overlay;
  // A running timer keeps the look it already shows, for instance after the scene that supplied it
  // is no longer active.
  if (state.drawn_overlay) return state.drawn_overlay->overlay;
  if (const auto key = state.timer.scene_signal())
    if (const Scene* scene = state.scenes.store().find(*key)) return scene->overlay;
  return std::nullopt;
}

// The look as the mode and the overlay-style setting dress it.
Overlay adjusted_look(Overlay look, TimerMode mode, OverlayStyle style) {
  // The result is stored with the drawn frame and may pass through here again. A BigTimer made
  // from a ring in Discreet mode is left alone by that second pass, so repeating it changes
  // nothing.
  if (std::holds_alternative<Overlay::Ring>(look.variant) && mode == TimerMode::Discreet) {
    if (style == OverlayStyle::Counter)
      look.variant = Overlay::BigTimer{BigTimerStyle::WithPhase, 0.0};
    else if (style == OverlayStyle::Studio)
      look.variant = Overlay::BigTimer{BigTimerStyle::Studio, 0.0};
  } else if (auto* big = std::get_if<Overlay::BigTimer>(&look.variant)) {
    // Only the style is replaced; the other value of the big timer stays, so 0.3 remains 0.3.
    if (mode == TimerMode::Study && style == OverlayStyle::Studio)
      big->style = BigTimerStyle::Studio;
  }
  return look;
}

bool blank(const std::string& text) {
  // The character is unsigned because std::isspace is undefined for negative values other than
  // EOF. Empty text counts as blank.
  for (const unsigned char c : text)
    if (!std::isspace(c)) return false;
  return true;
}

// An unset or blank setting leaves both fields unset, which differs from all_screens being false.
// Text other than exactly "all" is taken as a screen id without checking that such a screen
// exists.
void set_targets(OverlayFrame& frame, const std::optional<std::string>& overlay_screen) {
  if (!overlay_screen || blank(*overlay_screen)) return;
  if (*overlay_screen == "all") {
    frame.all_screens = true;
    return;
  }
  frame.target_screen = *overlay_screen;
  frame.all_screens = false;
}

std::string_view held_word(bool held) { return held ? "held" : "released"; }

}  // namespace

Result<Event> timer_start(SessionState& state, TimerMode mode, const TimerParams& params,
                          WallClockTime now) {
  auto started = PomodoroTimer::start_configured(
      mode, PomodoroConfig::from_settings(state.config, mode), params, now);
  // Returning before the assignment keeps a timer that is already running when the new parameters
  // are refused.
  if (!started) return Err(started.error());
  state.timer = *started;
  after_timer_change(state, now);
  // The new timer may replace a paused one, whose frozen look must not outlive it.
  state.paused_overlay.reset();
  refresh_overlay(state, now);
  return Event{Event::TimerStarted{snapshot_of(state.timer, now)}};
}

Result<Event> timer_pause(SessionState& state, WallClockTime now) {
  if (auto toggled = state.timer.toggle_pause(now); !toggled) return Err(toggled.error());
  after_timer_change(state, now);
  // Must come before refresh_overlay: a paused timer takes its look from paused_overlay, so a
  // refresh with that still empty would remove the overlay unless a scene supplies one.
  if (state.timer.paused)
    state.paused_overlay =
        state.drawn_overlay ? std::optional(state.drawn_overlay->overlay) : std::nullopt;
  else
    state.paused_overlay.reset();
  refresh_overlay(state, now);
  state.log(fmt::format("kestarad: pomodoro {} ({})", state.timer.paused ? "paused" : "resumed",
                        to_string(state.timer.phase)));
  return Event{Event::StateChanged{PlaybackStatus::from_reasons(effective_pause_reasons(state))}};
}

Result<Event> timer_skip(SessionState& state, WallClockTime now) {
  if (auto skipped = state.timer.skip(now); !skipped) return Err(skipped.error());
  after_timer_change(state, now);
  refresh_overlay(state, now);
  return Event{Event::TimerPhaseChanged{snapshot_of(state.timer, now)}};
}

Result<Event> timer_stop(SessionState& state, WallClockTime now) {
  // The result keeps the mode and the focus count for the event, since the next line replaces the
  // timer with an idle one, whether or not there was one to stop.
  auto stopped = state.timer.stop();
  state.timer = PomodoroTimer::idle();
  if (!stopped) return Err(stopped.error());
  after_timer_change(state, now);
  state.paused_overlay.reset();
  refresh_overlay(state, now);
  state.log("kestarad: pomodoro stopped");
  return Event{Event::TimerStopped{stopped->mode, stopped->focus_completed}};
}

void save_timer_state(SessionState& state, WallClockTime now) {
  if (!state.data_dir) return;
  const std::string& dir = *state.data_dir;
  // No running timer means no file. The result of unlink is ignored, so a file that is already
  // gone is not an error.
  if (!state.timer.running) {
    ::unlink(paths::join(dir, "timer.json").c_str());
    return;
  }
  // A failed save is only logged; the timer goes on and the handler still succeeds.
  if (auto saved = TimerState::from_timer(state.timer, now).save(dir); !saved)
    state.log(fmt::format("kestarad: saving timer to {} failed: {}", dir, saved.error().message()));
}

void update_display_awake(SessionState& state) {
  const Scene* active = state.scenes.active_scene();
  const bool wanted =
      state.timer.running && !state.timer.paused && active != nullptr && active->pause.ignore_idle;
  // The platform is called only on a change, so repeated updates are cheap and the calls alternate
  // between true and false.
  if (wanted == state.display_awake) return;
  state.platform->set_display_awake(wanted);
  state.display_awake = wanted;
  state.log(fmt::format("kestarad: display-awake assertion {}", held_word(wanted)));
}

// Gives no frame when the timer is idle or when no look applies. It changes nothing, so it can be
// called just to ask what would be shown.
std::optional<OverlayFrame> overlay_frame(const SessionState& state, WallClockTime now) {
  const auto snapshot = state.timer.snapshot(now);
  if (!snapshot) return std::nullopt;
  const auto look = chosen_look(state);
  if (!look) return std::nullopt;
  OverlayFrame frame;
  frame.ends_at_unix = snapshot->ends_at_unix;
  set_targets(frame, state.config.overlay_screen);
  frame.ui_language = state.panel_ui.language;
  frame.ring_color = state.config.ring_color;
  frame.overlay = adjusted_look(*look, snapshot->mode, state.config.overlay_style_pomodoro);
  // The full length of the current phase, which together with remaining_secs gives the progress.
  frame.phase_total_secs = snapshot->config.phase_secs(snapshot->phase);
  frame.remaining_secs = snapshot->remaining_secs;
  frame.focus_completed = snapshot->focus_completed;
  frame.long_every = snapshot->config.long_every;
  frame.paused = snapshot->paused;
  frame.phase = snapshot->phase;
  frame.is_study = snapshot->mode == TimerMode::Study;
  return frame;
}

// The lock screen has its own test for a change. Apart from what animation_id reflects, only the
// fields listed here cause a new frame, so a field added to OverlayFrame must be considered here
// too.
bool differs_for_lock(const OverlayFrame& next, const std::optional<OverlayFrame>& previous) {
  if (!previous) return true;
  return overlay::animation_id(next) != overlay::animation_id(*previous) ||
         next.target_screen != previous->target_screen ||
         next.all_screens != previous->all_screens ||
         next.focus_completed != previous->focus_completed ||
         next.long_every != previous->long_every || next.ui_language != previous->ui_language ||
         next.is_study != previous->is_study;
}

// The drawn overlay and the lock-screen one are tracked separately, as they can differ in what was
// last sent. Clearing is sent only if something is up, so repeated refreshes without a frame make
// no calls.
void refresh_overlay(SessionState& state, WallClockTime now) {
  const auto frame = overlay_frame(state, now);
  if (!frame) {
    if (state.drawn_overlay) {
      state.video.set_overlay(std::nullopt);
      state.drawn_overlay.reset();
    }
  } else if (OverlayFrame::differs_for_draw(*frame, state.drawn_overlay)) {
    state.video.set_overlay(frame);
    // Stored only when sent, so later frames are compared with what is really shown and not with
    // the last one computed.
    state.drawn_overlay = frame;
  }

  // Turning the setting off makes this empty even while a frame is drawn, so the next refresh
  // clears the lock screen.
  const auto lock = state.config.overlay_on_lock ? frame : std::nullopt;
  if (!lock) {
    if (state.lock_overlay) {
      state.platform->set_lock_screen_overlay(std::nullopt);
      state.lock_overlay.reset();
    }
  } else if (differs_for_lock(*lock, state.lock_overlay)) {
    state.platform->set_lock_screen_overlay(lock);
    state.lock_overlay = lock;
  }
}

}  // namespace session
