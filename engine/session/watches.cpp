/*
 * Feeds power events, idle time and processor load into the smart-pause rules. Three endless tasks
 * share one pattern: wait, read the platform outside the lock, then run one pass in a locked
 * section and broadcast the status if the pass returned one. Only the power loop can end by
 * itself, when its channel closes.
 */
#include "engine/session/watches.h"

#include <optional>
#include <vector>

#include "engine/session/smart_pause.h"

namespace session {
namespace {

std::vector<Event> state_changed(const std::optional<PlaybackStatus>& status) {
  if (!status) return {};
  return {Event{Event::StateChanged{*status}}};
}

asio::awaitable<void> sleep_for(Session& session, std::chrono::nanoseconds period) {
  // The period starts when the previous pass has ended, and the steady reading keeps wall-clock
  // changes from stretching it.
  co_await session.clock->sleep_until(session.clock->now().steady + period);
}

}  // namespace

std::vector<Event> handle_power_event(SessionState& state, PowerEvent event) {
  // An appearance change bypasses the pause rules and returns its own events.
  if (event.kind == PowerEvent::Kind::AppearanceChanged)
    return switch_appearance(state, event.flag());
  return state_changed(on_power_event(state, event));
}

asio::awaitable<void> power_event_loop(std::shared_ptr<Session> session,
                                       std::shared_ptr<AsyncQueue<PowerEvent>> events) {
  for (;;) {
    const std::optional<PowerEvent> event = co_await events->recv();
    if (!event) co_return;
    co_await change_and_broadcast(
        *session, [&](SessionState& state) { return handle_power_event(state, *event); });
  }
}

asio::awaitable<void> idle_watch(std::shared_ptr<Session> session,
                                 std::chrono::nanoseconds period) {
  for (;;) {
    co_await sleep_for(*session, period);
    const auto idle = session->platform->idle_seconds();
    co_await change_and_broadcast(
        *session, [&](SessionState& state) { return state_changed(idle_pass(state, idle)); });
  }
}

asio::awaitable<void> busy_watch(std::shared_ptr<Session> session,
                                 std::chrono::nanoseconds period) {
  for (;;) {
    co_await sleep_for(*session, period);
    const auto sample = session->platform->system_cpu_sample();
    // Taken next to the sample, so waiting for the lock does not distort the time between samples.
    const auto now = session->clock->now().steady;
    co_await change_and_broadcast(*session, [&](SessionState& state) {
      return state_changed(busy_pass(state, sample, now));
    });
  }
}

}  // namespace session
