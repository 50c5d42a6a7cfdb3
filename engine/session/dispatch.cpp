#include "engine/session/dispatch.h"

#include <fmt/format.h>

#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "engine/protocol/playlists.h"
#include "engine/protocol/records.h"
#include "engine/protocol/reply.h"
#include "engine/session/playlist_host_impl.h"
#include "engine/session/snapshot.h"
#include "engine/session/time_sample.h"

namespace session {
namespace {

namespace req = protocol::req;

template <class T, class... Ts>
concept OneOf = (std::is_same_v<T, Ts> || ...);

// The methods whose handlers the engine does not have yet; each answers "not available yet:
// <method>" and changes nothing.
template <class T>
concept NotAvailableYet =
    OneOf<T, req::Apply, req::SetRotation, req::SetConfig, req::GetSystem, req::Next, req::Previous,
          req::Pause, req::Resume, req::SetShuffle, req::SetSpeed, req::SetAudio, req::Restart,
          req::ToggleFavorite, req::SetLockScreen, req::SetGravity, req::ApplyUrl,
          req::DownloadQueue, req::DownloadCancel, req::DownloadNow, req::SetScene, req::SaveScene,
          req::DeleteScene, req::TimerStart, req::TimerPause, req::TimerSkip, req::TimerStop,
          req::SetAutostart, req::SetStaticWallpaper>;

// What a request's locked section hands back: the reply's outcome and the events to broadcast,
// in order.
struct Outcome {
  std::variant<Reply::Success, Reply::Failure> reply;
  std::vector<Event> events;
};

Outcome success(json::Value result, std::vector<Event> events = {}) {
  return {Reply::Success{std::move(result)}, std::move(events)};
}

Outcome failure(std::string error) { return {Reply::Failure{std::move(error)}, {}}; }

Event effective_state_changed(const SessionState& state) {
  return Event{Event::StateChanged{PlaybackStatus::from_reasons(effective_pause_reasons(state))}};
}

// One request's arm, run inside the locked section. Every method of the protocol has exactly one
// overload here: a method added to the protocol without one does not compile.
class Arms {
 public:
  Arms(SessionState& state, TimeSample time) : state_(state), time_(time) {}

  Outcome operator()(const req::GetState&) { return success(state_snapshot(state_, time_.now)); }

  Outcome operator()(const req::ListScenes&) {
    return success(
        json::Value{{"scenes", protocol::scene_list_to_value(state_.scene_store.scenes)}});
  }

  Outcome operator()(const req::SetUiLanguage& r) {
    auto changed = state_.panel_ui.set_language(r.lang, state_.data_dir, state_.log);
    if (!changed) return failure(changed.error());
    std::vector<Event> events;
    if (*changed) events.push_back(effective_state_changed(state_));
    const auto& lang = state_.panel_ui.language;
    return success(json::Value{{"lang", lang ? json::Value(*lang) : json::Value()}},
                   std::move(events));
  }

  Outcome operator()(const req::PlaylistsList&) {
    return playlist_arm([](PlaylistHost& host) { return protocol::playlists_list(host); });
  }
  Outcome operator()(const req::PlaylistCreate& r) {
    return playlist_arm(
        [&](PlaylistHost& host) { return protocol::playlist_create(host, r.params); });
  }
  Outcome operator()(const req::PlaylistUpdate& r) {
    return playlist_arm(
        [&](PlaylistHost& host) { return protocol::playlist_update(host, r.id, r.params); });
  }
  Outcome operator()(const req::PlaylistDelete& r) {
    return playlist_arm([&](PlaylistHost& host) { return protocol::playlist_delete(host, r.id); });
  }
  Outcome operator()(const req::PlaylistActivate& r) {
    return playlist_arm(
        [&](PlaylistHost& host) { return protocol::playlist_activate(host, r.id); });
  }
  Outcome operator()(const req::PlaylistDeactivate& r) {
    return playlist_arm(
        [&](PlaylistHost& host) { return protocol::playlist_deactivate(host, r.id); });
  }

  template <NotAvailableYet Method>
  Outcome operator()(const Method&) {
    return failure(fmt::format("not available yet: {}", Method::kName));
  }

 private:
  // A refused playlist request broadcasts nothing, whatever the handler collected.
  template <class Handler>
  Outcome playlist_arm(Handler handler) {
    std::vector<Event> events;
    StatePlaylistHost host(state_, time_, events);
    auto result = handler(host);
    if (!result) return failure(result.error());
    return success(std::move(*result), std::move(events));
  }

  SessionState& state_;
  const TimeSample time_;
};

}  // namespace

asio::awaitable<std::string> dispatch(Session& session, std::uint64_t id,
                                      protocol::Request request) {
  const TimeSample time = TimeSample::take(*session.platform);
  std::string line;
  std::vector<Event> events = co_await session.state.locked([&](SessionState& state) {
    Outcome outcome = std::visit(Arms(state, time), request);
    protocol::write_reply(line, Reply{id, std::move(outcome.reply)});
    return std::move(outcome.events);
  });
  for (auto& event : events) session.events.send(std::move(event));
  co_return line;
}

}  // namespace session
