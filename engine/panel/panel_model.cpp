/*
 * Copies the engine's session state into the panel's own model, passes that model between writer
 * and reader through one mutex-guarded cell, and decides whether content already shown still
 * matches. The engine side replaces the cell's model whole, and a reader takes a full copy, so
 * neither works on the other's data. The currency test compares the stored model, login state and
 * rounded height with the present ones.
 */
#include "engine/panel/panel_model.h"

#include <algorithm>
#include <cmath>

namespace panel {

PanelModel model_from_state(const session::PanelState& state) {
  PanelModel m;
  m.timer = state.timer;
  // Without reasons the list stays empty, but paused below follows the optional itself: a present
  // but empty set still means paused.
  if (state.pause_reasons)  // a std::set iterates in ascending value
    m.pause_reasons.assign(state.pause_reasons->begin(), state.pause_reasons->end());
  m.recents = state.recent;
  m.scenes = state.scenes;
  for (const auto& effect : state.scene_effects)
    m.scene_effects.push_back({effect.speed, effect.changes_wallpaper, effect.overlay_class});
  m.titles = state.titles;
  m.current = state.current;
  m.active_scene = state.active_scene;
  m.scene_choice = state.base_scene;
  m.ui_language = state.language;
  m.favorites.insert(state.favorites.begin(), state.favorites.end());
  m.speed = state.speed;
  m.paused = state.pause_reasons.has_value();
  m.shuffle = state.shuffle;
  m.playlists_active = state.has_rotation;
  m.pause_on_busy = state.config.pause_on_busy;
  m.audio = state.audio;
  return m;
}

void ModelCell::replace(PanelModel model) {
  // The parameter is already the cell's own copy, so only a move happens under the lock.
  std::lock_guard lock(mutex_);
  model_ = std::move(model);
}

PanelModel ModelCell::snapshot() const {
  std::lock_guard lock(mutex_);
  // The returned copy is built before the lock is released, so a concurrent replace cannot change
  // it halfway.
  return model_.value_or(PanelModel{});
}

ModelCell& published_model() {
  // Constructed on the first call, which C++ makes thread-safe.
  static ModelCell cell;
  return cell;
}

std::int64_t height_key(double max_height) {
  // NaN must be caught first, since converting it to an integer is undefined. Otherwise 779.5 and
  // 780.4 both give 780, so a shift below a pixel need not make content stale.
  if (std::isnan(max_height)) return 0;
  return static_cast<std::int64_t>(std::round(max_height));
}

namespace {

bool same_items(const std::vector<WallpaperItem>& a, const std::vector<WallpaperItem>& b) {
  // The four-iterator form also compares lengths; the same items in another order count as
  // different.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), same_item);
}

bool same_timer(const std::optional<TimerSnapshot>& a, const std::optional<TimerSnapshot>& b) {
  // Two absent timers are equal, one absent is not; past this line both can be dereferenced.
  if (!a || !b) return !a && !b;
  return a->mode == b->mode && a->config == b->config && a->phase == b->phase &&
         a->focus_completed == b->focus_completed && a->paused == b->paused &&
         a->ends_at_unix == b->ends_at_unix && a->remaining_secs == b->remaining_secs;
}

bool same_effect(const SceneEffectView& a, const SceneEffectView& b) {
  // A NaN speed is never equal, as the optional's == would have it.
  return a.overlay_style == b.overlay_style && a.has_wallpaper == b.has_wallpaper &&
         a.speed.has_value() == b.speed.has_value() && (!a.speed || *a.speed == *b.speed);
}

// Covers every field of PanelModel. A field added there must be compared here too, or its changes
// would leave old content counted as current.
bool same_model(const PanelModel& a, const PanelModel& b) {
  if (a.paused != b.paused || a.shuffle != b.shuffle || a.playlists_active != b.playlists_active ||
      a.pause_on_busy != b.pause_on_busy || a.audio != b.audio ||
      a.hardware_decoding != b.hardware_decoding || !(a.speed == b.speed))
    return false;
  if (a.pause_reasons != b.pause_reasons) return false;
  // Equal presence is settled first, so the next line may dereference both sides.
  if (a.current.has_value() != b.current.has_value()) return false;
  if (a.current && !same_item(*a.current, *b.current)) return false;
  if (!same_items(a.recents, b.recents)) return false;
  if (a.favorites != b.favorites) return false;
  if (!same_timer(a.timer, b.timer)) return false;
  if (a.active_scene != b.active_scene || a.scene_choice != b.scene_choice ||
      a.ui_language != b.ui_language)
    return false;
  if (a.scenes != b.scenes || a.titles != b.titles) return false;
  return std::equal(a.scene_effects.begin(), a.scene_effects.end(), b.scene_effects.begin(),
                    b.scene_effects.end(), same_effect);
}

}  // namespace

bool content_current(const std::optional<ShownContent>& shown, const PanelModel& model, bool login,
                     double max_height) {
  // Nothing shown yet counts as not current. The cheap checks come before the full model
  // comparison.
  return shown && shown->login == login && shown->height_key == height_key(max_height) &&
         same_model(shown->model, model);
}

double max_panel_height(std::optional<double> visible_height) {
  if (!visible_height) return 780;
  // 900 gives 880, while 370 would give 350 and is raised to 360.
  return std::max(*visible_height - 20, 360.0);
}

}  // namespace panel
