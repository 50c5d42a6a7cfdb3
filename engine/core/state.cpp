/*
 * Turns the wallpaper state into JSON and back, and on load repairs media paths that point into an
 * application bundle which is now found under another name. Loading decodes the whole text first
 * and migrates paths only when that succeeded. The same path repair serves the item paths and the
 * keys of the two maps keyed by media path, so a setting follows its item. Repaired paths exist
 * only in memory until the state is next saved.
 */
#include "engine/core/state.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "common/fs/paths.h"
#include "common/json/record.h"
#include "common/text/utf8.h"

namespace {

constexpr std::string_view kStateFile = "wallpaper.json";
// Begins with ".app" and ends with a slash, so the text before a match is a bare bundle name and
// the text after it a relative path.
constexpr std::string_view kBundleResources = ".app/Contents/Resources/";

// Its metadata can be read, following symbolic links; any error counts as missing.
bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The source map is walked in ascending key order, so equal maps give the same member order on
// each save.
template <class V, class F>
json::Ordered object_of(const std::map<std::string, V>& m, F to_json) {
  json::Ordered out = json::Ordered::object();
  for (const auto& [key, value] : m) out[key] = to_json(value);
  return out;
}

// Re-keys a map keyed by media path: unchanged keys first, then the repaired ones in ascending
// order of their old keys, each only when its new key is still free.
template <class V>
std::map<std::string, V> migrate_keys(const std::map<std::string, V>& m, std::string_view apps_dir,
                                      std::span<const std::string_view> names) {
  std::map<std::string, V> out;
  std::vector<std::pair<std::string, V>> moved;
  for (const auto& [key, value] : m) {
    // Decoding makes the new key valid UTF-8, so a key with malformed bytes counts as changed even
    // when its path was not moved.
    std::string repaired = text::decode_lossy(migrate_bundle_path(key, apps_dir, names));
    if (repaired == key)
      out.emplace(key, value);
    else
      moved.emplace_back(std::move(repaired), value);
  }
  // `emplace` never overwrites: if both the old and the new path carry a value, the one already
  // stored under the new path wins.
  for (auto& [key, value] : moved) out.emplace(std::move(key), std::move(value));
  return out;
}

}  // namespace

// With bundle names A and B, "/Applications/B.app/Contents/Resources/x.mp4" splits into bundle "B"
// and tail "x.mp4". If that file is gone, "/Applications/A.app/Contents/Resources/x.mp4" is tried
// and returned only if it exists. The matching works on decoded copies, while each early exit
// hands back the original bytes.
std::string migrate_bundle_path(std::string_view path, std::string_view apps_dir,
                                std::span<const std::string_view> names) {
  const std::string original(path);
  const std::string p = text::decode_lossy(path);
  const std::string a = text::decode_lossy(apps_dir);
  if (!p.starts_with(a)) return original;
  std::string_view rest = std::string_view(p).substr(a.size());
  // Lets `apps_dir` be given with or without its final slash.
  if (rest.starts_with('/')) rest.remove_prefix(1);
  const auto at = rest.find(kBundleResources);
  if (at == std::string_view::npos) return original;
  const std::string_view bundle = rest.substr(0, at);
  const std::string_view tail = rest.substr(at + kBundleResources.size());
  // The whole text before the marker must equal a name, so another application, or a bundle in a
  // subfolder, is left alone before the disk is touched.
  if (std::find(names.begin(), names.end(), bundle) == names.end()) return original;
  if (exists(original)) return original;  // a working path is never rewritten
  // The order of `names` is the order of preference when several bundles hold the file.
  for (const std::string_view name : names) {
    if (name == bundle) continue;
    std::string candidate = paths::join(
        apps_dir, std::string(name) + std::string(kBundleResources) + std::string(tail));
    if (exists(candidate)) return candidate;
  }
  return original;
}

json::Ordered WallpaperState::to_json() const {
  json::Ordered out = json::Ordered::object();
  out["current"] = current ? current->to_json() : json::Ordered(nullptr);
  out["per_screen"] = items_to_json(per_screen);
  out["speeds"] = object_of(speeds, [](double rate) { return json::Ordered(rate); });
  out["audio"] = object_of(audio, [](bool on) { return json::Ordered(on); });
  out["gravities"] =
      object_of(gravities, [](FitMode fit) { return json::Ordered(std::string(to_string(fit))); });
  return out;
}

// The four maps become empty when their members are absent, and `current` accepts the null that
// `to_json` writes for no item.
WallpaperState read_wallpaper_state(const json::Value& v) {
  json::Fields f(v, "struct WallpaperState",
                 {"current", "per_screen", "speeds", "audio", "gravities"});
  WallpaperState s;
  s.current = f.nullable("current", read_wallpaper_item);
  s.per_screen = f.optional("per_screen", read_item_map, decltype(s.per_screen){});
  // Turns a reader of one value into a reader of a whole map. `read` is captured by value because
  // the inner lambda outlives this call.
  const auto map_of = [](auto read) {
    return [read](const json::Value& m) { return json::map(m, read); };
  };
  s.speeds = f.optional("speeds", map_of(json::f64), decltype(s.speeds){});
  s.audio = f.optional("audio", map_of(json::boolean), decltype(s.audio){});
  s.gravities = f.optional("gravities", map_of(read_fit_mode), decltype(s.gravities){});
  return s;
}

void WallpaperState::migrate_bundle_paths(std::string_view apps_dir,
                                          std::span<const std::string_view> names) {
  const auto migrate_item = [&](WallpaperItem& item) {
    std::string repaired = migrate_bundle_path(item.path, apps_dir, names);
    // Assigns only when the two differ as paths, so an unrepaired item keeps its spelling.
    if (!paths::same_path(repaired, item.path)) item.path = std::move(repaired);
  };
  if (current) migrate_item(*current);
  for (auto& [screen, item] : per_screen) migrate_item(item);
  // `gravities` needs no such step, since its keys are screens and its values hold no path.
  speeds = migrate_keys(speeds, apps_dir, names);
  audio = migrate_keys(audio, apps_dir, names);
}

store::Loaded<WallpaperState> WallpaperState::load(const std::string& data_dir,
                                                   std::string_view apps_dir) {
  return store::load<WallpaperState>(data_dir, kStateFile, {},
                                     [&](std::string_view text) -> Result<WallpaperState> {
                                       auto state = store::parse_text(text, read_wallpaper_state);
                                       // A failed parse is passed on untouched, which makes
                                       // `store::load` move the file aside and return the empty
                                       // state.
                                       if (state)
                                         state->migrate_bundle_paths(apps_dir, kBundleNames);
                                       return state;
                                     });
}

Result<void, std::error_code> WallpaperState::save(const std::string& data_dir) const {
  return store::save(data_dir, kStateFile, to_json());
}
