/*
 * Changes wallpapers by stepping through per-screen rotations, or through the recent items when no
 * screen has an engine. Each change goes through apply_and_record, which records an item only
 * after it was applied. Next, previous and restart then also mark their screens through
 * forget_screen_share_restore, while retheme_screens does not. Engines are built from the
 * connected screens, rotation settings and appearance of that moment, so a change to these reaches
 * them only through a rebuild.
 */
#include "engine/session/rotation.h"

#include <fmt/format.h>

#include <algorithm>

#include "common/fs/paths.h"
#include "engine/session/apply.h"
#include "engine/session/recording.h"

namespace session {
namespace {

std::vector<std::string> item_paths(const std::vector<WallpaperItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.path);
  return out;
}

std::optional<WallpaperItem> apply_and_record(SessionState& state, const WallpaperItem& item,
                                              const std::vector<ScreenId>& screens) {
  if (!apply_item(state, ApplyRequest{item, screens})) return std::nullopt;
  // Set before commit_applied, which saves `current` to disk.
  state.current = item;
  commit_applied(state, item, screens);
  return item;
}

// Walks the screens with an engine in byte order; `step` gives each engine's item. Applies each
// to its screen; the last success is the answer.
template <class Step>
std::optional<WallpaperItem> step_each_screen(SessionState& state, Step step) {
  // The ids are copied and each engine is looked up again, so no iterator into `engines` is held
  // while an apply works on the state.
  std::vector<ScreenId> screens;
  for (const auto& [screen, engine] : state.engines) screens.push_back(screen);
  std::optional<WallpaperItem> last;
  for (const auto& screen : screens) {
    const auto engine = state.engines.find(screen);
    if (engine == state.engines.end()) continue;
    const auto item = step(engine->second);
    if (!item) continue;
    // A failed apply leaves `last` alone and the walk goes on, so one failing screen does not stop
    // the others.
    if (auto applied = apply_to_screen(state, *item, screen)) {
      forget_screen_share_restore(state, {screen});
      last = std::move(applied);
    }
  }
  return last;
}

// Without engines: the first item of the history, from the oldest or the newest end, that is not
// the current one, applied to every screen.
template <class It>
std::optional<WallpaperItem> walk_history(SessionState& state, It begin, It end) {
  if (!state.current) return std::nullopt;
  // With history A, B, C and C current, next finds A from the oldest end and previous finds B from
  // the newest. Applying moves the item to the back, so repeated next cycles through all of them
  // (B, C, A gives B), while repeated previous swaps between the last two (A, C, B gives C).
  const auto found = std::find_if(begin, end, [&](const WallpaperItem& h) {
    return !paths::same_path(h.path, state.current->path);
  });
  if (found == end) return std::nullopt;
  // A copy, because recording the apply reorders the history and invalidates `found`.
  const WallpaperItem item = *found;
  auto applied = apply_to_all_screens(state, item);
  if (applied) forget_screen_share_restore(state, {});
  return applied;
}

}  // namespace

void build_rotation_engines(SessionState& state) {
  std::map<ScreenId, RotationEngine> engines;
  for (const auto& screen : connected_screens(*state.workspace)) {
    const RotationConfig* config = rotation::config_for_screen(state.rotation, screen);
    if (!config) continue;
    RotationEngine engine(item_paths(rotation::effective_items(*config, state.dark)),
                          RotationInterval::from_ms(config->interval_ms));
    engine.set_shuffle(state.shuffle);
    engines.insert_or_assign(screen, std::move(engine));
  }
  // Replacing the whole table also drops engines of screens that are gone or no longer have a
  // rotation.
  state.engines = std::move(engines);
}

std::optional<WallpaperItem> apply_to_screen(SessionState& state, const WallpaperItem& item,
                                             const ScreenId& screen) {
  return apply_and_record(state, item, {screen});
}

std::optional<WallpaperItem> apply_to_all_screens(SessionState& state, const WallpaperItem& item) {
  return apply_and_record(state, item, connected_screens(*state.workspace));
}

std::optional<WallpaperItem> next(SessionState& state) {
  // One engine on any screen is enough to step rotations; screens without an engine then keep
  // their wallpaper.
  if (!state.engines.empty())
    return step_each_screen(state, [](RotationEngine& engine) { return engine.advance(); });
  return walk_history(state, state.history.begin(), state.history.end());
}

std::optional<WallpaperItem> previous(SessionState& state) {
  if (!state.engines.empty())
    return step_each_screen(state, [](RotationEngine& engine) { return engine.step_back(); });
  return walk_history(state, state.history.rbegin(), state.history.rend());
}

bool restart(SessionState& state) {
  if (!state.current) return false;
  // A copy, since apply_and_record takes the item by reference and assigns `state.current`.
  const WallpaperItem item = *state.current;
  if (!apply_to_all_screens(state, item)) return false;
  forget_screen_share_restore(state, {});
  return true;
}

bool toggle_favorite(SessionState& state, const std::string& path) {
  // The toggle holds in memory even when saving it fails.
  const bool now = state.favorites.toggle(path);
  if (state.data_dir) {
    if (auto saved = state.favorites.save(*state.data_dir); !saved)
      state.log(fmt::format("kestarad: saving favorites to {} failed: {}", *state.data_dir,
                            saved.error().message()));
  }
  return now;
}

void set_shuffle(SessionState& state, bool on) {
  state.shuffle = on;
  for (auto& [screen, engine] : state.engines) engine.set_shuffle(on);
}

void set_rotation(SessionState& state, RotationSpec spec) {
  state.rotation = std::move(spec);
  build_rotation_engines(state);
  if (state.data_dir) {
    if (auto saved = rotation::save_rotation(state.rotation, *state.data_dir); !saved)
      state.log(fmt::format("kestarad: saving rotation spec to {} failed: {}", *state.data_dir,
                            saved.error().message()));
  }
}

// `state.dark` must already hold the new appearance. The two lists are matched by position: with
// light items L1, L2 and dark items D1, D2, a screen showing L2 after a switch to dark is found at
// index 1 of the other list and gets D2.
std::vector<Event> retheme_screens(SessionState& state, const std::vector<ScreenId>& screens) {
  std::vector<Event> events;
  const auto index_of = [](const std::vector<WallpaperItem>& items, const std::string& path) {
    return std::find_if(items.begin(), items.end(),
                        [&](const WallpaperItem& i) { return paths::same_path(i.path, path); }) -
           items.begin();
  };
  for (const auto& screen : screens) {
    const RotationConfig* config = rotation::config_for_screen(state.rotation, screen);
    const auto shown = state.per_screen.find(screen);
    if (!config || shown == state.per_screen.end()) continue;
    const auto present = rotation::effective_items(*config, state.dark);
    const auto path = shown->second.path;
    // index_of gives the list's size for a path it lacks. An item that is in the present list too
    // stays as it is.
    if (index_of(present, path) < static_cast<std::ptrdiff_t>(present.size())) continue;
    const auto other = rotation::effective_items(*config, !state.dark);
    const auto j = static_cast<std::size_t>(index_of(other, path));
    // Skips an item that belongs to neither list, and one whose position does not exist in a
    // shorter present list.
    if (j >= other.size() || j >= present.size()) continue;
    if (auto applied = apply_to_screen(state, present[j], screen))
      events.push_back(Event{Event::WallpaperApplied{std::move(*applied)}});
  }
  return events;
}

bool forget_screen_share_restore(SessionState& state, const std::vector<ScreenId>& screens) {
  if (!state.screen_share_active || !state.screen_share_saved) return false;
  const auto marked = screens.empty() ? connected_screens(*state.workspace) : screens;
  auto& overridden = state.screen_share_saved->overridden;
  // Marks add up over calls: with screens A and B, a change on A alone keeps the mode, and a later
  // change on B ends it.
  overridden.insert(marked.begin(), marked.end());
  const auto connected = connected_screens(*state.workspace);
  // Without this check, all_of over no connected screens would be true and end the mode.
  if (connected.empty() || overridden.empty()) return false;
  const bool all = std::all_of(connected.begin(), connected.end(),
                               [&](const ScreenId& id) { return overridden.contains(id); });
  if (!all) return false;
  state.screen_share_active = false;
  state.screen_share_applied.reset();
  // Dropping the saved state is what ends the mode without a restore. `overridden` refers into it
  // and must not be used after this.
  state.screen_share_saved.reset();
  state.screen_share_dismissed = true;
  return true;
}

}  // namespace session
