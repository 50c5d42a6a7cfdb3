#include "engine/core/lock_screen.h"

#include <algorithm>

#include "common/fs/paths.h"
#include "common/json/record.h"

namespace {
constexpr std::string_view kLockScreenFile = "lockscreen.json";
}  // namespace

json::Ordered LockScreenSpec::to_json() const {
  json::Ordered out = json::Ordered::object();
  out["version"] = version;
  out["per_screen"] = items_to_json(per_screen);
  return out;
}

Result<json::Value> LockScreenSpec::to_value() const {
  json::Value items = json::Value::object();
  for (const auto& [screen, item] : per_screen) {
    auto value = item.to_value();
    if (!value) return Err(value.error());
    items[screen] = std::move(*value);
  }
  json::Value out = json::Value::object();
  out["per_screen"] = std::move(items);
  out["version"] = version;
  return out;
}

LockScreenSpec read_lock_screen_spec(const json::Value& v) {
  json::Fields f(v, "struct LockScreenSpec", {"version", "per_screen"});
  return {f.optional("version", json::integer<std::uint32_t>, std::uint32_t{1}),
          f.optional("per_screen", read_item_map, std::map<ScreenId, WallpaperItem>{})};
}

Result<LockScreenSpec> LockScreenSpec::from_value(const json::Value& v) {
  return json::decode(v, read_lock_screen_spec);
}

namespace lock_screen {

store::Loaded<LockScreenSpec> load_lock_screen(const std::string& data_dir) {
  return store::load_record(data_dir, kLockScreenFile, LockScreenSpec{}, read_lock_screen_spec);
}

Result<void, std::error_code> save_lock_screen(const LockScreenSpec& settings,
                                               const std::string& data_dir) {
  return store::save(data_dir, kLockScreenFile, settings.to_json());
}

std::vector<LockStillGroup> lock_still_groups(const std::map<ScreenId, WallpaperItem>& per_screen,
                                              const WallpaperItem& fallback,
                                              const std::vector<ScreenId>& screens) {
  std::vector<LockStillGroup> groups;
  for (const auto& screen : screens) {
    const auto entry = per_screen.find(screen);
    const WallpaperItem& item = entry == per_screen.end() ? fallback : entry->second;
    const auto group = std::find_if(groups.begin(), groups.end(), [&](const LockStillGroup& g) {
      return g.item.kind == item.kind && paths::same_path(g.item.path, item.path);
    });
    if (group != groups.end())
      group->screens.push_back(screen);
    else
      groups.push_back({item, {screen}});
  }
  return groups;
}

}  // namespace lock_screen
