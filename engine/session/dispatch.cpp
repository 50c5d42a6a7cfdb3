/*
 * Turns a parsed request into its reply line by visiting the request variant with the `answer`
 * overloads. The generic one takes a time sample, runs the matching `Arms` overload inside
 * `change_and_broadcast`, writes the reply there and hands back the events to broadcast. Requests
 * with an `answer` of their own read without changing, work without a locked section around them,
 * or lock for themselves. Each `answer` fills a string that `dispatch` owns and returns once the
 * awaited work is done.
 */
#include "engine/session/dispatch.h"

#include <fmt/format.h>

#include <cmath>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "engine/protocol/playlists.h"
#include "engine/protocol/records.h"
#include "engine/protocol/reply.h"
#include "engine/session/apply.h"
#include "engine/session/bridge.h"
#include "engine/session/downloads.h"
#include "engine/session/lock_screen_settings.h"
#include "engine/session/playlist_host_impl.h"
#include "engine/session/recording.h"
#include "engine/session/rotation.h"
#include "engine/session/scene_transitions.h"
#include "engine/session/settings_requests.h"
#include "engine/session/smart_pause.h"
#include "engine/session/snapshot.h"
#include "engine/session/time_sample.h"
#include "engine/session/timer_handlers.h"

namespace session {
namespace {

namespace req = protocol::req;

// What a request's locked section hands back: the reply's outcome and the events to broadcast,
// in order.
struct Outcome {
  // Holds no request id; `answer` adds it when it builds the `Reply`.
  std::variant<Reply::Success, Reply::Failure> reply;
  std::vector<Event> events;
};

Outcome success(json::Value result, std::vector<Event> events = {}) {
  return {Reply::Success{std::move(result)}, std::move(events)};
}

// Carries no events, so an arm that collected some before it was refused drops them by returning
// this.
Outcome failure(std::string error) { return {Reply::Failure{std::move(error)}, {}}; }

// A missing text becomes null, so the reply keeps its key and a client can tell "none" from a
// text.
json::Value optional_text(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value();
}

// Null both for no item and for an item whose `to_value` yields nothing, so the key is present in
// the reply either way.
json::Value item_value(const std::optional<WallpaperItem>& item) {
  if (!item) return nullptr;
  auto value = item->to_value();
  return value ? std::move(*value) : json::Value();
}

// One request's arm, run inside the locked section. Every method of the protocol has exactly one
// overload here or one `answer` of its own below: a method added to the protocol without either
// does not compile.
class Arms {
 public:
  // Holds references into the locked section, so an instance must not outlive it; `answer` builds
  // one as a temporary for a single call.
  Arms(Session& session, SessionState& state, TimeSample time)
      : session_(session), state_(state), time_(time) {}

  // A refused apply is still a successful reply, with `applied` false and the error text; the same
  // text goes to the other clients as an Error event. That path returns before `current` is set
  // and before `commit_applied` runs, so neither records the refused item.
  Outcome operator()(const req::Apply& r) {
    const auto& [item, screens] = r.request;
    if (auto applied = apply_item(state_, r.request); !applied) {
      const std::string text = to_string(applied.error());
      state_.log("kestarad: apply failed: " + text);
      return success(json::Value{{"applied", false}, {"error", text}},
                     {Event{Event::Error{text, true}}});
    }
    state_.log(fmt::format("kestarad: applied {} ({})", item.path, to_string(item.kind)));
    state_.current = item;
    commit_applied(state_, item, screens);
    // The applied event goes first. A state event follows only when the screen-share restore was
    // forgotten, and it is built after that, so it describes the state without the restore.
    std::vector<Event> events{Event{Event::WallpaperApplied{item}}};
    if (forget_screen_share_restore(state_, screens))
      events.push_back(effective_state_changed(state_));
    return success(json::Value{{"applied", true}}, std::move(events));
  }

  // The counts and the interval are read back from the state after the change, not from the
  // request. With no default and two screens of their own the reply is `default_interval_ms` null,
  // `has_default` false and `screens` 2.
  Outcome operator()(const req::SetRotation& r) {
    set_rotation(state_, r.spec);
    // Comes after `set_rotation`, so the new spec is already in the state when the notice goes
    // out.
    notify_rotation_changed(session_);
    const auto& spec = state_.rotation;
    return success(json::Value{
        {"default_interval_ms",
         spec.default_ ? json::Value(spec.default_->interval_ms) : json::Value()},
        {"has_default", spec.default_.has_value()},
        {"screens", spec.per_screen.size()},
    });
  }

  // The step runs while the argument is evaluated, so `stepped` builds its state event from the
  // state after the move.
  Outcome operator()(const req::Next&) { return stepped(next(state_)); }
  Outcome operator()(const req::Previous&) { return stepped(previous(state_)); }

  Outcome operator()(const req::Pause&) { return user_paused(true); }
  Outcome operator()(const req::Resume&) { return user_paused(false); }

  Outcome operator()(const req::SetShuffle& r) {
    set_shuffle(state_, r.on);
    return success(json::Value{{"shuffle", r.on}}, {raw_state_changed(state_)});
  }

  // A refused rate fails the request and broadcasts nothing. The reply gives the speed now held by
  // the state, which need not equal the requested number; an infinite or NaN speed is sent as
  // null, since JSON has no number for either.
  Outcome operator()(const req::SetSpeed& r) {
    auto rate = set_speed(state_, r.rate);
    if (!rate) return failure(rate.error());
    return success(json::Value{{"speed", std::isfinite(state_.speed) ? json::Value(state_.speed)
                                                                     : json::Value()}},
                   {raw_state_changed(state_)});
  }

  Outcome operator()(const req::SetAudio& r) {
    set_audio(state_, r.on);
    return success(json::Value{{"audio", r.on}}, {raw_state_changed(state_)});
  }

  // Dereferencing `current` relies on `restart` answering true only while there is a current item.
  // The state event is sent in both cases; the applied event comes before it and only after a real
  // restart.
  Outcome operator()(const req::Restart&) {
    std::vector<Event> events;
    const bool restarted = restart(state_);
    if (restarted) events.push_back(Event{Event::WallpaperApplied{*state_.current}});
    events.push_back(raw_state_changed(state_));
    return success(json::Value{{"restarted", restarted}}, std::move(events));
  }

  // The path doubles as the `id` in the reply, and `favorited` is the value after the toggle.
  Outcome operator()(const req::ToggleFavorite& r) {
    const bool favorited = toggle_favorite(state_, r.path);
    return success(json::Value{{"favorited", favorited}, {"id", r.path}},
                   {raw_state_changed(state_)});
  }

  // The reply counts the screens of the new spec, while the events come from the comparison with
  // the old one: sending the same spec again still answers with its count but broadcasts nothing.
  Outcome operator()(const req::SetLockScreen& r) {
    auto events = set_lock_screen(state_, r.spec);
    return success(json::Value{{"screens", state_.lock_screen.per_screen.size()}},
                   std::move(events));
  }

  Outcome operator()(const req::SetGravity& r) {
    set_gravity(state_, r.screen, r.fit);
    return success(json::Value{{"fit", std::string(to_string(r.fit))}, {"screen", r.screen}},
                   {raw_state_changed(state_)});
  }

  // `set_config` appends to `events` as it goes. If it then fails, the list is dropped with this
  // frame, so clients hear nothing of a refused request.
  Outcome operator()(const req::SetConfig& r) {
    std::vector<Event> events;
    auto result = set_config(session_, state_, r.config, time_.now, events);
    if (!result) return failure(result.error());
    return success(std::move(*result), std::move(events));
  }

  Outcome operator()(const req::SetStaticWallpaper&) {
    return failure("this engine has no static wallpaper");
  }

  Outcome operator()(const req::DownloadQueue&) {
    return success(
        json::Value{{"downloads", protocol::downloads_to_value(state_.downloads.jobs())}});
  }

  Outcome operator()(const req::ListScenes&) {
    return success(
        json::Value{{"scenes", protocol::scene_list_to_value(state_.scenes.store().scenes)}});
  }

  // The effective state is appended last, after the events of the scene change itself, and is
  // built from the state that change left. `active` and `base` are separate values in the reply,
  // and each is null when unset.
  Outcome operator()(const req::SetScene& r) {
    auto events = set_scene(state_, r.id, time_.now);
    if (!events) return failure(events.error());
    events->push_back(effective_state_changed(state_));
    const auto& scenes = state_.scenes;
    return success(json::Value{{"active", optional_text(scenes.active())},
                               {"base", optional_text(scenes.rules().base)}},
                   std::move(*events));
  }

  // Validation comes before `save_scene`, so an invalid scene leaves the state untouched and its
  // error text becomes the reply.
  Outcome operator()(const req::SaveScene& r) {
    if (auto valid = r.scene.validate(); !valid) return failure(valid.error());
    return scenes_changed(save_scene(state_, r.scene, time_.now));
  }

  Outcome operator()(const req::DeleteScene& r) {
    auto events = delete_scene(state_, r.id, time_.now);
    if (!events) return failure(events.error());
    return scenes_changed(std::move(*events));
  }

  // The four timer requests share `timer_arm`: each makes its change first, as the argument, and
  // passes on either one event or an error.
  Outcome operator()(const req::TimerStart& r) {
    return timer_arm(timer_start(state_, r.mode, r.params, time_.now));
  }
  Outcome operator()(const req::TimerPause&) { return timer_arm(timer_pause(state_, time_.now)); }
  Outcome operator()(const req::TimerSkip&) { return timer_arm(timer_skip(state_, time_.now)); }
  Outcome operator()(const req::TimerStop&) { return timer_arm(timer_stop(state_, time_.now)); }

  // `set_language` reports whether anything changed. Without a change the request still succeeds
  // and answers with the language in force, but no event is sent.
  Outcome operator()(const req::SetUiLanguage& r) {
    auto changed = state_.panel_ui.set_language(r.lang, state_.data_dir, state_.log);
    if (!changed) return failure(changed.error());
    std::vector<Event> events;
    if (*changed) events.push_back(effective_state_changed(state_));
    const auto& lang = state_.panel_ui.language;
    return success(json::Value{{"lang", lang ? json::Value(*lang) : json::Value()}},
                   std::move(events));
  }

  // The playlist lambdas capture the request by reference, which holds because `playlist_arm`
  // calls them before it returns.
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

 private:
  // With no item to step to, the reply is `changed` false and `current` null, and only the state
  // event goes out. With one, its applied event goes ahead of the state event.
  Outcome stepped(const std::optional<WallpaperItem>& item) {
    std::vector<Event> events;
    if (item) events.push_back(Event{Event::WallpaperApplied{*item}});
    events.push_back(raw_state_changed(state_));
    return success(json::Value{{"changed", item.has_value()}, {"current", item_value(item)}},
                   std::move(events));
  }

  // Sets or clears only the user's own pause reason. `paused` is then computed from the effective
  // reasons that remain, not from the argument, so a resume can answer `paused` true while some
  // other reason still holds playback.
  Outcome user_paused(bool pause) {
    on_power_event(state_, PowerEvent::signal(PowerEvent::Kind::UserPaused, pause));
    const auto effective = effective_pause_reasons(state_);
    return success(json::Value{{"paused", !effective.empty()},
                               {"playback", PlaybackStatus::from_reasons(effective).to_value()}},
                   {effective_state_changed(state_)});
  }

  // Callers have already changed the scenes when this runs, so the active scene and the list in
  // the reply are the new ones.
  Outcome scenes_changed(std::vector<Event> events) {
    return success(
        json::Value{{"active", optional_text(state_.scenes.active())},
                    {"scenes", protocol::scene_list_to_value(state_.scenes.store().scenes)}},
        std::move(events));
  }

  // The timer after the change, null once stopped.
  Outcome timer_arm(Result<Event> event) {
    if (!event) return failure(event.error());
    // Uses the same instant as the change before it, so the timer in the reply is not shifted by
    // time spent in between.
    const auto timer = state_.timer.snapshot(time_.now);
    return success(json::Value{{"timer", timer ? timer->to_value() : json::Value()}},
                   {std::move(*event)});
  }

  // A refused playlist request broadcasts nothing, whatever the handler collected.
  template <class Handler>
  Outcome playlist_arm(Handler handler) {
    std::vector<Event> events;
    // The host keeps writing to `events` while the handler runs, so the list is declared before it
    // and moved out only after the handler has returned.
    StatePlaylistHost host(state_, time_, events);
    auto result = handler(host);
    if (!result) return failure(result.error());
    return success(std::move(*result), std::move(events));
  }

  Session& session_;
  SessionState& state_;
  // One instant for the whole request: the arms that pass a time on to scenes, timers, config or
  // playlists agree on "now".
  const TimeSample time_;
};

// Each request's road to its reply line: most run as one locked section with one time sample.
template <class Method>
asio::awaitable<void> answer(Session& session, std::uint64_t id, const Method& method,
                             std::string& line) {
  // Taken before the wait for the lock, so `now` is when the request was picked up and may lie
  // slightly before the moment its section runs.
  const TimeSample time = TimeSample::take(*session.platform);
  co_await change_and_broadcast(session, [&](SessionState& state) {
    Outcome outcome = Arms(session, state, time)(method);
    // Moves only the reply out of `outcome`; the events are moved separately below, and
    // `change_and_broadcast` sends them.
    protocol::write_reply(line, Reply{id, std::move(outcome.reply)});
    return std::move(outcome.events);
  });
}

// The snapshot is written as text in the locked section and changes nothing.
asio::awaitable<void> answer(Session& session, std::uint64_t id, const req::GetState&,
                             std::string& line) {
  const TimeSample time = TimeSample::take(*session.platform);
  // Uses the plain lock and not `change_and_broadcast`, as a snapshot has no events to send.
  // Writing the text here also means no reference into the state leaves the section.
  co_await session.state.locked([&](SessionState& state) {
    protocol::write_success(line, id,
                            state_snapshot(state, time.now, autostart_state(*session.cells)));
  });
}

// Answered on the connection's task: it waits for no locked section and no main-thread job.
asio::awaitable<void> answer(Session& session, std::uint64_t id, const req::GetSystem&,
                             std::string& line) {
  protocol::write_reply(line, Reply{id, Reply::Success{system_report(*session.platform)}});
  // There is nothing to await, but the `co_return` is what makes this function a coroutine like
  // the other overloads.
  co_return;
}

// The platform is called outside any locked section.
asio::awaitable<void> answer(Session& session, std::uint64_t id, const req::SetAutostart& r,
                             std::string& line) {
  // No `Arms` overload is involved and no event is returned here: the reply is either the error
  // text or the requested value, sent only once the change has succeeded.
  auto changed = co_await change_autostart(session, r.on);
  if (!changed) {
    protocol::write_reply(line, Reply{id, Reply::Failure{changed.error()}});
    co_return;
  }
  protocol::write_reply(line, Reply{id, Reply::Success{json::Value{{"autostart", r.on}}}});
}

// Takes the result by value so that the JSON or the error text can be moved into the reply and not
// copied.
void write_result(std::string& line, std::uint64_t id, Result<json::Value> result) {
  if (result)
    protocol::write_reply(line, Reply{id, Reply::Success{std::move(*result)}});
  else
    protocol::write_reply(line, Reply{id, Reply::Failure{std::move(result.error())}});
}

// The download requests take the lock for themselves: they release it before waking the workers
// or locking again.
asio::awaitable<void> answer(Session& session, std::uint64_t id, const req::ApplyUrl& r,
                             std::string& line) {
  write_result(line, id, co_await apply_url(session, r.params));
}
asio::awaitable<void> answer(Session& session, std::uint64_t id, const req::DownloadCancel& r,
                             std::string& line) {
  // `download_cancel` and `download_now` return a bare JSON value, which converts to a successful
  // result. An id the queue does nothing with therefore answers `cancelled` or `queued` false, not
  // a failure.
  write_result(line, id, co_await download_cancel(session, r.id));
}
asio::awaitable<void> answer(Session& session, std::uint64_t id, const req::DownloadNow& r,
                             std::string& line) {
  write_result(line, id, co_await download_now(session, r.id));
}

}  // namespace

// `request` is taken by value so that it lives in this coroutine's frame: `answer` receives a
// reference into it and uses it across suspensions, as it does `line`.
asio::awaitable<std::string> dispatch(Session& session, std::uint64_t id,
                                      protocol::Request request) {
  std::string line;
  // For a request type with its own overload, the non-template `answer` is preferred over the
  // template. `std::visit` needs one return type, so each overload must return
  // `asio::awaitable<void>`.
  co_await std::visit([&](const auto& method) { return answer(session, id, method, line); },
                      request);
  co_return line;
}

}  // namespace session
