/*
 * Converts rotation settings between JSON and their C++ records, and finds the rotation and items
 * that apply to a screen. Writing has two forms: the store form returns plain JSON, while the
 * socket form returns a Result and passes an item's error up through every level. A file or
 * request that holds a single rotation becomes a spec with only a default, so callers handle one
 * shape. config_for_screen gives the kind of config that effective_items turns into a list.
 */
#include "engine/core/rotation_spec.h"

#include <utility>

#include "common/json/reader.h"
#include "common/json/record.h"

namespace {

std::vector<std::optional<WallpaperItem>> read_dark_variants(const json::Value& v) {
  // A null entry keeps its slot, because a variant belongs to the item with the same index.
  return json::vec(v, [](const json::Value& e) { return json::nullable(e, read_wallpaper_item); });
}

std::map<ScreenId, RotationConfig> read_per_screen(const json::Value& v) {
  return json::map(v, read_rotation_config);
}

// An item's socket form, null for a missing dark variant.
Result<json::Value> item_value(const std::optional<WallpaperItem>& item) {
  if (!item) return json::Value(nullptr);
  return item->to_value();
}

// A list of optional items as a socket array; the first item that cannot be written fails it.
template <class Items>
Result<json::Value> items_value(const Items& items) {
  // Serves plain and optional lists alike: a plain item converts to the optional that item_value
  // takes.
  json::Value out = json::Value::array();
  for (const auto& item : items) {
    auto v = item_value(item);
    if (!v) return Err(v.error());
    out.push_back(std::move(*v));
  }
  return out;
}

}  // namespace

json::Ordered RotationConfig::to_json() const {
  json::Ordered out = json::Ordered::object();
  out["items"] = items_to_json(items);
  out["interval_ms"] = interval_ms;
  // Leaving the key out loses nothing, since the reader gives an empty list when it is absent.
  if (!dark_variants.empty()) {
    // dark refers to the array already inside out, so the loop fills it in place.
    json::Ordered& dark = out["dark_variants"] = json::Ordered::array();
    for (const auto& item : dark_variants) dark.push_back(item ? item->to_json() : json::Ordered());
  }
  return out;
}

Result<json::Value> RotationConfig::to_value() const {
  auto items_v = items_value(items);
  // One item that cannot be written fails the whole config; a shortened list would shift the
  // indices that dark_variants relies on.
  if (!items_v) return items_v;
  json::Value out = json::Value::object();
  out["items"] = std::move(*items_v);
  out["interval_ms"] = interval_ms;
  if (!dark_variants.empty()) {
    auto dark = items_value(dark_variants);
    if (!dark) return dark;
    out["dark_variants"] = std::move(*dark);
  }
  return out;
}

Result<RotationConfig> RotationConfig::from_value(const json::Value& v) {
  return json::decode(v, read_rotation_config);
}

RotationConfig read_rotation_config(const json::Value& v) {
  // The length of dark_variants is not compared with items here; effective_items copes with a
  // shorter or longer list.
  const json::Fields f(v, "struct RotationConfig", {"items", "interval_ms", "dark_variants"});
  return RotationConfig{
      .items = f.required("items", read_wallpaper_items),
      .interval_ms = f.required("interval_ms", json::integer<std::uint64_t>),
      .dark_variants = f.optional("dark_variants", read_dark_variants,
                                  std::vector<std::optional<WallpaperItem>>{}),
  };
}

json::Ordered RotationSpec::to_json() const {
  json::Ordered out = json::Ordered::object();
  out["version"] = version;
  out["default"] = default_ ? default_->to_json() : json::Ordered();
  json::Ordered& screens = out["per_screen"] = json::Ordered::object();
  // per_screen is a std::map, so screens are written in id order, whatever order they were added
  // in.
  for (const auto& [screen, config] : per_screen) screens[screen] = config.to_json();
  return out;
}

Result<json::Value> RotationSpec::to_value() const {
  json::Value out = json::Value::object();
  out["version"] = version;
  // Set to null first, so the key is present even without a default.
  out["default"] = json::Value();
  if (default_) {
    auto v = default_->to_value();
    if (!v) return v;
    out["default"] = std::move(*v);
  }
  json::Value& screens = out["per_screen"] = json::Value::object();
  for (const auto& [screen, config] : per_screen) {
    auto v = config.to_value();
    if (!v) return v;
    screens[screen] = std::move(*v);
  }
  return out;
}

RotationSpec read_rotation_spec(const json::Value& v) {
  const json::Fields f(v, "struct RotationSpec", {"version", "default", "per_screen"});
  return RotationSpec{
      .version = f.optional("version", json::integer<std::uint32_t>, std::uint32_t{1}),
      .default_ = f.nullable("default", read_rotation_config),
      .per_screen = f.optional("per_screen", read_per_screen, std::map<ScreenId, RotationConfig>{}),
  };
}

namespace rotation {

Result<RotationSpec> parse_rotation_spec(const json::Value& v, const json::SourceMap& where) {
  // "items" alone decides, so an object that also has "per_screen" is read as the older form and
  // its screens are ignored.
  if (v.is_object() && v.contains("items")) {
    // The older file held one rotation; only its items and interval carry over.
    json::Value legacy = json::Value::object();
    legacy["items"] = v.at("items");
    // A missing interval reaches the reader as a null value, not as an absent key.
    legacy["interval_ms"] = v.contains("interval_ms") ? v.at("interval_ms") : json::Value();
    // where is not passed on, since it describes v and not this rebuilt object.
    auto config = RotationConfig::from_value(legacy);
    if (!config) return Err("invalid legacy rotation config: " + config.error());
    return RotationSpec{.version = 1, .default_ = std::move(*config), .per_screen = {}};
  }
  auto spec = json::decode(v, read_rotation_spec, where);
  if (!spec) return Err("invalid rotation spec: " + spec.error());
  return spec;
}

store::Loaded<RotationSpec> load_rotation(const std::string& dir) {
  return store::load<RotationSpec>(
      dir, kStoreFile, RotationSpec{}, [](std::string_view text) -> Result<RotationSpec> {
        // Filled while parsing and read while decoding, so a decode error can name its place in
        // the text.
        json::SourceMap where;
        auto value = json::parse(text, json::Duplicates::LastWins, &where);
        if (!value) return Err(value.error().message());
        return parse_rotation_spec(*value, where);
      });
}

Result<void, std::error_code> save_rotation(const RotationSpec& spec, const std::string& dir) {
  return store::save(dir, kStoreFile, spec.to_json());
}

Result<RotationSpec> parse_set_rotation(const json::Value& params) {
  if (params.is_object() && params.contains("items")) {
    // params goes to the reader whole, so dark variants are kept here, unlike in the older file
    // form.
    auto config = RotationConfig::from_value(params);
    if (!config) return Err(config.error());
    return RotationSpec{.version = 1, .default_ = std::move(*config), .per_screen = {}};
  }
  // Asking for one of these keys gives {} or an object with only a version the error below instead
  // of passing it to the reader.
  if (params.is_object() && (params.contains("per_screen") || params.contains("default")))
    return json::decode(params, read_rotation_spec);
  return Err("set_rotation needs \"items\", \"per_screen\" or \"default\"");
}

// The pointer refers into spec, so it is valid only while spec lives and the entry is not removed
// or replaced.
const RotationConfig* config_for_screen(const RotationSpec& spec, const ScreenId& screen) {
  const auto it = spec.per_screen.find(screen);
  if (it != spec.per_screen.end()) return &it->second;
  return spec.default_ ? &*spec.default_ : nullptr;
}

std::vector<WallpaperItem> effective_items(const RotationConfig& config, bool dark) {
  std::vector<WallpaperItem> out = config.items;
  if (!dark) return out;
  // Stops at the shorter list: items A, B, C with variants null, X give A, X, C.
  for (std::size_t i = 0; i < out.size() && i < config.dark_variants.size(); ++i)
    if (config.dark_variants[i]) out[i] = *config.dark_variants[i];
  return out;
}

}  // namespace rotation
