#pragma once
// The wallpaper state ("wallpaper.json"): the item applied last, the item of each screen, the rate
// and sound setting chosen per media file, and the placement chosen per screen.

#include <array>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "common/json/value.h"
#include "common/result.h"
#include "engine/core/media.h"
#include "engine/core/store.h"

// Where the repair of stale bundle paths looks, and the product's bundle names (present, former).
inline constexpr std::string_view kApplicationsDir = "/Applications";
inline constexpr std::array<std::string_view, 2> kBundleNames = {"Corvane", "Kestara"};

struct WallpaperState {
  std::optional<WallpaperItem> current;
  std::map<ScreenId, WallpaperItem> per_screen;
  std::map<std::string, double> speeds;  // keyed by media path
  std::map<std::string, bool> audio;     // keyed by media path
  std::map<ScreenId, FitMode> gravities;

  bool operator==(const WallpaperState&) const = default;

  // The five members in declaration order, `current` null when there is none.
  json::Ordered to_json() const;

  // Loads "wallpaper.json" and repairs stale bundle paths under `apps_dir` (not written back).
  static store::Loaded<WallpaperState> load(const std::string& data_dir,
                                            std::string_view apps_dir = kApplicationsDir);
  Result<void, std::error_code> save(const std::string& data_dir) const;

  // Passes every item path and every `speeds`/`audio` key through `migrate_bundle_path`.
  void migrate_bundle_paths(std::string_view apps_dir, std::span<const std::string_view> names);
};

WallpaperState read_wallpaper_state(const json::Value& v);  // record reader

// A path into one of the product's application bundles that no longer exists, moved to the same
// place in another bundle of `names` that does exist; every other path comes back unchanged.
std::string migrate_bundle_path(std::string_view path, std::string_view apps_dir,
                                std::span<const std::string_view> names);
