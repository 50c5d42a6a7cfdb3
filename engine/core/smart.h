#pragma once
// Smart playlists: named lists of media items that the engine plays by itself while the user has
// switched them on, optionally under a rule (smart_rule.h), and the store "smart_playlists.json"
// that holds them with the day windows, the five presets and a fallback weather location.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "common/json/value.h"
#include "common/result.h"
#include "engine/core/config.h"
#include "engine/core/media.h"
#include "engine/core/smart_rule.h"
#include "engine/core/store.h"

struct SmartPlaylist {
  std::string id;  // identity within the store, compared byte by byte
  std::string name;
  std::vector<WallpaperItem> items;  // played without a rule, or under a weather or focus rule
  std::optional<SmartRule> rule;
  std::vector<ScreenId> displays;  // empty: every screen
  bool active = false;
  std::uint32_t interval_min = 30;  // minutes between item changes; valid from 1 to 1440
  bool preset = false;              // presets can be edited but not deleted

  bool operator==(const SmartPlaylist&) const = default;

  // The first failure: "playlist name must not be empty", "interval_min must be between 1 and
  // 1440 minutes", then the schedule check of a time-of-day rule.
  Result<void> validate() const;

  // Whether the two would play on one screen at once when both are switched on: they share a screen
  // (an empty display list is every screen), unless both follow the weather for different
  // conditions, which never hold together.
  bool rivals(const SmartPlaylist& other) const;

  // Store form: id, name, items, rule (left out when absent), displays, active, interval_min,
  // preset.
  json::Ordered to_json() const;
  // Socket form: the same members in ascending key order.
  json::Value to_value() const;
};

// Why a playlist request failed; its text is the reply's error.
struct SmartPlaylistError {
  struct NeedsWeather {
    bool operator==(const NeedsWeather&) const = default;
  };
  struct UnknownPlaylist {
    std::string id;
    bool operator==(const UnknownPlaylist&) const = default;
  };
  struct PresetNotDeletable {
    std::string id;
    bool operator==(const PresetNotDeletable&) const = default;
  };
  struct Invalid {
    std::string message;
    bool operator==(const Invalid&) const = default;
  };

  std::variant<NeedsWeather, UnknownPlaylist, PresetNotDeletable, Invalid> variant;

  bool operator==(const SmartPlaylistError&) const = default;
};

std::string to_string(const SmartPlaylistError& e);

// The record of "smart_playlists.json".
struct SmartStore {
  std::uint32_t version = 1;  // kept as read; nothing interprets it
  DayWindows windows;         // no request changes them
  // In store order; two playlists with one id both load, and lookups find the first.
  std::vector<SmartPlaylist> playlists;
  std::optional<WeatherCoordinates> weather_location;  // fallback copy of the setting

  bool operator==(const SmartStore&) const = default;

  // "smart_playlists.json" in `dir` by the store load rule: the store, or the defaults with a
  // report when the file could not be parsed. Not validated or seeded here.
  static store::Loaded<SmartStore> load(const std::string& dir);
  Result<void, std::error_code> save(const std::string& dir) const;

  // version, windows, playlists, weather_location (null when absent).
  json::Ordered to_json() const;

  // Appends each preset whose id no playlist has, in preset order; returns how many.
  std::size_t seed_presets();

  // The first playlist with exactly this id, or nullptr; valid until the playlist list changes.
  const SmartPlaylist* find(std::string_view id) const;
  SmartPlaylist* find_mut(std::string_view id);
};

SmartStore read_smart_store(const json::Value& v);  // record reader (throws json::DecodeError)

namespace smart {

inline constexpr std::string_view kStoreFile = "smart_playlists.json";

// time-of-day, rainy, snow, sunny (clear), focus-hours: no items, every screen, off, 30 minutes.
std::vector<SmartPlaylist> preset_playlists();

// The store at engine start: load (a quarantine is logged), seed the presets and, when any were
// added, save at once and log the count (a failed save is logged before it).
SmartStore start_up(const std::string& data_dir, const store::LineSink& log);

// Fills whichever of the two weather locations is missing from the other; nothing is saved.
void reconcile_weather_location(SmartStore& store,
                                std::optional<WeatherCoordinates>& setting_location);

// Saves the store after a change; a failure is logged, the store in memory stays as it is.
void save_after_change(const SmartStore& store, const std::string& data_dir,
                       const store::LineSink& log);

}  // namespace smart
