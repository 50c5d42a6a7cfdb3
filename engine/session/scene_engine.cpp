/*
 * Turns raw scene signals into a proposed wallpaper change and remembers what was carried out. The
 * edge methods fill the scene slots and the raw signal set, tick debounces that set and filters
 * the slots into candidates, and transition resolves the candidates against the scenes and the
 * base. transition only proposes: the caller applies the action, then reports it through
 * note_source_applied or note_restored and set_active. The next proposal is worked out from those
 * reports.
 */
#include "engine/session/scene_engine.h"

#include <algorithm>
#include <utility>

namespace {

// The preinstalled scene that both meeting signals ask for.
constexpr std::string_view kMeetingScene = "meeting";

// The item a scene puts on the screens: its own, or the head of the rotation it names.
std::optional<WallpaperItem> source_item(const Scene& scene,
                                         const std::vector<RotationHead>& heads) {
  if (const WallpaperItem* item = scene.source.item()) return *item;
  if (const auto* playlist = std::get_if<SceneSource::Playlist>(&scene.source.variant)) {
    // The first match wins; the id "default" finds the default rotation, whose head rotation_heads
    // puts first.
    const auto head = std::find_if(heads.begin(), heads.end(),
                                   [&](const RotationHead& h) { return h.name == playlist->id; });
    if (head != heads.end()) return head->item;
  }
  return std::nullopt;  // Keep, or a rotation without items
}

// A rate out of range is dropped, not clamped: 2.0 is kept, 2.5 gives none, and a NaN fails both
// comparisons.
std::optional<double> scene_speed(const Scene& scene) {
  if (scene.speed && *scene.speed >= 0.25 && *scene.speed <= 2.0) return scene.speed;
  return std::nullopt;
}

}  // namespace

std::vector<RotationHead> rotation_heads(const RotationSpec& spec, bool dark) {
  std::vector<RotationHead> heads;
  const auto add = [&](std::string name, const RotationConfig& config) {
    const auto items = rotation::effective_items(config, dark);
    if (!items.empty()) heads.push_back({std::move(name), items.front()});
  };
  if (spec.default_) add("default", *spec.default_);
  for (const auto& [screen, config] : spec.per_screen) add(screen, config);
  return heads;
}

SceneEngine::SceneEngine(SceneStore store, SceneRules rules, bool dirty)
    : store_(std::move(store)), rules_(std::move(rules)), dirty_(dirty) {}

// Starts dirty, so the first take_dirty reports a change and a base loaded from the rules is
// evaluated without any signal edge.
SceneEngine::SceneEngine(SceneStore store, SceneRules rules)
    : SceneEngine(std::move(store), std::move(rules), true) {}

SceneEngine SceneEngine::empty() {
  SceneRules rules;
  rules.meeting_apps.clear();
  return SceneEngine(SceneStore{}, std::move(rules), false);
}

// The active id can outlive its scene, since remove_scene leaves active_ alone until the next
// set_active; callers must expect null.
const Scene* SceneEngine::active_scene() const { return active_ ? store_.find(*active_) : nullptr; }

bool SceneEngine::owns_wallpaper() const {
  const Scene* scene = active_scene();
  return scene != nullptr && !std::holds_alternative<SceneSource::Keep>(scene->source.variant);
}

std::vector<std::string> SceneEngine::watched_bundles() const {
  return rules_.watched_bundle_ids();
}

// Both signal sets count. A raised signal still needs ticks to get through its rise delay, and a
// lowered one needs them until the debouncer lets go.
bool SceneEngine::quiet() const {
  return !rules_.base && rules_.app_rules.empty() && rules_.time_rules.empty() && raw_.empty() &&
         debouncer_.effective().empty();
}

// With an empty slot, raising with "work" returns true, repeating it false, raising with "play"
// true, lowering true and lowering again false. The scene passed along with a lowering is ignored.
// The comparison has to precede the move into the slot.
bool SceneEngine::edge(SceneSignal signal, std::optional<std::string>& slot,
                       std::optional<std::string> scene, bool on) {
  const bool was_on = raw_.count(signal) != 0;
  bool changed = on != was_on;
  if (on) {
    changed = changed || scene != slot;
    slot = std::move(scene);
    raw_.insert(signal);
  } else {
    raw_.erase(signal);
  }
  return changed;
}

bool SceneEngine::app_edge(std::optional<std::string_view> bundle_id) {
  return edge(SceneSignal::AppOpen, app_scene_, rules_.app_scene(bundle_id), bundle_id.has_value());
}

bool SceneEngine::time_edge(std::optional<std::string> scene) {
  const bool on = scene.has_value();
  return edge(SceneSignal::TimeOfDay, time_scene_, std::move(scene), on);
}

bool SceneEngine::timer_edge(std::optional<std::string_view> scene) {
  return edge(SceneSignal::Timer, timer_scene_,
              scene ? std::optional<std::string>(*scene) : std::nullopt, scene.has_value());
}

// The two signals share a slot but have their own entries in raw_, so the camera going off does
// not lower a screen share that is still on.
bool SceneEngine::meeting_edge(SceneSignal signal, bool on) {
  return edge(signal, meeting_scene_, std::string(kMeetingScene), on);
}

std::optional<std::string> SceneEngine::evaluate_time_rules(
    std::int64_t unix_seconds, std::optional<std::int32_t> utc_offset_min) const {
  return rules_.time_of_day_scene(unix_seconds, utc_offset_min);
}

bool SceneEngine::tick(Clock::duration since_epoch) {
  // Only the set of signals is debounced, not the scene names. An app rule first takes effect
  // after the 3 s rise delay, but while AppOpen stays effective a switch to an app with another
  // scene reaches the candidates on the next tick.
  debouncer_.update(Clock::time_point(since_epoch), raw_);
  // The meeting slot fills two places, one for screen share and one for camera, so either signal
  // alone is enough to keep it.
  const SceneSignals asked{meeting_scene_, meeting_scene_, timer_scene_, app_scene_, time_scene_};
  SceneSignals fresh = asked.only(debouncer_.effective());
  const bool changed = fresh != candidates_;
  candidates_ = std::move(fresh);
  return changed;
}

bool SceneEngine::take_dirty() { return std::exchange(dirty_, false); }

// For example, over wallpaper A a scene with item X gives ApplySource X with previous A. A
// following scene with item Y gives ApplySource Y with no previous, and leaving it gives Restore
// A. A scene without an item of its own, reached from X, also gives Restore A.
std::optional<SceneTransition> SceneEngine::transition(const std::optional<WallpaperItem>& current,
                                                       const std::vector<RotationHead>& heads) {
  const auto resolved = scene::resolve(candidates_, store_.scenes, rules_.base);
  // Taken before the early returns, so a forced run is used up by one call whatever its result.
  const bool forced = std::exchange(force_, false);
  if (!resolved && !active_ && !forced) {
    via_ = SceneVia::None;
    return std::nullopt;
  }
  if (resolved && active_ == resolved->scene->id && !forced) {
    via_ = resolved->via;
    return std::nullopt;
  }

  // Reached when the scene differs from the active one, when an active scene ends with no
  // successor, or when a run is forced.
  SceneTransition t;
  std::optional<WallpaperItem> item;
  if (resolved) {
    t.scene = *resolved->scene;
    t.via = resolved->via;
    t.speed = scene_speed(*resolved->scene);
    item = source_item(*resolved->scene, heads);
  }
  if (item) {
    // While a scene item is on the screens the wallpaper from before the first one stays the one
    // to restore.
    if (!applied_source_) t.previous = current;
    t.action.variant = SceneAction::ApplySource{std::move(*item)};
  } else if (!applied_source_) {
    t.action.variant = SceneAction::Nothing{};
  } else if (restore_target_) {
    // A scene item is on the screens but nothing takes its place. Without a saved wallpaper,
    // Forget leaves the picture and ends the bookkeeping.
    t.action.variant = SceneAction::Restore{*restore_target_};
  } else {
    t.action.variant = SceneAction::Forget{};
  }
  return t;
}

void SceneEngine::note_source_applied(WallpaperItem applied,
                                      std::optional<WallpaperItem> previous) {
  // Tested before applied_source_ is set, as a later scene item arrives without a previous and
  // would otherwise wipe the saved wallpaper.
  if (!applied_source_) restore_target_ = std::move(previous);
  applied_source_ = std::move(applied);
}

// Both are cleared together, so the next scene item counts as the first again and saves a new
// restore target.
void SceneEngine::note_restored() {
  applied_source_.reset();
  restore_target_.reset();
}

void SceneEngine::set_active(std::optional<std::string> scene, SceneVia via) {
  active_ = std::move(scene);
  via_ = via;
}

bool SceneEngine::upsert_scene(Scene scene) {
  // Read before the scene is moved into the store.
  const bool was_active = active_ == scene.id;
  const auto same = std::find_if(store_.scenes.begin(), store_.scenes.end(),
                                 [&](const Scene& s) { return s.id == scene.id; });
  if (same != store_.scenes.end())
    *same = std::move(scene);
  else
    store_.scenes.push_back(std::move(scene));
  dirty_ = true;
  // Joined with the old value, so saving another scene does not cancel a forced run still waiting
  // for the active one.
  force_ = force_ || was_active;
  return was_active;
}

Result<bool> SceneEngine::remove_scene(std::string_view id) {
  switch (store_.remove(id).outcome) {
    case SceneRemoval::Outcome::Unknown:
      return Err(scene::unknown_scene_error(id));
    case SceneRemoval::Outcome::Refused:
      return Err(scene::preinstalled_error(id));
    case SceneRemoval::Outcome::Removed:
      break;
  }
  dirty_ = true;
  // An empty base differs from any id, so this also returns false when no base is chosen.
  if (rules_.base != id) return false;
  rules_.base.reset();
  return true;
}

// The id is checked before anything changes, so a refused choice leaves the rules as they were.
// Choosing the same base again does not mark the engine dirty.
Result<void> SceneEngine::choose_base(std::optional<std::string> scene) {
  if (scene && store_.find(*scene) == nullptr) return Err(scene::unknown_scene_error(*scene));
  if (rules_.base != scene) {
    rules_.base = std::move(scene);
    dirty_ = true;
  }
  return {};
}

json::Value SceneEngine::to_value() const {
  json::Value signals = json::Value::array();
  for (const SceneSignal signal : debouncer_.effective())
    signals.push_back(std::string(to_string(signal)));
  return json::Value{
      {"active", active_ ? json::Value(*active_) : json::Value()},
      {"base", rules_.base ? json::Value(*rules_.base) : json::Value()},
      {"signals", std::move(signals)},
      {"via", std::string(to_string(via_))},
  };
}
