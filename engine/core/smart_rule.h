#pragma once
// Smart-playlist rules: when a smart playlist plays and, for a time-of-day rule, which of its item
// lists plays. Plain values and pure evaluations; the caller supplies the local time, the day
// windows, the focus-timer state and the weather in a `RuleContext`.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json/value.h"
#include "common/result.h"
#include "engine/core/day_window.h"
#include "engine/core/media.h"

// The three windows of the day used by time-of-day rules without a schedule.
struct DayWindows {
  DayWindow morning{360, 720};
  DayWindow afternoon{720, 1140};
  DayWindow night{1140, 360};  // 19:00 to 06:00

  bool operator==(const DayWindows&) const = default;

  // {"morning", "afternoon", "night"}, each a window.
  json::Ordered to_json() const;
  // The socket form: every object's keys in ascending byte order.
  json::Value to_value() const;
};

DayWindows read_day_windows(const json::Value& v);  // record reader: all three required

enum class WeatherCondition { Rain, Snow, Clear, Clouds };

std::string_view to_string(WeatherCondition c);                 // "rain", "snow", "clear", "clouds"
json::Value to_value(WeatherCondition c);                       // the same word as a JSON string
WeatherCondition read_weather_condition(const json::Value& v);  // record reader

// One named part of the day with its own items.
struct TimeSlot {
  std::string id;     // trimmed, non-empty and unique once validated; stored as written
  std::string label;  // may be empty
  DayWindow window;
  std::vector<WallpaperItem> items;

  bool operator==(const TimeSlot&) const = default;

  // {"id", "label", "window", "items"}; the label is written also when empty.
  json::Ordered to_json() const;
};

// Record readers: a slot ("id" and "window" required, "label" and "items" optional) and an array
// of slots.
TimeSlot read_time_slot(const json::Value& v);
std::vector<TimeSlot> read_schedule(const json::Value& v);

// What is known of the weather at one moment.
struct WeatherReading {
  struct Known {
    WeatherCondition condition = WeatherCondition::Rain;
    bool operator==(const Known&) const = default;
  };
  struct Disabled {  // weather is switched off in the settings
    bool operator==(const Disabled&) const = default;
  };
  struct Unavailable {  // weather is on, but no usable condition is at hand
    bool operator==(const Unavailable&) const = default;
  };

  std::variant<Known, Disabled, Unavailable> variant;

  bool operator==(const WeatherReading&) const = default;
};

// What one evaluation of a rule needs to know of the instant.
struct RuleContext {
  std::optional<double> local_minutes;  // 0 <= t < 1440; none when the local time is unknown
  DayWindows windows;
  bool focus_active = false;  // the focus timer runs unpaused in its focus phase
  WeatherReading weather{WeatherReading::Disabled{}};
};

enum class RuleStatus { WeatherDisabled, WeatherUnavailable, Matching, NotMatching };

struct SmartRule {
  struct TimeOfDay {
    std::vector<WallpaperItem> morning;
    std::vector<WallpaperItem> afternoon;
    std::vector<WallpaperItem> night;
    // When not empty it replaces the day windows and the three lists above in every evaluation.
    std::vector<TimeSlot> schedule;
    bool operator==(const TimeOfDay&) const = default;
  };
  struct Weather {
    WeatherCondition condition = WeatherCondition::Rain;
    bool operator==(const Weather&) const = default;
  };
  struct FocusHours {
    bool operator==(const FocusHours&) const = default;
  };

  std::variant<TimeOfDay, Weather, FocusHours> variant;

  bool operator==(const SmartRule&) const = default;

  // The tag word: "time_of_day", "weather" or "focus_hours".
  std::string_view kind() const;

  // The time-of-day data, or nullptr for the other kinds.
  const TimeOfDay* time_of_day() const;
  TimeOfDay* time_of_day();

  // Whether the rule is satisfied now, or cannot be judged for want of weather.
  RuleStatus status(const RuleContext& context) const;

  // The list a time-of-day rule selects now: a view into the rule's own list, valid while the rule
  // is unchanged. nullptr when nothing is selected (also for an empty selected list, and always for
  // weather and focus-hours rules, whose playlists play their own items).
  const std::vector<WallpaperItem>* pool_at(const RuleContext& context) const;

  // The store-file form: "kind" first, then the variant's members; an empty schedule is left out.
  json::Ordered to_json() const;
  // The socket form: the same members in ascending byte order of their keys.
  json::Value to_value() const;
  static Result<SmartRule> from_value(const json::Value& v);
};

// Record reader: an object tagged by its member "kind" (anywhere among the members), or an array
// whose first element is the tag and the rest the variant's members in order.
SmartRule read_smart_rule(const json::Value& v);

// A partial replacement of the three lists of a time-of-day rule (a playlist update's
// "slot_items"); an absent list leaves the rule's list alone.
struct SlotItems {
  std::optional<std::vector<WallpaperItem>> morning;
  std::optional<std::vector<WallpaperItem>> afternoon;
  std::optional<std::vector<WallpaperItem>> night;

  bool operator==(const SlotItems&) const = default;

  // Replaces the present lists of a time-of-day rule; other rules and the schedule stay as they
  // are.
  void apply_to(SmartRule& rule) const;

  static Result<SlotItems> from_value(const json::Value& v);
};

SlotItems read_slot_items(const json::Value& v);  // record reader: null counts as absent

namespace smart {

// A fetched condition stays usable for this long.
inline constexpr std::chrono::seconds kWeatherFreshFor{900};

// Nothing when every slot passes, else the first failure: "schedule[i].id must not be empty",
// "schedule slot id '<id>' is duplicated" (trimmed ids compared) or "schedule[i].window (S–E) is
// invalid" (start above 1439, end above 1440, or both equal; the dash is U+2013).
Result<void> validate_schedule(const std::vector<TimeSlot>& schedule);

// The weather as rules see it: Disabled when weather is switched off, Unavailable when no condition
// was learned or it was learned `kWeatherFreshFor` or longer before `now` (a time after `now`
// counts as fresh), else Known.
WeatherReading weather_reading(bool weather_enabled, std::optional<WeatherCondition> last_condition,
                               std::chrono::system_clock::time_point learned_at,
                               std::chrono::system_clock::time_point now);

}  // namespace smart

// Builders of a rule's socket form, member by member.
namespace json_value {

// Puts the member "kind" with the tag word.
void insert_kind_tag(json::Value& object, std::string_view kind);
// Puts the member "schedule": one object per slot, in schedule order.
void insert_schedule(json::Value& object, const std::vector<TimeSlot>& schedule);

}  // namespace json_value
