/*
 * Swaps the connected screens over to one chosen wallpaper during a share and brings the earlier
 * ones back afterwards. screen_share_sync weighs the detector, the settings and the remembered
 * outcome, then goes on to begin_mode, change_shared_wallpaper or end_screen_share_mode. The
 * restore record is taken once, when the mode begins, and used up when it ends; in between,
 * record_behind_screen_share edits it so that later choices appear at the end. A failed path is
 * remembered so that repeated syncs don't try it again.
 */
#include "engine/session/screen_share_mode.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "engine/session/apply.h"
#include "engine/session/recording.h"
#include "engine/session/smart_pause.h"

namespace session {
namespace {

Event state_changed(const SessionState& state) {
  return Event{Event::StateChanged{PlaybackStatus::from_reasons(effective_pause_reasons(state))}};
}

Event apply_failed(const WallpaperItem& item, const RenderError& error) {
  return Event{Event::Error{
      fmt::format("screen share wallpaper {} failed to apply: {}", item.path, to_string(error)),
      true}};
}

// The mode's wallpaper is on the screens: nothing sounds, everything plays at 1.0 and stays
// paused while a pause holds.
Event after_share_applied(SessionState& state, const WallpaperItem& item) {
  state.screen_share_applied = item;
  state.screen_share_failed.reset();
  // Only the renderer is silenced and slowed to normal here. state.audio and state.speed are not
  // written, because end_screen_share_mode hands them back to the renderer.
  state.video.audio_on = false;
  state.video.route_audio();
  if (state.speed != 1.0) state.video.reset_speed();
  // The pause is passed on again directly: state.paused may already be true, and then
  // apply_pause_state would see no difference and do nothing.
  if (!effective_pause_reasons(state).empty()) state.video.set_paused(true);
  return state_changed(state);
}

std::vector<Event> change_shared_wallpaper(SessionState& state, const WallpaperItem& item) {
  auto targets = connected_screens(*state.workspace);
  if (state.screen_share_saved)
    std::erase_if(targets, [&](const ScreenId& screen) {
      return state.screen_share_saved->overridden.contains(screen);
    });
  // With every connected screen overridden there is nothing to apply, but the item still counts as
  // applied, so the next sync finds it unchanged and returns early.
  if (targets.empty()) {
    state.screen_share_applied = item;
    return {state_changed(state)};
  }
  if (auto applied = apply_item(state, ApplyRequest{item, targets}); !applied) {
    state.screen_share_failed = item.path;
    return {apply_failed(item, applied.error())};
  }
  return {after_share_applied(state, item)};
}

std::vector<Event> begin_mode(SessionState& state, const WallpaperItem& item) {
  const auto screens = connected_screens(*state.workspace);
  // Without a screen the mode stays off and no failure is noted, so a later sync can try again.
  if (screens.empty()) return {};
  // Copied before apply_item runs, so the record holds the state from before the shared wallpaper.
  // It is stored only on success; a failure discards it and leaves the mode off.
  ScreenShareRestore saved{state.current, state.per_screen, {}};
  if (auto applied = apply_item(state, ApplyRequest{item, screens}); !applied) {
    state.screen_share_failed = item.path;
    const Event error = apply_failed(item, applied.error());
    state.log("kestarad: " + std::get<Event::Error>(error.variant).message);
    return {error};
  }
  state.screen_share_active = true;
  state.screen_share_saved = std::move(saved);
  state.log(fmt::format("kestarad: screen share mode activated ({})", item.path));
  return {after_share_applied(state, item)};
}

}  // namespace

std::vector<Event> screen_share_sync(SessionState& state) {
  // The end of a share, or the setting switched off, also forgets the failure and the dismissal,
  // so the next share starts afresh.
  if (!state.config.screen_share_enabled || !state.share_detector.active()) {
    state.screen_share_failed.reset();
    state.screen_share_dismissed = false;
    return end_screen_share_mode(state);
  }
  // Dismissed by the user: off until the share ends, with the failure remembered too.
  if (state.screen_share_dismissed || !state.config.screen_share_wallpaper)
    return end_screen_share_mode(state);
  const WallpaperItem item = *state.config.screen_share_wallpaper;
  const bool failed = state.screen_share_failed && *state.screen_share_failed == item.path;
  if (state.screen_share_active) {
    // Nothing to do when the wanted item is already up or its path has failed; after a failed
    // change the mode keeps running with the item applied before.
    if (failed || (state.screen_share_applied && same_item(*state.screen_share_applied, item)))
      return {};
    return change_shared_wallpaper(state, item);
  }
  if (failed) return {};
  return begin_mode(state, item);
}

std::vector<Event> end_screen_share_mode(SessionState& state) {
  if (!state.screen_share_active) return {};
  state.screen_share_active = false;
  state.screen_share_applied.reset();
  const auto saved = std::exchange(state.screen_share_saved, std::nullopt);
  if (!saved) return {state_changed(state)};

  struct Group {
    WallpaperItem item;
    std::vector<ScreenId> screens;
  };
  std::vector<Group> groups;
  std::vector<ScreenId> to_clear;
  for (const auto& screen : connected_screens(*state.workspace)) {
    if (saved->overridden.contains(screen)) continue;
    const auto own = saved->per_screen.find(screen);
    // A screen's own entry wins over the saved current item. With A→x saved and y current, A gets
    // x and B gets y; with no current item, B is cleared instead.
    const auto item = own != saved->per_screen.end() ? std::optional(own->second) : saved->current;
    if (!item) {
      to_clear.push_back(screen);
      continue;
    }
    // Screens that get the same item back are gathered into one apply request.
    const auto group = std::find_if(groups.begin(), groups.end(),
                                    [&](const Group& g) { return same_item(g.item, *item); });
    if (group != groups.end())
      group->screens.push_back(screen);
    else
      groups.push_back({*item, {screen}});
  }
  // The check matters because stop_all_wallpapers passes close_screens an empty list to close the
  // windows everywhere.
  if (!to_clear.empty()) {
    state.video.close_screens(to_clear);
    state.video.still_windows().stop_screens(to_clear);
    state.video.sync_standalone_overlays();
  }
  std::vector<Event> events;
  // A group that fails adds an error event and the remaining groups are still restored.
  for (const auto& group : groups)
    if (auto applied = apply_item(state, ApplyRequest{group.item, group.screens}); !applied)
      events.push_back(Event{Event::Error{
          fmt::format("screen share restore failed: {}", to_string(applied.error())), true}});

  // Undoes what after_share_applied set in the renderer, once the old wallpapers are back. The
  // pause is worked out anew, since reasons may have come or gone during the mode.
  state.video.set_speed(state.speed);
  state.video.audio_on = state.audio;
  state.video.route_audio();
  state.paused = !effective_pause_reasons(state).empty();
  state.video.set_paused(state.paused);
  state.log("kestarad: screen share mode ended (restored previous wallpapers)");
  events.push_back(state_changed(state));
  return events;
}

void record_behind_screen_share(SessionState& state, const WallpaperItem& item,
                                std::vector<ScreenId> screens) {
  state.current = item;
  if (auto& saved = state.screen_share_saved) {
    // The overridden screens leave the list itself, so the loop further down skips them too and
    // their per_screen entries stay as the user set them.
    std::erase_if(screens,
                  [&](const ScreenId& screen) { return saved->overridden.contains(screen); });
    saved->current = item;
    for (const auto& screen : screens) saved->per_screen.insert_or_assign(screen, item);
  }
  for (const auto& screen : screens) {
    state.per_screen.insert_or_assign(screen, item);
    if (const auto engine = state.engines.find(screen); engine != state.engines.end())
      engine->second.follow(item.path);
  }
  remember_in_history(state.history, item);
  // The sound choice is only stored; the renderer's audio_on is left alone, so the shared
  // wallpaper stays silent until the mode ends.
  state.audio = remembered_audio(state, item.path);
  save_wallpaper_state(state);
}

}  // namespace session
