/*
 * Decides whether a playlist's rule holds at the moment and which items a time-of-day rule offers,
 * and converts rules to and from JSON. Status and pool both rest on `selected_list`, so they agree
 * on the window, but a window with an empty list counts as a match for the status and gives no
 * pool. The changing facts (time, weather, focus, day windows) arrive in a RuleContext, and
 * nothing is remembered between calls. Reading a rule takes two steps: the kind word first, then
 * the members that belong to that kind.
 */
#include "engine/core/smart_rule.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include "common/json/record.h"
#include "common/text/unicode.h"

namespace {

// Tag words in variant order: the std::variant's index is the position in this table.
constexpr std::array<std::string_view, 3> kRuleKinds{"time_of_day", "weather", "focus_hours"};

// The same table serves writing in `to_string` and reading in `read_weather_condition`, so its
// order must follow the values of WeatherCondition.
constexpr std::array<std::string_view, 4> kConditions{"rain", "snow", "clear", "clouds"};

json::Ordered schedule_json(const std::vector<TimeSlot>& schedule) {
  // Starting from an explicit array makes an empty schedule come out as [] and not as null.
  json::Ordered out = json::Ordered::array();
  for (const TimeSlot& slot : schedule) out.push_back(slot.to_json());
  return out;
}

std::string_view read_rule_kind(const json::Value& v) {
  if (!v.is_string()) json::invalid_type(v, "variant identifier");
  const auto& word = v.get_ref<const std::string&>();
  const auto it = std::find(kRuleKinds.begin(), kRuleKinds.end(), word);
  // This helper must not return, because `it` is dereferenced right after.
  if (it == kRuleKinds.end())
    json::unknown_variant(word, std::vector<std::string_view>(kRuleKinds.begin(), kRuleKinds.end()),
                          &v);
  // The view points into the constant table and not into `v`, so it stays valid after the JSON
  // value is gone.
  return *it;
}

// The variant's members from `body`: the tagged object itself ("kind" is skipped as an unknown key)
// or the array of the elements after the tag.
SmartRule read_rule_body(std::string_view kind, const json::Value& body) {
  if (kind == "time_of_day") {
    const json::Fields f(body, "struct variant SmartRule::TimeOfDay",
                         {"morning", "afternoon", "night", "schedule"});
    return {SmartRule::TimeOfDay{
        f.optional("morning", read_wallpaper_items, std::vector<WallpaperItem>{}),
        f.optional("afternoon", read_wallpaper_items, std::vector<WallpaperItem>{}),
        f.optional("night", read_wallpaper_items, std::vector<WallpaperItem>{}),
        f.optional("schedule", read_schedule, std::vector<TimeSlot>{}),
    }};
  }
  if (kind == "weather") {
    // The condition has no default: a weather rule without one fails to read, whereas a
    // time-of-day rule may leave out all its lists.
    const json::Fields f(body, "struct variant SmartRule::Weather", {"condition"});
    return {SmartRule::Weather{f.required("condition", read_weather_condition)}};
  }
  // Focus hours carries nothing; whatever else the rule holds is ignored.
  return {SmartRule::FocusHours{}};
}

// Whether one of the day windows contains the time, and the rule's list of that window's name.
const std::vector<WallpaperItem>* first_day_window(const SmartRule::TimeOfDay& rule,
                                                   const DayWindows& windows, double t) {
  // The test order settles overlaps: with a morning of 300 to 720 and an afternoon of 700 to 1080,
  // minute 710 gives the morning list.
  if (windows.morning.contains(t)) return &rule.morning;
  if (windows.afternoon.contains(t)) return &rule.afternoon;
  if (windows.night.contains(t)) return &rule.night;
  return nullptr;
}

// List order decides, not start time: if a slot of 480 to 1020 stands before one of 540 to 600,
// minute 550 selects the longer slot. The pointer goes into `schedule` and is good until that
// vector changes.
const TimeSlot* first_slot(const std::vector<TimeSlot>& schedule, double t) {
  const auto it = std::find_if(schedule.begin(), schedule.end(),
                               [t](const TimeSlot& s) { return s.window.contains(t); });
  return it == schedule.end() ? nullptr : &*it;
}

// The list whose window contains the time first, whether or not it holds items; nullptr when no
// window does. A non-empty schedule takes the place of the day windows.
const std::vector<WallpaperItem>* selected_list(const SmartRule::TimeOfDay& rule,
                                                const RuleContext& context) {
  // Without a known local time no window can be chosen, so a time-of-day rule neither matches nor
  // offers items.
  if (!context.local_minutes) return nullptr;
  const double t = *context.local_minutes;
  // The choice between schedule and day windows is made once, so a time in a gap between slots
  // selects nothing and does not fall back to the day windows.
  if (rule.schedule.empty()) return first_day_window(rule, context.windows, t);
  const TimeSlot* slot = first_slot(rule.schedule, t);
  return slot == nullptr ? nullptr : &slot->items;
}

}  // namespace

// --- day windows -------------------------------------------------------------------------------

json::Ordered DayWindows::to_json() const {
  json::Ordered out = json::Ordered::object();
  out["morning"] = morning.to_json();
  out["afternoon"] = afternoon.to_json();
  out["night"] = night.to_json();
  return out;
}

json::Value DayWindows::to_value() const { return json::sorted(to_json()); }

DayWindows read_day_windows(const json::Value& v) {
  // All three windows are required once the object is present, although the store may leave the
  // whole object out and get the defaults.
  const json::Fields f(v, "struct DayWindows", {"morning", "afternoon", "night"});
  return {f.required("morning", read_day_window), f.required("afternoon", read_day_window),
          f.required("night", read_day_window)};
}

// --- weather -----------------------------------------------------------------------------------

std::string_view to_string(WeatherCondition c) {
  return json::word(kConditions, c);
}

json::Value to_value(WeatherCondition c) { return std::string(to_string(c)); }

WeatherCondition read_weather_condition(const json::Value& v) {
  return json::unit_enum<WeatherCondition>(v, kConditions);
}

// --- slots -------------------------------------------------------------------------------------

json::Ordered TimeSlot::to_json() const {
  json::Ordered out = json::Ordered::object();
  out["id"] = id;
  out["label"] = label;
  out["window"] = window.to_json();
  out["items"] = items_to_json(items);
  return out;
}

TimeSlot read_time_slot(const json::Value& v) {
  // Blank or repeated ids and bad window bounds are not caught by this reader; `validate_schedule`
  // looks for them.
  const json::Fields f(v, "struct TimeSlot", {"id", "label", "window", "items"});
  return {f.required("id", json::string), f.optional("label", json::string, std::string()),
          f.required("window", read_day_window),
          f.optional("items", read_wallpaper_items, std::vector<WallpaperItem>{})};
}

std::vector<TimeSlot> read_schedule(const json::Value& v) { return json::vec(v, read_time_slot); }

// --- rules -------------------------------------------------------------------------------------

std::string_view SmartRule::kind() const { return kRuleKinds.at(variant.index()); }

const SmartRule::TimeOfDay* SmartRule::time_of_day() const {
  return std::get_if<TimeOfDay>(&variant);
}

SmartRule::TimeOfDay* SmartRule::time_of_day() { return std::get_if<TimeOfDay>(&variant); }

RuleStatus SmartRule::status(const RuleContext& context) const {
  if (const auto* weather = std::get_if<Weather>(&variant)) {
    // Disabled is told apart before the reading is looked at, so the caller can tell weather that
    // is switched off from weather that is switched on but not known.
    if (std::holds_alternative<WeatherReading::Disabled>(context.weather.variant))
      return RuleStatus::WeatherDisabled;
    const auto* known = std::get_if<WeatherReading::Known>(&context.weather.variant);
    if (known == nullptr) return RuleStatus::WeatherUnavailable;
    // A known reading decides by equality: a rain rule under a clear sky is NotMatching, not
    // unavailable.
    return known->condition == weather->condition ? RuleStatus::Matching : RuleStatus::NotMatching;
  }
  // Once weather and focus hours have returned, time of day is the kind left, which the std::get
  // below relies on.
  if (std::holds_alternative<FocusHours>(variant))
    return context.focus_active ? RuleStatus::Matching : RuleStatus::NotMatching;
  // An empty selected list still matches: only whether some window holds the time counts.
  return selected_list(std::get<TimeOfDay>(variant), context) != nullptr ? RuleStatus::Matching
                                                                         : RuleStatus::NotMatching;
}

// A null result can mean another kind of rule, no window for this time, or an empty list; `status`
// separates the last two. With an empty slot of 480 to 720 at minute 600, the status is Matching
// and the pool is null. The pointer goes into this rule, so it must not outlive it or a change to
// its lists.
const std::vector<WallpaperItem>* SmartRule::pool_at(const RuleContext& context) const {
  const TimeOfDay* rule = time_of_day();
  if (rule == nullptr) return nullptr;
  // The first window that holds the time decides; an empty list there is not passed over.
  const std::vector<WallpaperItem>* list = selected_list(*rule, context);
  return list == nullptr || list->empty() ? nullptr : list;
}

json::Ordered SmartRule::to_json() const {
  json::Ordered out = json::Ordered::object();
  out["kind"] = std::string(kind());
  if (const TimeOfDay* rule = time_of_day()) {
    out["morning"] = items_to_json(rule->morning);
    out["afternoon"] = items_to_json(rule->afternoon);
    out["night"] = items_to_json(rule->night);
    // Leaving out an empty schedule loses nothing, since the reader fills in an empty one when the
    // key is absent.
    if (!rule->schedule.empty()) out["schedule"] = schedule_json(rule->schedule);
  } else if (const auto* weather = std::get_if<Weather>(&variant)) {
    out["condition"] = std::string(to_string(weather->condition));
  }
  return out;
}

json::Value SmartRule::to_value() const { return json::sorted(to_json()); }

SmartRule read_smart_rule(const json::Value& v) {
  constexpr std::string_view expected = "internally tagged enum SmartRule";
  if (v.is_object()) {
    const auto tag = v.find("kind");
    if (tag == v.end()) json::fail("missing field `kind`", &v);
    return read_rule_body(read_rule_kind(*tag), v);
  }
  if (v.is_array()) {
    // This check must come before the split, because stepping past the first element needs one to
    // exist.
    if (v.empty()) json::fail(fmt::format("invalid length 0, expected {}", expected), &v);
    // Copies what follows the tag into its own array: ["weather", "rain"] gives the kind "weather"
    // and the members ["rain"], which are then read by position.
    const json::Value members(v.begin() + 1, v.end());
    return read_rule_body(read_rule_kind(v.front()), members);
  }
  json::invalid_type(v, expected);
}

Result<SmartRule> SmartRule::from_value(const json::Value& v) {
  return json::decode(v, read_smart_rule);
}

// --- slot items --------------------------------------------------------------------------------

void SlotItems::apply_to(SmartRule& rule) const {
  // Replaces the lists that are present and leaves the others alone, so a present but empty list
  // clears its window. The schedule is not touched, and while it holds slots the new lists are
  // stored but not selected. Rules of other kinds stay unchanged, without an error.
  SmartRule::TimeOfDay* target = rule.time_of_day();
  if (target == nullptr) return;
  if (morning) target->morning = *morning;
  if (afternoon) target->afternoon = *afternoon;
  if (night) target->night = *night;
}

SlotItems read_slot_items(const json::Value& v) {
  const json::Fields f(v, "struct SlotItems", {"morning", "afternoon", "night"});
  // Read as nullable, not with an empty default, so that `apply_to` can tell "leave this list"
  // from "empty this list".
  return {f.nullable("morning", read_wallpaper_items), f.nullable("afternoon", read_wallpaper_items),
          f.nullable("night", read_wallpaper_items)};
}

Result<SlotItems> SlotItems::from_value(const json::Value& v) {
  return json::decode(v, read_slot_items);
}

// --- checks and context ------------------------------------------------------------------------

namespace smart {

Result<void> validate_schedule(const std::vector<TimeSlot>& schedule) {
  // Holds views into the slots' own ids, so the schedule must stay unchanged during the loop. Ids
  // are compared after trimming: "a" and " a " count as duplicates, "a" and "A" do not.
  std::set<std::string_view> seen;
  for (std::size_t i = 0; i < schedule.size(); ++i) {
    const TimeSlot& slot = schedule[i];
    const std::string_view id = unicode::trim_ws(slot.id);
    if (id.empty()) return Err(fmt::format("schedule[{}].id must not be empty", i));
    if (!seen.insert(id).second) return Err(fmt::format("schedule slot id '{}' is duplicated", id));
    const DayWindow& w = slot.window;
    // An end of 1440 lets a slot run up to midnight, while a start must lie within the day. A
    // start after the end, such as 1320 to 360, passes, and slots are not compared with one
    // another, so overlaps and gaps pass too.
    if (w.start_minutes > 1439 || w.end_minutes > 1440 || w.start_minutes == w.end_minutes)
      return Err(fmt::format("schedule[{}].window ({}\u2013{}) is invalid", i, w.start_minutes,
                             w.end_minutes));
  }
  return {};
}

WeatherReading weather_reading(bool weather_enabled, std::optional<WeatherCondition> last_condition,
                               std::chrono::system_clock::time_point learned_at,
                               std::chrono::system_clock::time_point now) {
  // The switch outranks the data: even a fresh condition is reported as Disabled while weather is
  // off.
  if (!weather_enabled) return {WeatherReading::Disabled{}};
  // The limit itself is already too old, as a reading whose age equals kWeatherFreshFor is
  // Unavailable. Testing for a missing condition here also guards the dereference below.
  if (!last_condition || now - learned_at >= kWeatherFreshFor)
    return {WeatherReading::Unavailable{}};
  return {WeatherReading::Known{*last_condition}};
}

}  // namespace smart

namespace json_value {

void insert_kind_tag(json::Value& object, std::string_view kind) {
  object["kind"] = std::string(kind);
}

// Writes the key even for an empty schedule, as [], where `SmartRule::to_json` leaves it out; an
// existing "schedule" member is replaced.
void insert_schedule(json::Value& object, const std::vector<TimeSlot>& schedule) {
  object["schedule"] = json::sorted(schedule_json(schedule));
}

}  // namespace json_value
