/*
 * Carries app and meeting signals from two queues into the session state, each under the lock.
 * Both loops end when their queue yields no value. `meeting_watch` also keeps a deadline while the
 * share indicator is on but the detector is not yet active, so the detector is fed again even if
 * no further signal arrives.
 */
#include "engine/session/meeting_watch.h"

#include <fmt/format.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <utility>
#include <variant>

#include "engine/session/scene_tick.h"
#include "engine/session/screen_share_mode.h"

namespace session {
namespace {

using namespace asio::experimental::awaitable_operators;

}  // namespace

void app_front(SessionState& state, std::optional<std::string> bundle_id) {
  if (state.scenes.app_edge(bundle_id))
    state.log(fmt::format("kestarad: app-open signal {}", bundle_id.value_or("off")));
}

std::vector<Event> meeting_report(SessionState& state, MeetingSignal signal,
                                  std::chrono::steady_clock::duration since_epoch) {
  // The camera is only recorded and brings no events; the share indicator goes on to the detector,
  // even when its value has not changed.
  if (signal.kind == MeetingSignal::Kind::Camera) {
    if (signal.on != state.meeting_camera)
      state.log(fmt::format("kestarad: meeting camera observed {}", on_off(signal.on)));
    state.meeting_camera = signal.on;
    return {};
  }
  if (signal.on != state.share_indicator)
    state.log(fmt::format("kestarad: meeting share indicator {}", on_off(signal.on)));
  state.share_indicator = signal.on;
  return share_recheck(state, since_epoch);
}

std::vector<Event> share_recheck(SessionState& state,
                                 std::chrono::steady_clock::duration since_epoch) {
  feed_share_detector(state, since_epoch);
  return screen_share_sync(state);
}

asio::awaitable<void> app_watch(std::shared_ptr<Session> session,
                                std::shared_ptr<AsyncQueue<std::string>> apps) {
  for (;;) {
    auto app = co_await apps->recv();
    if (!app) co_return;
    co_await session->state.locked([&](SessionState& state) {
      // An empty string in the queue stands for no app and is passed on as nullopt.
      app_front(state, app->empty() ? std::nullopt : std::optional(std::move(*app)));
    });
  }
}

asio::awaitable<void> meeting_watch(std::shared_ptr<Session> session,
                                    std::shared_ptr<AsyncQueue<MeetingSignal>> signals,
                                    std::chrono::steady_clock::time_point epoch) {
  std::optional<std::chrono::steady_clock::time_point> recheck;
  for (;;) {
    std::optional<MeetingSignal> signal;
    if (recheck) {
      // Whichever finishes first cancels the other; index 1 is the sleep, index 0 a signal.
      auto woke = co_await (signals->recv() || session->clock->sleep_until(*recheck));
      if (woke.index() == 1) {
        // Cleared before the check, so one deadline gives one recheck; only a later share signal
        // can set another.
        recheck.reset();
        co_await change_and_broadcast(*session, [&](SessionState& state) {
          return share_recheck(state, since_epoch(*session, epoch));
        });
        continue;
      }
      signal = std::get<0>(std::move(woke));
    } else {
      signal = co_await signals->recv();
    }
    if (!signal) co_return;
    bool armed = false;
    co_await change_and_broadcast(*session, [&](SessionState& state) {
      auto events = meeting_report(state, *signal, since_epoch(*session, epoch));
      // Read after the report, in the same section, so it reflects what this signal did to the
      // detector.
      armed = state.share_indicator && !state.share_detector.active();
      return events;
    });
    // A camera signal leaves a pending deadline as it is.
    if (signal->kind != MeetingSignal::Kind::ShareIndicator) continue;
    // A pending deadline is kept, so repeated "on" signals cannot keep pushing the recheck back.
    if (!armed)
      recheck.reset();
    else if (!recheck)
      recheck = session->clock->now().steady + kShareRecheck;
  }
}

}  // namespace session
