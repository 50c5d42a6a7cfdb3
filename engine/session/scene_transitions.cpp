/*
 * Carries out the scene changes that the scene engine proposes and handles the requests that
 * choose, save or delete a scene. apply_scene_transition is the shared path: it asks for a
 * transition, puts the wallpaper in place, sets the speed, records the active scene, and then
 * updates pause state, display and overlay. The requests first change the scene engine, then save
 * what changed, and then go through that path at once instead of waiting for the next tick.
 */
#include "engine/session/scene_transitions.h"

#include <fmt/format.h>

#include <string_view>
#include <utility>

#include "engine/session/recording.h"
#include "engine/session/rotation.h"
#include "engine/session/screen_share_mode.h"
#include "engine/session/settings_requests.h"
#include "engine/session/smart_pause.h"
#include "engine/session/timer_handlers.h"

namespace session {
namespace {

// Shows a scene's item on every screen, or records it behind screen-share mode; false, with its
// error event, when it could not be applied.
bool show_everywhere(SessionState& state, const WallpaperItem& item, std::string_view what,
                     std::vector<Event>& events) {
  // Recording counts as success, so carry_out does the same bookkeeping and sends the same event
  // as if the item were visible.
  if (state.screen_share_active) {
    record_behind_screen_share(state, item, connected_screens(*state.workspace));
    return true;
  }
  if (apply_to_all_screens(state, item)) return true;
  events.push_back(
      Event{Event::Error{fmt::format("scene {} {} failed to apply", what, item.path), true}});
  return false;
}

// The engine is told only after the item was shown or recorded. After a failure it keeps its
// earlier applied item and restore target, so a later transition can still bring back the
// wallpaper from before. A Nothing action matches no branch.
void carry_out(SessionState& state, const SceneTransition& t, std::vector<Event>& events) {
  if (const auto* source = std::get_if<SceneAction::ApplySource>(&t.action.variant)) {
    if (!show_everywhere(state, source->item, "source", events)) return;
    state.scenes.note_source_applied(source->item, t.previous);
    events.push_back(Event{Event::WallpaperApplied{source->item}});
  } else if (const auto* restore = std::get_if<SceneAction::Restore>(&t.action.variant)) {
    if (!show_everywhere(state, restore->item, "restore", events)) return;
    state.scenes.note_restored();
    events.push_back(Event{Event::WallpaperApplied{restore->item}});
  } else if (std::holds_alternative<SceneAction::Forget>(t.action.variant)) {
    state.scenes.note_restored();
  }
}

// The scene's own rate, else the one remembered for the current item; windows keep 1.0 in
// screen-share mode and get the rate when it ends.
void follow_speed(SessionState& state, const SceneTransition& t) {
  // Runs after carry_out, so the remembered rate belongs to state.current as that step left it;
  // with no current item the rate is 1.0.
  const double speed =
      t.speed.value_or(state.current ? remembered_speed(state, state.current->path) : 1.0);
  if (!(speed == state.speed) && !state.screen_share_active) state.video.set_speed(speed);
  state.speed = speed;
}

void save_rules(SessionState& state) {
  // Without a data directory the rules live in memory only.
  if (state.data_dir)
    scene_rules::save_after_change(state.scenes.rules(), *state.data_dir, state.log);
}

// What `save_scene` and `delete_scene` end with.
std::vector<Event> saved_and_evaluated(SessionState& state, WallClockTime now) {
  save_scenes(state);
  auto events = apply_scene_transition(state, now);
  events.push_back(effective_state_changed(state));
  return events;
}

}  // namespace

std::vector<Event> apply_scene_transition(SessionState& state, WallClockTime now) {
  const auto t = state.scenes.transition(state.current, rotation_heads(state.rotation, state.dark));
  // No change of scene means no events, no log line and no refresh here.
  if (!t) return {};
  std::vector<Event> events;
  carry_out(state, *t, events);
  follow_speed(state, *t);
  // The scene becomes active even if its item failed to apply, so later passes do not try it again
  // each time; saving that scene again forces a new attempt. It is set before the updates below,
  // so whatever they read of the scene engine is already the new scene.
  state.scenes.set_active(t->scene ? std::optional(t->scene->id) : std::nullopt, t->via);
  state.log(fmt::format("kestarad: scene {} ({})",
                        t->scene ? t->scene->id : std::string("— today's behavior —"),
                        to_string(t->via)));
  if (const auto status = apply_pause_state(state))
    events.push_back(Event{Event::StateChanged{*status}});
  update_display_awake(state);
  refresh_overlay(state, now);
  events.push_back(effective_state_changed(state));
  return events;
}

Result<std::vector<Event>> set_scene(SessionState& state, const std::optional<std::string>& id,
                                     WallClockTime now) {
  // An unknown id returns here, before anything is saved or evaluated.
  if (auto chosen = state.scenes.choose_base(id); !chosen) return Err(chosen.error());
  save_rules(state);
  // Evaluates right away with the candidates of the last tick. The dirty mark from choose_base
  // stays set, so the next full pass evaluates once more.
  return apply_scene_transition(state, now);
}

std::vector<Event> save_scene(SessionState& state, Scene scene, WallClockTime now) {
  // The result can be ignored: if the scene was the active one, the engine itself remembers to
  // force the next transition.
  state.scenes.upsert_scene(std::move(scene));
  return saved_and_evaluated(state, now);
}

Result<std::vector<Event>> delete_scene(SessionState& state, const std::string& id,
                                        WallClockTime now) {
  auto removed = state.scenes.remove_scene(id);
  if (!removed) return Err(removed.error());
  // True means the deleted scene was the base, which is now cleared in the rules; otherwise the
  // rules are unchanged and only the scenes need saving.
  if (*removed) save_rules(state);
  return saved_and_evaluated(state, now);
}

void save_scenes(SessionState& state) {
  if (state.data_dir) scene::save_after_change(state.scenes.store(), *state.data_dir, state.log);
}

}  // namespace session
