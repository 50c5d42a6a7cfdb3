#pragma once
// Scene rules ("scene_config.json"): the user's base scene, the location for sun-based windows,
// rules by frontmost app and by time of day, and the meeting apps; and the resolution that picks
// the active scene from the five scene signals by their fixed precedence.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "common/json/value.h"
#include "common/result.h"
#include "engine/core/debounce.h"
#include "engine/core/pause.h"
#include "engine/core/scene.h"
#include "engine/core/store.h"

// The part of the day a solar time window names.
enum class SolarPeriod { Morning, Afternoon, Night, PolarDay, PolarNight };

std::string_view to_string(SolarPeriod p);  // "morning", "afternoon", "night", "polar_day", ...

// Where the sun is computed for solar windows.
struct SceneLocation {
  struct None {
    bool operator==(const None&) const = default;
  };
  struct City {  // looked up in the built-in city table
    std::string name;
    bool operator==(const City&) const = default;
  };
  struct Custom {
    double latitude = 0;        // degrees, north positive
    double longitude_east = 0;  // degrees, east positive
    bool operator==(const Custom&) const = default;
  };

  std::variant<None, City, Custom> variant;

  bool operator==(const SceneLocation&) const = default;
  json::Ordered to_json() const;
};

struct TimeWindow {
  // Minutes after local midnight, half open; wraps past midnight when it ends before it starts and
  // holds nothing when both ends are equal.
  struct Hours {
    std::uint32_t start_minutes = 0;
    std::uint32_t end_minutes = 0;
    bool operator==(const Hours&) const = default;
  };
  struct Solar {
    SolarPeriod period = SolarPeriod::Morning;
    bool operator==(const Solar&) const = default;
  };

  std::variant<Hours, Solar> variant;

  bool operator==(const TimeWindow&) const = default;
  json::Ordered to_json() const;

  // Whether the window holds the local time `minutes` (with fractions) while the sun is in
  // `period` (none: no solar window matches).
  bool contains(double minutes, std::optional<SolarPeriod> period) const;
};

struct AppRule {
  std::string bundle_id;
  std::string scene;
  bool operator==(const AppRule&) const = default;
};

struct TimeRule {
  TimeWindow window;
  std::string scene;
  bool operator==(const TimeRule&) const = default;
};

namespace scene_rules {

inline constexpr std::string_view kStoreFile = "scene_config.json";

// The bundle identifiers of the built-in meeting applications, as a new list.
std::vector<std::string> default_meeting_apps();

}  // namespace scene_rules

// The record of "scene_config.json".
struct SceneRules {
  std::uint32_t version = 1;        // kept as read; nothing interprets it
  std::optional<std::string> base;  // the scene the user chose; the fallback of resolution
  SceneLocation location;
  std::vector<AppRule> app_rules;
  std::vector<TimeRule> time_rules;
  std::vector<std::string> meeting_apps = scene_rules::default_meeting_apps();

  bool operator==(const SceneRules&) const = default;

  static store::Loaded<SceneRules> load(const std::string& data_dir);
  Result<void, std::error_code> save(const std::string& data_dir) const;

  // File form: version, base (null when absent), location, app_rules, time_rules, meeting_apps.
  json::Ordered to_json() const;

  // The app_open signal: the scene of the first app rule for the frontmost app, if any.
  std::optional<std::string> app_scene(std::optional<std::string_view> frontmost_bundle_id) const;

  // The time_of_day signal at a wall-clock reading (whole Unix seconds): the scene of the first
  // time rule whose window holds the local time. Nothing when the UTC offset is unknown.
  std::optional<std::string> time_of_day_scene(std::int64_t unix_seconds,
                                               std::optional<std::int32_t> utc_offset_min) const;

  // The bundle identifiers the app rules name, sorted and without repeats.
  std::vector<std::string> watched_bundle_ids() const;
};

SceneRules read_scene_rules(const json::Value& v);  // record reader (throws json::DecodeError)

namespace scene_rules {

// The sun's period at the location for a wall-clock reading and UTC offset (minutes, east
// positive); none for no location, an unknown city or coordinates out of range.
std::optional<SolarPeriod> solar_period(const SceneLocation& location, std::int64_t unix_seconds,
                                        std::int32_t utc_offset_min);

// "scene_config.json" at engine start; a quarantine is logged.
SceneRules start_up(const std::string& data_dir, const store::LineSink& log);

// Saves the rules after a change; a failure is logged, the rules in memory stay as they are.
void save_after_change(const SceneRules& rules, const std::string& data_dir,
                       const store::LineSink& log);

}  // namespace scene_rules

// The five scene signals, each naming the scene it asks for.
struct SceneSignals {
  std::optional<std::string> screen_share;
  std::optional<std::string> camera;
  std::optional<std::string> timer;
  std::optional<std::string> app_open;
  std::optional<std::string> time_of_day;

  bool operator==(const SceneSignals&) const = default;

  const std::optional<std::string>& get(SceneSignal s) const;

  // The signals that name a scene: what the debouncer sees as raw-on.
  std::set<SceneSignal> asking() const;
  // These signals with every kind outside `kinds` cleared: what takes part in resolution after
  // debouncing.
  SceneSignals only(const std::vector<SceneSignal>& kinds) const;
};

// How the active scene was chosen, in precedence order.
enum class SceneVia { ScreenShare, Camera, Timer, AppOpen, TimeOfDay, Base, None };

SceneVia via(SceneSignal s);
// "screen_share", "camera", "timer", "app_open", "time_of_day", "base", "none"
std::string_view to_string(SceneVia v);

namespace scene {

struct Resolved {
  const Scene* scene;  // into the list given to `resolve`
  SceneVia via;
};

// The scene of the first signal, in precedence order, that names a scene of the list, else the
// base scene when the list has it; nothing otherwise (reported as "none").
std::optional<Resolved> resolve(const SceneSignals& signals, const std::vector<Scene>& scenes,
                                const std::optional<std::string>& base);

// The reasons that still pause playback while `active` (nullptr: no scene) is the active scene.
PauseReasons effective_pause_reasons(const PauseReasons& reasons, const Scene* active);

}  // namespace scene
