/*
 * Connects the smart-playlist scheduler to the live session. The loop sleeps for a period, samples
 * the time, and runs one pass through change_and_broadcast. The pass copies what the scheduler
 * needs from the state into a TickContext, then applies each choice and turns it into one event.
 */
#include "engine/session/smart_tick.h"

#include <fmt/format.h>

#include <utility>

#include "engine/session/rotation.h"
#include "engine/session/time_sample.h"

namespace session {

WeatherReading weather_reading(const SessionState& state, WallClockTime now) {
  // The condition and its fetch time count only together; without both, no condition is passed and
  // `now` merely fills the time argument.
  const bool learned = state.weather && state.weather_fetched_at;
  return smart::weather_reading(state.config.weather_enabled,
                                learned ? state.weather : std::nullopt,
                                learned ? *state.weather_fetched_at : now, now);
}

std::vector<Event> run_smart_scheduler(SessionState& state, WallClockTime now,
                                       std::optional<std::int32_t> utc_offset_minutes) {
  std::vector<Event> events;
  // Leaves before the tick, so due times stand still and not even pruning happens; overdue pairs
  // change in the first pass afterwards.
  if (state.screen_share_active) return events;
  TickContext context;
  context.screens = connected_screens(*state.workspace);
  context.utc_offset_minutes = utc_offset_minutes;
  context.now = now;
  context.current_items = state.per_screen;
  context.focus_active = state.timer.in_focus();
  context.paused = !state.pause_reasons.empty();
  context.weather = weather_reading(state, now);
  context.scene_owns_wallpaper = state.scenes.owns_wallpaper();
  for (const SmartChoice& choice : state.smart_scheduler.tick(state.smart_store, context)) {
    state.log(fmt::format("kestarad: smart playlist {} applies {} to {}", choice.playlist_id,
                          choice.item.path, choice.screen));
    // The scheduler has already moved this pair on, so a failed item is not retried at the next
    // tick, and the other screens still get theirs.
    if (apply_to_screen(state, choice.item, choice.screen)) {
      events.push_back(Event{Event::WallpaperApplied{choice.item}});
    } else {
      events.push_back(Event{Event::Error{fmt::format("smart playlist {} item {} failed to apply",
                                                      choice.playlist_id, choice.item.path),
                                          true}});
    }
  }
  return events;
}

asio::awaitable<void> smart_tick(std::shared_ptr<Session> session,
                                 std::chrono::nanoseconds period) {
  for (;;) {
    co_await session->clock->sleep_until(session->clock->now().steady + period);
    const TimeSample time = TimeSample::take(*session->platform);
    co_await change_and_broadcast(*session, [&](SessionState& state) {
      return run_smart_scheduler(state, time.now, time.utc_offset_minutes);
    });
    // Counted after the pass has finished, including passes that changed nothing.
    session->passes.smart.fetch_add(1, std::memory_order_release);
  }
}

}  // namespace session
