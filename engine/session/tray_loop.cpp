/*
 * Turns a panel command into a change of the session state and the events that announce it. The
 * loop waits on the command queue and a broadcast subscription at once; a command goes through
 * serve and execute to the visitor, which runs one handler inside a locked section and returns its
 * events for broadcasting. An empty list means there is nothing to announce, as after a refused
 * command. The autostart flip takes a separate path because it has to be awaited and the visitor
 * cannot wait. Whichever way a command went, the panel is republished afterwards.
 */
#include "engine/session/tray_loop.h"

#include <fmt/format.h>

#include <utility>
#include <variant>

#include "common/text/utf8.h"
#include "engine/session/bridge.h"
#include "engine/session/recording.h"
#include "engine/session/rotation.h"
#include "engine/session/scene_transitions.h"
#include "engine/session/settings_requests.h"
#include "engine/session/smart_pause.h"
#include "engine/session/sync/fair_select.h"
#include "engine/session/timer_handlers.h"

namespace session {
namespace {

using Events = std::vector<Event>;

// A step of the rotation: the item applied and the raw status, or nothing.
Events stepped(const SessionState& state, const std::optional<WallpaperItem>& item) {
  if (!item) return {};
  return {Event{Event::WallpaperApplied{*item}}, raw_state_changed(state)};
}

// One command under the session lock; its events in order.
class Commands {
 public:
  // `now` is read before the lock.
  Commands(SessionState& state, WallClockTime now) : state_(state), now_(now) {}

  // stepped takes the state by reference and next has finished before its body starts, so the raw
  // status describes the state after the step.
  Events operator()(const TrayCommand::Next&) { return stepped(state_, next(state_)); }
  Events operator()(const TrayCommand::Previous&) { return stepped(state_, previous(state_)); }

  Events operator()(const TrayCommand::ToggleShuffle&) {
    set_shuffle(state_, !state_.shuffle);
    return {raw_state_changed(state_)};
  }

  Events operator()(const TrayCommand::SetSpeed& c) {
    if (!set_speed(state_, c.rate)) return {};
    return {raw_state_changed(state_)};
  }

  Events operator()(const TrayCommand::Restart&) {
    // Dereferencing current below relies on restart reporting success only while a wallpaper is
    // set.
    if (!restart(state_)) return {};
    return {Event{Event::WallpaperApplied{*state_.current}}, raw_state_changed(state_)};
  }

  Events operator()(const TrayCommand::ToggleFavoritePath& c) {
    toggle_favorite(state_, c.path);
    return {raw_state_changed(state_)};
  }

  Events operator()(const TrayCommand::ToggleFavorite&) {
    if (!state_.current) return {};
    toggle_favorite(state_, text::decode_lossy(state_.current->path));
    return {raw_state_changed(state_)};
  }

  Events operator()(const TrayCommand::ApplyRecent& c) {
    // A failed apply returns before the restore is forgotten, so what was saved for the end of
    // screen sharing stays in place.
    if (!apply_to_all_screens(state_, c.item)) return {};
    // Leaving screen-share mode must not undo this choice.
    forget_screen_share_restore(state_, connected_screens(*state_.workspace));
    return {Event{Event::WallpaperApplied{c.item}}, effective_state_changed(state_)};
  }

  Events operator()(const TrayCommand::ToggleBusyPause&) {
    // The setting flips first, so both the save and the lift run with the new value; the lift runs
    // whichever way it flipped.
    state_.config.pause_on_busy = !state_.config.pause_on_busy;
    save_settings(state_);
    lift_busy_pause(state_);
    return {raw_state_changed(state_)};
  }

  Events operator()(const TrayCommand::ToggleAudio&) {
    set_audio(state_, !state_.audio);
    return {raw_state_changed(state_)};
  }

  Events operator()(const TrayCommand::TimerToggle& c) {
    // A start from the panel uses default parameters. Start is also chosen while a timer of
    // another mode runs, and timer_start then decides whether to accept it.
    auto result = timer_toggle_action(state_.timer, c.mode) == TimerToggleAction::Start
                      ? timer_start(state_, c.mode, TimerParams{}, now_)
                      : timer_pause(state_, now_);
    return tray_timer_result("toggle", std::move(result), state_.log);
  }
  Events operator()(const TrayCommand::TimerSkip&) {
    return tray_timer_result("skip", timer_skip(state_, now_), state_.log);
  }
  Events operator()(const TrayCommand::TimerStop&) {
    return tray_timer_result("stop", timer_stop(state_, now_), state_.log);
  }

  Events operator()(const TrayCommand::ChooseScene& c) {
    auto events = set_scene(state_, c.id, now_);
    if (!events) {
      state_.log("kestarad: panel scene change refused: " + events.error());
      return {};
    }
    // The status goes last and is built after set_scene has finished, so it reflects the new
    // scene.
    events->push_back(effective_state_changed(state_));
    return std::move(*events);
  }

  // Handled outside the lock.
  Events operator()(const TrayCommand::ToggleAutostart&) { return {}; }
  // A refresh needs no work here, since serve republishes the panel after the visit. Both empty
  // overloads must exist because std::visit has to accept every alternative.
  Events operator()(const TrayCommand::Refresh&) { return {}; }

 private:
  SessionState& state_;
  const WallClockTime now_;
};

// Start at login flipped: off only when it is known to be on.
asio::awaitable<void> toggle_autostart(Session& session) {
  const bool on = autostart_state(*session.cells) != 1;
  if (auto changed = co_await change_autostart(session, on); !changed)
    session.log("kestarad: cannot flip start-at-login: " + changed.error());
}

asio::awaitable<void> execute(Session& session, const TrayCommand& command) {
  if (std::holds_alternative<TrayCommand::ToggleAutostart>(command.variant)) {
    co_await toggle_autostart(session);
    co_return;
  }
  // Time spent waiting for the lock must not shift the moment a timer command counts from.
  const WallClockTime now = session.platform->now();
  co_await change_and_broadcast(session, [&](SessionState& state) {
    return std::visit(Commands(state, now), command.variant);
  });
}

// One command, then the panel brought up to date.
asio::awaitable<void> serve(Session& session, const TrayCommand& command) {
  co_await execute(session, command);
  co_await republish_panel(session);
  // Raised last and with release order, so a reader that loads the new count with acquire also
  // sees what this pass wrote.
  session.passes.tray.fetch_add(1, std::memory_order_release);
}

}  // namespace

// Two loops in turn: the first serves commands and events together until the broadcast closes, the
// second serves commands alone until the queue closes.
asio::awaitable<void> tray_command_loop(std::shared_ptr<Session> session,
                                        std::shared_ptr<AsyncQueue<TrayCommand>> commands) {
  auto events = session->events.subscribe();
  for (;;) {
    if (co_await wait_queue_or_event(*commands, events) == ReadOrEvent::Event) {
      auto received = events.try_recv();
      // A lag or a closed broadcast republishes nothing; a closed one is left alone from now on.
      if (received && std::holds_alternative<ChannelClosed>(*received)) break;
      if (received && std::holds_alternative<Event>(*received)) co_await republish_panel(*session);
      continue;
    }
    // Two layers of optional: an empty outer one means no command was waiting after all, so the
    // loop waits again; an empty inner one means the queue is closed, which ends the task.
    auto command = commands->try_recv();
    if (!command) continue;
    if (!*command) co_return;
    co_await serve(*session, **command);
  }
  while (auto command = co_await commands->recv()) co_await serve(*session, *command);
}

std::vector<Event> tray_timer_result(std::string_view operation, Result<Event> result,
                                     const store::LineSink& log) {
  if (result) return {std::move(*result)};
  log(fmt::format("kestarad: panel pomodoro {} refused: {}", operation, result.error()));
  return {};
}

TimerToggleAction timer_toggle_action(const PomodoroTimer& timer, TimerMode mode) {
  // A paused timer still counts as running here. With the same mode, a timer paused by hand is
  // resumed, while one both paused and revived_paused starts afresh; once a revived timer has been
  // resumed, paused is false and the next toggle pauses it.
  if (timer.running && timer.mode == mode && !(timer.paused && timer.revived_paused))
    return TimerToggleAction::PauseOrResume;
  return TimerToggleAction::Start;
}

}  // namespace session
