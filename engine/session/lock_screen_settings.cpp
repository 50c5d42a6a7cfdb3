/*
 * Compares the old and new specs before the old one is overwritten, stores and saves the new one,
 * then updates the platform for the screens that differ. Saving does not depend on a difference,
 * only on having a data directory.
 */
#include "engine/session/lock_screen_settings.h"

#include <fmt/format.h>

#include <set>

namespace session {
namespace {

const WallpaperItem* find(const std::map<ScreenId, WallpaperItem>& items, const ScreenId& id) {
  const auto it = items.find(id);
  return it == items.end() ? nullptr : &it->second;
}

// Both without an item, or both with the same one.
bool same_entry(const WallpaperItem* a, const WallpaperItem* b) {
  if (!a || !b) return a == b;
  return same_item(*a, *b);
}

}  // namespace

std::vector<ScreenId> changed_lock_screens(const LockScreenSpec& before,
                                           const LockScreenSpec& after) {
  // The set merges ids found in both specs and keeps them sorted. From {A: x, B: y} to {B: y, C:
  // z} the result is A and C.
  std::set<ScreenId> keys;
  for (const auto& [id, item] : before.per_screen) keys.insert(id);
  for (const auto& [id, item] : after.per_screen) keys.insert(id);
  std::vector<ScreenId> changed;
  for (const auto& id : keys)
    if (!same_entry(find(before.per_screen, id), find(after.per_screen, id))) changed.push_back(id);
  return changed;
}

std::vector<Event> set_lock_screen(SessionState& state, LockScreenSpec spec) {
  const auto changed = changed_lock_screens(state.lock_screen, spec);
  state.lock_screen = std::move(spec);
  if (state.data_dir) {
    // A failed save is only logged; the new spec stays in force in memory.
    if (auto saved = lock_screen::save_lock_screen(state.lock_screen, *state.data_dir); !saved)
      state.log(fmt::format("kestarad: saving lock-screen spec to {} failed: {}", *state.data_dir,
                            saved.error().message()));
  }
  if (changed.empty()) return {};
  for (const auto& screen : changed) {
    const WallpaperItem* wallpaper = find(state.per_screen, screen);
    // A skipped screen still counts as changed, so the event below is sent.
    if (!wallpaper || wallpaper->kind == MediaKind::Image) continue;
    const WallpaperItem* own = find(state.lock_screen.per_screen, screen);
    // A screen whose own item was removed goes back to its wallpaper.
    state.platform->show_lock_screen(own ? *own : *wallpaper, {screen});
  }
  return {Event{Event::StateChanged{PlaybackStatus::from_reasons(state.pause_reasons)}}};
}

}  // namespace session
