/*
 * Runs the periodic pass that feeds time, focus timer and meeting state to the scene engine and
 * carries out what follows. scene_tick sleeps, samples the time and runs scene_pass through
 * change_and_broadcast, which receives the events of the pass. Within a pass the timer and meeting
 * edges come first, since the idle check and the debouncing read the signals they set. The share
 * indicator is used twice: held and filtered for the meeting scene, and unfiltered for the
 * screen-share detector.
 */
#include "engine/session/scene_tick.h"

#include <fmt/format.h>

#include <algorithm>

#include "engine/session/scene_transitions.h"
#include "engine/session/screen_share_mode.h"
#include "engine/session/timer_handlers.h"

namespace session {
namespace {

using std::chrono::steady_clock;

void advance_timer(SessionState& state, WallClockTime now, std::vector<Event>& events) {
  const TimerTick tick = state.timer.tick(now);
  if (tick.phases_ended == 0) return;
  // Taken after the tick, so when one tick ends several phases their events carry the same
  // snapshot, that of the final state.
  const TimerSnapshot snapshot = state.timer.snapshot(now).value_or(TimerSnapshot{});
  for (const auto& step : tick.transitions) {
    if (step.kind == TimerTransition::Kind::Finished)
      events.push_back(Event{Event::TimerFinished{step.phase, snapshot}});
    else
      events.push_back(Event{Event::TimerPhaseChanged{snapshot}});
  }
  save_timer_state(state, now);
  state.log(fmt::format("kestarad: pomodoro → {} ({})", to_string(state.timer.phase),
                        to_string(state.timer.mode)));
}

// The share indicator counts for the meeting scene once it has held for 5 s of passes.
void sustain_share(SessionState& state, steady_clock::duration now) {
  // A single pass with the indicator off starts the count over.
  if (!state.share_indicator) {
    state.share_indicator_since.reset();
    state.share_sustained = false;
    return;
  }
  if (!state.share_indicator_since) {
    state.share_indicator_since = now;
    state.share_sustained = false;
  } else {
    // An indicator first seen at 10 s is not sustained at 14 s and is sustained at 15 s.
    state.share_sustained = now - *state.share_indicator_since >= kShareSustain;
  }
  // The camera masks the result but leaves the start time alone. Once it goes off, a share already
  // held for 5 s counts at once.
  state.share_sustained = state.share_sustained && !state.meeting_camera;
}

void meeting_signals(SessionState& state) {
  // Screen-share mode takes the share over when it is configured.
  const bool share_mode =
      state.config.screen_share_enabled && state.config.screen_share_wallpaper.has_value();
  const bool share_signal = state.share_sustained && !share_mode;
  // meeting_edge runs on each pass to keep the signal current, but returns true only on a change,
  // which keeps the log to one line per switch.
  if (state.scenes.meeting_edge(SceneSignal::Camera, state.meeting_camera))
    state.log(fmt::format("kestarad: meeting camera signal {}", on_off(state.meeting_camera)));
  if (state.scenes.meeting_edge(SceneSignal::ScreenShare, share_signal))
    state.log(fmt::format("kestarad: meeting screen-share signal {} (indicator={}, camera={})",
                          on_off(share_signal), state.share_indicator, state.meeting_camera));
}

}  // namespace

std::string_view on_off(bool on) { return on ? "on" : "off"; }

void feed_share_detector(SessionState& state, steady_clock::duration since_epoch) {
  const bool before = state.share_detector.active();
  const bool after =
      state.share_detector.update(steady_clock::time_point(since_epoch), state.share_indicator);
  if (after != before)
    state.log(fmt::format("kestarad: screen share mode signal {} (indicator={})", on_off(after),
                          state.share_indicator));
}

ScenePass scene_pass(SessionState& state, const TimeSample& time,
                     steady_clock::duration since_epoch) {
  ScenePass pass;
  advance_timer(state, time.now, pass.events);
  // Follows advance_timer, so a phase that has just ended already shows in the signal of this
  // pass.
  state.scenes.timer_edge(state.timer.scene_signal());
  sustain_share(state, since_epoch);
  meeting_signals(state);
  feed_share_detector(state, since_epoch);
  for (auto& event : screen_share_sync(state)) pass.events.push_back(std::move(event));

  // A running timer rules out the short path even if no scene can become active, so the overlay is
  // still refreshed. Leaving here does not call take_dirty, so a pending change waits for the next
  // full pass.
  if (!state.timer.running && state.scenes.quiet()) {
    pass.fast_path = true;
    return pass;
  }
  const auto unix_secs = std::chrono::floor<std::chrono::seconds>(time.now).time_since_epoch();
  const bool time_changed = state.scenes.time_edge(
      state.scenes.evaluate_time_rules(unix_secs.count(), time.utc_offset_minutes));
  // tick and take_dirty are called on their own lines because both change state; inside the
  // condition below, an earlier true would skip them.
  const bool candidates_changed = state.scenes.tick(since_epoch);
  const bool dirty = state.scenes.take_dirty();
  if (time_changed || candidates_changed || dirty) {
    for (auto& event : apply_scene_transition(state, time.now))
      pass.events.push_back(std::move(event));
    // Set whenever the evaluation ran, even if the engine found nothing to change and no events
    // came back.
    pass.transition = true;
  }
  refresh_overlay(state, time.now);
  pass.overlay_refreshed = true;
  return pass;
}

steady_clock::duration since_epoch(const Session& session, steady_clock::time_point epoch) {
  return std::max(session.clock->now().steady - epoch, steady_clock::duration::zero());
}

asio::awaitable<void> scene_tick(std::shared_ptr<Session> session,
                                 std::chrono::nanoseconds interval,
                                 steady_clock::time_point epoch) {
  for (;;) {
    // The deadline is counted from now, so a slow pass delays the next one instead of causing a
    // burst of late passes: with a 1 s interval, a 0.2 s pass gives a period of about 1.2 s.
    co_await session->clock->sleep_until(session->clock->now().steady + interval);
    const TimeSample time = TimeSample::take(*session->platform);
    co_await change_and_broadcast(*session, [&](SessionState& state) {
      // The monotonic time is read when the pass runs, so it includes any wait for the state,
      // unlike the wall-clock sample above.
      return scene_pass(state, time, since_epoch(*session, epoch)).events;
    });
  }
}

}  // namespace session
