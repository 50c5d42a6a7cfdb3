#pragma once
// The parameter records of `playlist_create` and `playlist_update`. Both are read from the parsed
// `params` object of the request, so a key given twice counts with its last value; values are
// checked by the requests themselves.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json/value.h"
#include "common/result.h"
#include "engine/core/media.h"
#include "engine/core/smart_rule.h"

struct PlaylistCreateParams {
  std::string name;                   // required; null is a type error
  std::vector<WallpaperItem> items;   // absent: empty; null is a type error
  std::vector<ScreenId> displays;     // absent: empty (every screen); null is a type error
  std::optional<std::uint32_t> interval_min;  // absent or null: none (the request uses 30)
  std::optional<SmartRule> rule;              // absent or null: none

  bool operator==(const PlaylistCreateParams&) const = default;

  // `v` must be an object with a `name`.
  static Result<PlaylistCreateParams> from_value(const json::Value& v);
};

PlaylistCreateParams read_playlist_create_params(const json::Value& v);  // record reader

// A change to one playlist: every member absent or null leaves that part unchanged.
struct PlaylistUpdateParams {
  std::optional<std::string> name;
  std::optional<std::vector<WallpaperItem>> items;
  std::optional<SlotItems> slot_items;
  std::optional<std::vector<TimeSlot>> schedule;
  std::optional<std::vector<ScreenId>> displays;
  std::optional<std::uint32_t> interval_min;
  std::optional<bool> active;

  bool operator==(const PlaylistUpdateParams&) const = default;

  // `v` must be an object; other members (the playlist's `id` among them) are ignored.
  static Result<PlaylistUpdateParams> from_value(const json::Value& v);
};

PlaylistUpdateParams read_playlist_update_params(const json::Value& v);  // record reader
