#pragma once
// The smart-playlist scheduler: per playlist and screen, which item of the playlist's current
// pool shows and when the next one is due, and for one moment which screens get which item. A
// plain value kept in memory only: the session builds the moment's `TickContext` under its lock
// and applies the choices.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/media.h"
#include "engine/core/pomodoro.h"
#include "engine/core/rotation_engine.h"
#include "engine/core/smart.h"
#include "engine/core/smart_rule.h"

// One playlist on one screen.
struct SchedulerEntry {
  RotationEngine engine;      // walks the pool in order, never shuffled
  WallClockTime next_due;     // the pair advances at the first tick at or after it
  std::uint64_t fingerprint;  // of the pool `engine` walks: its paths in order
};

struct SmartChoice {
  std::string playlist_id;
  ScreenId screen;
  WallpaperItem item;

  bool operator==(const SmartChoice&) const = default;
};

// What one tick needs of the session.
struct TickContext {
  std::vector<ScreenId> screens;  // connected, in the system's order
  std::optional<std::int32_t> utc_offset_minutes;
  WallClockTime now;
  std::map<ScreenId, WallpaperItem> current_items;  // what each screen shows now
  bool focus_active = false;
  bool scene_owns_wallpaper = false;  // the active scene brings its own wallpaper
  bool paused = false;                // any pause reason at all
  WeatherReading weather{WeatherReading::Disabled{}};
};

class SmartScheduler {
 public:
  // The due time of a new pair that has nothing on its screen yet: the first tick.
  static constexpr WallClockTime kAtOnce = WallClockTime::min();

  // The items due now, in the order chosen. Each screen belongs, for this tick, to the first
  // active playlist in store order whose pool is not empty, due or not. Nothing moves while a
  // scene brings its own wallpaper or anything pauses playback, so overdue pairs change at the
  // first tick after.
  std::vector<SmartChoice> tick(const SmartStore& store, const TickContext& context);

  // Drops the entries of pairs that are no longer an active playlist on one of its target screens.
  // An active playlist whose rule does not hold now keeps its place.
  void prune(const std::vector<SmartPlaylist>& playlists, const std::vector<ScreenId>& screens);

  const SchedulerEntry* entry(const std::string& playlist_id, const ScreenId& screen) const;
  std::size_t size() const { return entries_.size(); }

 private:
  std::map<std::pair<std::string, ScreenId>, SchedulerEntry> entries_;
};
