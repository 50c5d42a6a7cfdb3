/*
 * Keeps a waiting coroutine for each screen that has a rotation engine and moves that screen to
 * its next item when the wait runs out. rotation_supervisor compares its map of timers with the
 * engines, and rotation_timer alternates between reading the interval and waiting. Both sleep on
 * the version of rotation_changed, read before they look at the engines, so a change made after
 * the look still wakes them. The shared ended flag tells the supervisor which timers stopped by
 * themselves.
 */
#include "engine/session/rotation_timer.h"

#include <algorithm>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/this_coro.hpp>
#include <atomic>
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
  // Compared in whole seconds first, because turning a huge count into 64-bit nanoseconds would
  // overflow after about 292 years.
  if (interval.secs >= static_cast<std::uint64_t>(kLongestWait.count())) return kLongestWait;
  const nanoseconds wanted = seconds(interval.secs) + nanoseconds(interval.nanos);
  // A zero interval would make the timer spin; 0 s plus 500,000,000 ns, for example, becomes one
  // second.
  return std::max<nanoseconds>(wanted, seconds(1));
}

std::vector<Event> rotation_step(SessionState& state, const ScreenId& screen) {
  if (state.screen_share_active || !state.pause_reasons.empty()) return {};
  const auto engine = state.engines.find(screen);
  if (engine == state.engines.end()) return {};
  // The engine moves on before the item is applied, and a failed apply does not take the step
  // back. On failure current and commit_applied are skipped too.
  const auto item = engine->second.advance();
  if (!item) return {};
  if (auto applied = apply_item(state, ApplyRequest{*item, {screen}}); !applied)
    return {Event{Event::Error{to_string(applied.error()), true}}};
  state.current = *item;
  commit_applied(state, *item, {screen});
  return {Event{Event::WallpaperApplied{*item}}};
}

asio::awaitable<void> rotation_timer(std::shared_ptr<Session> session, ScreenId screen,
                                     std::shared_ptr<std::atomic<bool>> ended) {
  auto seen = session->rotation_changed.get().version;
  for (;;) {
    const auto interval = co_await session->state.locked(
        [&](SessionState& state) -> std::optional<std::chrono::nanoseconds> {
          const auto engine = state.engines.find(screen);
          if (engine == state.engines.end()) {
            ended->store(true);
            return std::nullopt;
          }
          return timer_interval(engine->second.interval());
        });
    if (!interval) co_return;
    // Worked out anew on each round, so a bump 40 s into a 60 s interval puts the next advance at
    // 100 s.
    const auto deadline = session->clock->now().steady + *interval;
    // The first of the two to finish cancels the other; index 0 means the rotation watch changed,
    // index 1 that the deadline passed.
    const auto woke =
        co_await (session->rotation_changed.changed(seen) || session->clock->sleep_until(deadline));
    if (woke.index() == 0) {
      seen = session->rotation_changed.get().version;
      continue;
    }
    // The engine may have gone during the wait, so rotation_step looks it up again instead of
    // relying on the earlier lookup.
    co_await change_and_broadcast(
        *session, [&](SessionState& state) { return rotation_step(state, screen); });
  }
}

namespace {

// A running timer: how to abort it, and whether it ended by itself (its engine was gone when it
// looked), so that a screen whose engine came back at once still gets a timer.
struct RunningTimer {
  std::function<void()> abort;
  std::shared_ptr<std::atomic<bool>> ended;
};

}  // namespace

asio::awaitable<void> rotation_supervisor(std::shared_ptr<Session> session) {
  const auto executor = co_await asio::this_coro::executor;
  auto seen = session->rotation_changed.get().version;
  std::map<ScreenId, RunningTimer> timers;
  for (;;) {
    const auto screens = co_await session->state.locked([](SessionState& state) {
      std::vector<ScreenId> ids;
      for (const auto& [screen, engine] : state.engines) ids.push_back(screen);
      return ids;
    });
    std::erase_if(timers, [&](auto& timer) {
      // Tested before the screen list: an ended timer must leave the map even when its screen is
      // listed, or the loop below would skip that screen.
      if (timer.second.ended->load()) return true;
      if (std::find(screens.begin(), screens.end(), timer.first) != screens.end()) return false;
      // Without an engine the timer could otherwise sleep on until its deadline or the next bump.
      timer.second.abort();
      return true;
    });
    for (const auto& screen : screens) {
      if (timers.contains(screen)) continue;
      auto ended = std::make_shared<std::atomic<bool>>(false);
      auto abort = spawn_abortable(executor, rotation_timer(session, screen, ended),
                                   "rotation timer " + screen);
      timers.emplace(screen, RunningTimer{std::move(abort), std::move(ended)});
    }
    co_await session->rotation_changed.changed(seen);
    seen = session->rotation_changed.get().version;
  }
}

}  // namespace session
