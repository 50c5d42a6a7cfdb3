#pragma once
// Rotation settings: the optional default rotation and the per-screen rotations of "rotation.json",
// their file and socket forms, the older single-rotation form and the dark-appearance item lists.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/json/value.h"
#include "common/result.h"
#include "engine/core/media.h"
#include "engine/core/store.h"

// One rotation: items shown in turn, `interval_ms` apart. `dark_variants[i]`, when present and not
// null, replaces `items[i]` while the appearance is dark; entries past `items` are never used.
struct RotationConfig {
  std::vector<WallpaperItem> items;
  std::uint64_t interval_ms = 0;
  std::vector<std::optional<WallpaperItem>> dark_variants;

  bool operator==(const RotationConfig&) const = default;

  // Store form: "items", "interval_ms", then "dark_variants" only when not empty.
  json::Ordered to_json() const;
  // Socket form (keys sorted); fails when a path is not valid UTF-8.
  Result<json::Value> to_value() const;
  static Result<RotationConfig> from_value(const json::Value& v);
};

RotationConfig read_rotation_config(const json::Value& v);  // record reader

// The record of "rotation.json".
struct RotationSpec {
  std::uint32_t version = 1;               // stored and echoed, never interpreted
  std::optional<RotationConfig> default_;  // `default` is a keyword: screens without their own
  std::map<ScreenId, RotationConfig> per_screen;

  bool operator==(const RotationSpec&) const = default;

  // Store form: "version", "default" (null when none), "per_screen".
  json::Ordered to_json() const;
  // Socket form (keys sorted); fails when a path is not valid UTF-8.
  Result<json::Value> to_value() const;
};

RotationSpec read_rotation_spec(const json::Value& v);  // record reader (current form only)

namespace rotation {

inline constexpr std::string_view kStoreFile = "rotation.json";

// A parsed "rotation.json" value: an object with "items" is the older single-rotation form (read
// from its "items" and "interval_ms" only), anything else the current form. Errors start with
// "invalid legacy rotation config: " or "invalid rotation spec: "; those of the current form end
// with the place in the text (`where`) of the value they are about.
Result<RotationSpec> parse_rotation_spec(const json::Value& v, const json::SourceMap& where);

// The store load rule for "rotation.json"; a repeated key keeps its last value.
store::Loaded<RotationSpec> load_rotation(const std::string& dir);
Result<void, std::error_code> save_rotation(const RotationSpec& spec, const std::string& dir);

// The spec that a set_rotation request's params ask for: an object with "items" is one rotation
// (dark variants kept) that becomes the default and clears the per-screen rotations; an object with
// "per_screen" or "default" is a whole spec. Anything else fails.
Result<RotationSpec> parse_set_rotation(const json::Value& params);

// The rotation a screen plays: its own entry (even an empty one), else the default, else none.
const RotationConfig* config_for_screen(const RotationSpec& spec, const ScreenId& screen);

// The items a screen cycles through for the appearance: exactly as many as `config.items`, with the
// dark variants in place where `dark` is set.
std::vector<WallpaperItem> effective_items(const RotationConfig& config, bool dark);

}  // namespace rotation
