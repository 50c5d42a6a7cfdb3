#pragma once
// Lock-screen settings ("lockscreen.json"): the lock-screen item chosen for each screen, and the
// grouping of screens that show the same lock-screen picture.

#include <cstdint>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "common/json/value.h"
#include "common/result.h"
#include "engine/core/media.h"
#include "engine/core/store.h"

struct LockScreenSpec {
  std::uint32_t version = 1;  // written back as read, whatever its value
  std::map<ScreenId, WallpaperItem> per_screen;

  bool operator==(const LockScreenSpec&) const = default;

  json::Ordered to_json() const;  // store form: "version", "per_screen"
  // The reply form (sorted: "per_screen", "version"); fails when a path is not valid UTF-8.
  Result<json::Value> to_value() const;
  static Result<LockScreenSpec> from_value(const json::Value& v);
};

LockScreenSpec read_lock_screen_spec(const json::Value& v);  // record reader

namespace lock_screen {

store::Loaded<LockScreenSpec> load_lock_screen(const std::string& data_dir);
Result<void, std::error_code> save_lock_screen(const LockScreenSpec& settings,
                                               const std::string& data_dir);

// One lock-screen picture and the screens that show it.
struct LockStillGroup {
  WallpaperItem item;
  std::vector<ScreenId> screens;  // never empty, in input order

  bool operator==(const LockStillGroup&) const = default;
};

// Each screen shows its `per_screen` item, else `fallback`; screens whose items have the same kind
// and paths equal component by component share a group. Groups come in order of first occurrence.
std::vector<LockStillGroup> lock_still_groups(const std::map<ScreenId, WallpaperItem>& per_screen,
                                              const WallpaperItem& fallback,
                                              const std::vector<ScreenId>& screens);

}  // namespace lock_screen
