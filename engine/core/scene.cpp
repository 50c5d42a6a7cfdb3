/*
 * Converts scenes between their records and JSON, keeps the list of scenes, and brings that list
 * up to date at engine start. The read functions check the shape of the JSON, while the ranges for
 * speed and dim are checked by Scene::validate, which neither loading nor saving calls. The
 * writing functions mirror the readers, so a member added to one side needs its counterpart on the
 * other. At start the store is loaded, seeded, cleaned and repaired, in that order, on a single
 * SceneStore. Scenes are looked up by id from the front of the list, so the first of two equal ids
 * wins.
 */
#include "engine/core/scene.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "common/fs/paths.h"
#include "common/json/record.h"
#include "common/text/unicode.h"
#include "common/text/utf8.h"

namespace {

// Variant names in declaration order: the enum's value, or the std::variant's index, is the
// position in its table. The unknown-variant message lists them in this order.
constexpr std::array<std::string_view, 4> kSourceNames{"Keep", "Wallpaper", "Playlist", "Still"};
constexpr std::array<std::string_view, 3> kOverlayNames{"Ring", "BigTimer", "Clock"};
// RingEdge has the same order, Top as 0 to Right as 3. A new edge goes to the same position in
// both, or reading and writing would pair the wrong names.
constexpr std::array<std::string_view, 4> kRingEdgeNames{"Top", "Bottom", "Left", "Right"};
constexpr std::array<std::string_view, 3> kBigTimerStyleNames{"Digits", "WithPhase", "Studio"};
constexpr std::array<std::string_view, 2> kClockStyleNames{"Analog", "Digital"};

// The bundled example stills that older releases put into the preinstalled scenes; a preinstalled
// scene still showing one of these is a leftover starter, not a user choice.
constexpr std::array<std::string_view, 5> kStarterStills{
    "calm-1.png", "nature-1.png", "motivation-1.png", "night-1.png", "space-2.png"};

// {"<name>": data}: the form of an enumeration variant that carries data.
json::Ordered tagged(std::string_view name, json::Ordered data) {
  json::Ordered out = json::Ordered::object();
  out[std::string(name)] = std::move(data);
  return out;
}

RingEdge read_ring_edge(const json::Value& v) {
  return json::unit_enum<RingEdge>(v, kRingEdgeNames);
}
BigTimerStyle read_big_timer_style(const json::Value& v) {
  return json::unit_enum<BigTimerStyle>(v, kBigTimerStyleNames);
}
ClockStyle read_clock_style(const json::Value& v) {
  return json::unit_enum<ClockStyle>(v, kClockStyleNames);
}

// Keep is what remains after the three names that carry data. A name added to kSourceNames
// therefore needs its own branch, or it would reach the Keep case.
SceneSource read_source(const json::Value& v) {
  const json::Variant var = json::variant(v, kSourceNames);
  if (var.name == "Wallpaper") return {SceneSource::Wallpaper{read_wallpaper_item(var.newtype())}};
  if (var.name == "Playlist") return {SceneSource::Playlist{json::string(var.newtype())}};
  if (var.name == "Still") return {SceneSource::Still{read_wallpaper_item(var.newtype())}};
  var.unit();
  return {SceneSource::Keep{}};
}

// Playlist is handled first because item() returns nullptr for it as well as for Keep. What is
// left after both tests is Keep, which has no data and becomes a bare string: a playlist "p1"
// gives {"Playlist": "p1"}, Keep gives "Keep".
json::Ordered source_to_json(const SceneSource& s) {
  const std::string_view name = kSourceNames.at(s.variant.index());
  if (const auto* p = std::get_if<SceneSource::Playlist>(&s.variant)) return tagged(name, p->id);
  if (const WallpaperItem* item = s.item()) return tagged(name, item->to_json());
  return std::string(name);
}

// Each overlay kind carries an object, even with a single member, so the data is fetched once
// before the names are told apart. Clock is the case left over after the other two.
Overlay read_overlay(const json::Value& v) {
  const json::Variant var = json::variant(v, kOverlayNames);
  const json::Value& data = var.struct_data();
  if (var.name == "Ring") {
    json::Fields f(data, "struct variant Overlay::Ring", {"edge"});
    return {Overlay::Ring{f.required("edge", read_ring_edge)}};
  }
  if (var.name == "BigTimer") {
    json::Fields f(data, "struct variant Overlay::BigTimer", {"style", "dim"});
    return {
        Overlay::BigTimer{f.required("style", read_big_timer_style), f.required("dim", json::f64)}};
  }
  json::Fields f(data, "struct variant Overlay::Clock", {"style"});
  return {Overlay::Clock{f.required("style", read_clock_style)}};
}

// The branch fills the inner object and the variant's index picks the name around it. A BigTimer
// with WithPhase and dim 0.25 becomes {"BigTimer": {"style": "WithPhase", "dim": 0.25}}.
json::Ordered overlay_to_json(const Overlay& o) {
  json::Ordered data = json::Ordered::object();
  if (const auto* ring = std::get_if<Overlay::Ring>(&o.variant)) {
    data["edge"] = std::string(to_string(ring->edge));
  } else if (const auto* timer = std::get_if<Overlay::BigTimer>(&o.variant)) {
    data["style"] = std::string(to_string(timer->style));
    data["dim"] = timer->dim;  // a double, so it is written as a float
  } else if (const auto* clock = std::get_if<Overlay::Clock>(&o.variant)) {
    data["style"] = std::string(to_string(clock->style));
  }
  return tagged(kOverlayNames.at(o.variant.index()), std::move(data));
}

// Both flags are required once a pause object is present. Leaving out the whole object is allowed,
// and read_scene then uses false for both.
PauseOverrides read_pause(const json::Value& v) {
  json::Fields f(v, "struct PauseOverrides", {"ignore_idle", "ignore_busy"});
  return {f.required("ignore_idle", json::boolean), f.required("ignore_busy", json::boolean)};
}

std::vector<Scene> read_scene_list(const json::Value& v) { return json::vec(v, read_scene); }

// Both members have defaults, so an empty object reads as version 1 without scenes. Repeated ids
// are not looked for here.
SceneStore read_scene_store(const json::Value& v) {
  json::Fields f(v, "struct SceneStore", {"version", "scenes"});
  return {f.optional("version", json::integer<std::uint32_t>, std::uint32_t{1}),
          f.optional("scenes", read_scene_list, std::vector<Scene>{})};
}

// The values are positional and must follow the field order of Scene; the last two are audio and
// protected_. The name is derived from the id, so "focus" gets the name "scenes.focus".
Scene preinstalled(std::string_view id, std::optional<double> speed, std::optional<Overlay> overlay,
                   PauseOverrides pause) {
  return Scene{std::string(id),
               fmt::format("scenes.{}", id),
               SceneSource{SceneSource::Keep{}},
               speed,
               std::move(overlay),
               pause,
               std::nullopt,
               true};
}

// Whether a Still path names one of the bundled example pictures, whatever separator it uses.
bool is_starter_still(std::string_view path) {
  // Backslashes become slashes first, so a path ending in \examples\night-1.png matches too. The
  // slash before "examples" is part of the match: a folder called "myexamples" does not count.
  std::string text = text::decode_lossy(path);
  std::replace(text.begin(), text.end(), '\\', '/');
  return std::any_of(kStarterStills.begin(), kStarterStills.end(), [&](std::string_view name) {
    return std::string_view(text).ends_with(fmt::format("/examples/{}", name));
  });
}

}  // namespace

// --- records -----------------------------------------------------------------------------------

const WallpaperItem* SceneSource::item() const {
  // The pointer leads into this object's variant, so it must not be used after the source has been
  // assigned anew.
  if (const auto* w = std::get_if<Wallpaper>(&variant)) return &w->item;
  if (const auto* s = std::get_if<Still>(&variant)) return &s->item;
  return nullptr;
}

// std::as_const selects the const overload; without it this function would call itself without
// end. Casting const away is allowed because the object is not const in this overload.
WallpaperItem* SceneSource::item() {
  return const_cast<WallpaperItem*>(std::as_const(*this).item());
}

std::string_view to_string(RingEdge e) { return json::word(kRingEdgeNames, e); }
std::string_view to_string(BigTimerStyle s) { return json::word(kBigTimerStyleNames, s); }
std::string_view to_string(ClockStyle s) { return json::word(kClockStyleNames, s); }

Result<void> Scene::validate() const {
  // Trimming serves the test only. An id of spaces fails, but " focus" passes with its space kept,
  // and find then treats it as different from "focus".
  if (unicode::trim_ws(id).empty()) return Err("scene id must not be empty");
  if (unicode::trim_ws(name).empty()) return Err("scene name must not be empty");
  // Written so that NaN, which compares neither way, fails too.
  if (speed && !(*speed >= 0.25 && *speed <= 2.0))
    return Err("scene speed must be between 0.25 and 2");
  // The dim test has the same form as the one for speed, so NaN fails here too. Both ends are
  // allowed: 0.6 passes and 0.61 does not. Ring and Clock have no range to check.
  if (overlay) {
    if (const auto* timer = std::get_if<Overlay::BigTimer>(&overlay->variant);
        timer && !(timer->dim >= 0.0 && timer->dim <= 0.6))
      return Err("overlay dim must be between 0.0 and 0.6");
  }
  return {};
}

json::Ordered Scene::to_json() const {
  json::Ordered out = json::Ordered::object();
  out["id"] = id;
  out["name"] = name;
  out["source"] = source_to_json(source);
  if (speed) out["speed"] = *speed;  // a double, so it is written as a float
  if (overlay) out["overlay"] = overlay_to_json(*overlay);
  // Written even when both flags are false, and with both members, because read_pause requires the
  // two of them.
  json::Ordered p = json::Ordered::object();
  p["ignore_idle"] = pause.ignore_idle;
  p["ignore_busy"] = pause.ignore_busy;
  out["pause"] = std::move(p);
  if (audio) out["audio"] = *audio;
  out["protected"] = protected_;
  return out;
}

json::Value Scene::to_value() const { return json::sorted(to_json()); }

// Only id, name and source must be present. Speed, overlay and audio stay empty when absent, and
// pause and protected fall back to false flags. The braced list is evaluated from left to right
// and fills Scene by position, so its order must follow the fields. A speed of 5 is read without
// complaint; only validate rejects it.
Scene read_scene(const json::Value& v) {
  json::Fields f(v, "struct Scene",
                 {"id", "name", "source", "speed", "overlay", "pause", "audio", "protected"});
  return Scene{
      f.required("id", json::string),      f.required("name", json::string),
      f.required("source", read_source),   f.nullable("speed", json::f64),
      f.nullable("overlay", read_overlay), f.optional("pause", read_pause, PauseOverrides{}),
      f.nullable("audio", json::string),   f.optional("protected", json::boolean, false),
  };
}

// Gives callers a Result in place of the exception that read_scene throws. The scene is not
// validated, so a caller that needs the ranges kept calls validate as well.
Result<Scene> Scene::from_value(const json::Value& v) { return json::decode(v, read_scene); }

// --- the store ---------------------------------------------------------------------------------

store::Loaded<SceneStore> SceneStore::load(const std::string& dir) {
  return store::load_record(dir, scene::kStoreFile, SceneStore{}, read_scene_store);
}

Result<void, std::error_code> SceneStore::save(const std::string& dir) const {
  return store::save(dir, scene::kStoreFile, to_json());
}

json::Ordered SceneStore::to_json() const {
  json::Ordered list = json::Ordered::array();
  for (const Scene& s : scenes) list.push_back(s.to_json());
  json::Ordered out = json::Ordered::object();
  out["version"] = version;
  out["scenes"] = std::move(list);
  return out;
}

// The pointer leads into the scenes vector. Adding or removing a scene can invalidate it, so it
// should not be held across seed_preinstalled or remove.
const Scene* SceneStore::find(std::string_view id) const {
  const auto it =
      std::find_if(scenes.begin(), scenes.end(), [&](const Scene& s) { return s.id == id; });
  return it == scenes.end() ? nullptr : &*it;
}

// Only the first match is considered: if it is protected the removal is refused, even when a later
// scene with the same id is not. The store is not saved here.
SceneRemoval SceneStore::remove(std::string_view id) {
  const auto it =
      std::find_if(scenes.begin(), scenes.end(), [&](const Scene& s) { return s.id == id; });
  if (it == scenes.end()) return {SceneRemoval::Outcome::Unknown, std::nullopt};
  if (it->protected_) return {SceneRemoval::Outcome::Refused, std::nullopt};
  // The scene is moved out before erase, which would otherwise overwrite or destroy it. From here
  // on id is not read again, so it may be a view of the removed scene's own id.
  Scene removed = std::move(*it);
  scenes.erase(it);
  return {SceneRemoval::Outcome::Removed, std::move(removed)};
}

// A stored scene is never overwritten, so changes to a preinstalled one survive. An empty store
// gains five scenes, and a second call right after returns 0.
std::size_t SceneStore::seed_preinstalled() {
  std::size_t added = 0;
  for (Scene& s : scene::preinstalled_scenes()) {
    if (find(s.id) != nullptr) continue;
    scenes.push_back(std::move(s));
    ++added;
  }
  return added;
}

std::size_t SceneStore::clean_starter_examples() {
  const std::vector<Scene> preinstalled = scene::preinstalled_scenes();
  const auto is_preinstalled_id = [&](const std::string& id) {
    return std::any_of(preinstalled.begin(), preinstalled.end(),
                       [&](const Scene& p) { return p.id == id; });
  };
  std::size_t cleaned = 0;
  for (Scene& s : scenes) {
    // All conditions must hold: the scene is protected, shows a Still, and has the id of a
    // preinstalled scene. A user's own scene with the same picture is left alone.
    const auto* still = std::get_if<SceneSource::Still>(&s.source.variant);
    if (!s.protected_ || still == nullptr || !is_preinstalled_id(s.id)) continue;
    if (!is_starter_still(still->item.path)) continue;
    // Only the source is reset; speed, overlay and the rest stay. The assignment ends the life of
    // the item that still points to, so still must not be read after it.
    s.source = SceneSource{SceneSource::Keep{}};
    ++cleaned;
  }
  return cleaned;
}

bool SceneStore::migrate_rebrand_paths_in(std::string_view base_dir,
                                          std::span<const std::string_view> bundle_names) {
  bool changed = false;
  for (Scene& s : scenes) {
    WallpaperItem* item = s.source.item();
    if (item == nullptr) continue;
    std::string repaired = migrate_bundle_path(item->path, base_dir, bundle_names);
    // When both count as the same path, the stored text is kept and no change is reported, which
    // spares start_up a needless save.
    if (paths::same_path(repaired, item->path)) continue;
    item->path = std::move(repaired);
    changed = true;
  }
  return changed;
}

// --- the engine's use --------------------------------------------------------------------------

namespace scene {

// The ids are the link to stored scenes. If one is renamed here, seeding adds the new id next to
// the old stored scene, which remains protected and so cannot be removed through remove.
std::vector<Scene> preinstalled_scenes() {
  const Overlay ring_top{Overlay::Ring{RingEdge::Top}};
  return {
      preinstalled("focus", std::nullopt, ring_top, {}),
      preinstalled("break", 1.0, ring_top, {}),
      preinstalled("study", std::nullopt,
                   Overlay{Overlay::BigTimer{BigTimerStyle::WithPhase, 0.25}},
                   {.ignore_idle = true, .ignore_busy = false}),
      preinstalled("meeting", std::nullopt, std::nullopt, {}),
      preinstalled("night", std::nullopt, std::nullopt, {}),
  };
}

std::string unknown_scene_error(std::string_view id) {
  return fmt::format("unknown scene: {}", id);
}

std::string preinstalled_error(std::string_view id) {
  return fmt::format("scene {} is preinstalled", id);
}

SceneStore start_up(const std::string& data_dir, const store::LineSink& log, std::string_view apps_dir,
                    std::span<const std::string_view> bundle_names) {
  auto loaded = SceneStore::load(data_dir);
  SceneStore& store = loaded.record;
  // A report does not stop the start: the store then holds the defaults, and seeding fills it with
  // the preinstalled scenes.
  if (loaded.report)
    log(store::report_line("kestarad: scenes were corrupt, starting clean (backup: ",
                           *loaded.report));
  // The returned count is left out of the test for saving. Scenes that were only seeded live in
  // memory until some later save, and are seeded again at the next start if none happens.
  store.seed_preinstalled();
  const std::size_t cleaned = store.clean_starter_examples();
  const bool rebranded = store.migrate_rebrand_paths_in(apps_dir, bundle_names);
  if (cleaned > 0 || rebranded) {
    log(fmt::format("kestarad: migrated scenes (cleaned_starters={}, rebranded={})", cleaned,
                    rebranded));
    // After a failed save the migrated store is still returned and used. The file keeps its old
    // content, so the next start goes through the same migration again.
    if (auto saved = store.save(data_dir); !saved)
      log(fmt::format("kestarad: saving migrated scenes to {} failed: {}", data_dir,
                      saved.error().message()));
  }
  // store is a reference into loaded, not a local object, so without std::move the whole list
  // would be copied.
  return std::move(store);
}

void save_after_change(const SceneStore& store, const std::string& data_dir, const store::LineSink& log) {
  if (auto saved = store.save(data_dir); !saved)
    log(fmt::format("kestarad: saving scenes to {} failed: {}", data_dir, saved.error().message()));
}

}  // namespace scene

namespace protocol {

json::Value scene_list_to_value(const std::vector<Scene>& scenes) {
  json::Value out = json::Value::array();
  for (const Scene& s : scenes) out.push_back(s.to_value());
  return out;
}

}  // namespace protocol
