#include "engine/session/rotation_timer.h"

#include <algorithm>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/this_coro.hpp>
#include <functional>
#include <map>

#include "engine/session/apply.h"
#include "engine/session/recording.h"
#include "engine/session/sync/spawn.h"

namespace session {

using namespace asio::experimental::awaitable_operators;

// The longest wait a timer makes: thirty years.
constexpr std::chrono::seconds kLongestWait(946'080'000);

std::chrono::nanoseconds timer_interval(RotationInterval interval) {
  using namespace std::chrono;
  if (interval.secs >= static_cast<std::uint64_t>(kLongestWait.count())) return kLongestWait;
  const nanoseconds wanted = seconds(interval.secs) + nanoseconds(interval.nanos);
  return std::max<nanoseconds>(wanted, seconds(1));
}

std::vector<Event> rotation_step(SessionState& state, const ScreenId& screen) {
  if (state.screen_share_active || !state.pause_reasons.empty()) return {};
  const auto engine = state.engines.find(screen);
  if (engine == state.engines.end()) return {};
  const auto item = engine->second.advance();
  if (!item) return {};
  if (auto applied = apply_item(state, ApplyRequest{*item, {screen}}); !applied)
    return {Event{Event::Error{to_string(applied.error()), true}}};
  state.current = *item;
  commit_applied(state, *item, {screen});
  return {Event{Event::WallpaperApplied{*item}}};
}

asio::awaitable<void> rotation_timer(std::shared_ptr<Session> session, ScreenId screen) {
  auto seen = session->rotation_changed.get().version;
  for (;;) {
    const auto interval = co_await session->state.locked(
        [&](SessionState& state) -> std::optional<std::chrono::nanoseconds> {
          const auto engine = state.engines.find(screen);
          if (engine == state.engines.end()) return std::nullopt;
          return timer_interval(engine->second.interval());
        });
    if (!interval) co_return;
    const auto deadline = session->clock->now().steady + *interval;
    const auto woke =
        co_await (session->rotation_changed.changed(seen) || session->clock->sleep_until(deadline));
    if (woke.index() == 0) {
      seen = session->rotation_changed.get().version;
      continue;
    }
    co_await change_and_broadcast(
        *session, [&](SessionState& state) { return rotation_step(state, screen); });
  }
}

asio::awaitable<void> rotation_supervisor(std::shared_ptr<Session> session) {
  const auto executor = co_await asio::this_coro::executor;
  auto seen = session->rotation_changed.get().version;
  std::map<ScreenId, std::function<void()>> timers;  // each timer's abort
  for (;;) {
    const auto screens = co_await session->state.locked([](SessionState& state) {
      std::vector<ScreenId> ids;
      for (const auto& [screen, engine] : state.engines) ids.push_back(screen);
      return ids;
    });
    for (const auto& screen : screens)
      if (!timers.contains(screen))
        timers.emplace(screen, spawn_abortable(executor, rotation_timer(session, screen),
                                               "rotation timer " + screen));
    std::erase_if(timers, [&](auto& timer) {
      if (std::find(screens.begin(), screens.end(), timer.first) != screens.end()) return false;
      timer.second();
      return true;
    });
    co_await session->rotation_changed.changed(seen);
    seen = session->rotation_changed.get().version;
  }
}

}  // namespace session
