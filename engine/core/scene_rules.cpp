/*
 * Stores the rules that pick a scene by frontmost app or time of day, and decides which scene
 * applies when several signals ask for one. SceneRules answers with scene ids, which are not
 * checked against the existing scenes. SceneSignals holds one optional id for each signal, and
 * scene::resolve takes the first id that names a scene in the list, with the base as last choice.
 * effective_pause_reasons then applies the active scene's pause overrides. Clock time and offset
 * from UTC come in as arguments, so the same input and rules give the same answer.
 */
#include "engine/core/scene_rules.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

#include "common/json/record.h"
#include "engine/core/day_window.h"
#include "engine/core/schedule.h"

namespace {

// A word's position stands for the SolarPeriod value, both for reading and for to_string. The
// order must therefore follow the enum.
constexpr std::array<std::string_view, 5> kSolarPeriodWords{"morning", "afternoon", "night",
                                                            "polar_day", "polar_night"};

constexpr std::string_view kCorruptOpening =
    "kestarad: scene rules were corrupt, starting clean (backup: ";

SolarPeriod read_solar_period(const json::Value& v) {
  return json::unit_enum<SolarPeriod>(v, kSolarPeriodWords);
}

// Neither the city name nor the ranges are checked here. A custom latitude of 95 is read and kept,
// and coordinates() later treats it as no place at all.
SceneLocation read_location(const json::Value& v) {
  const json::Variant var = json::variant(v, {"none", "city", "custom"});
  if (var.name == "city") return {SceneLocation::City{json::string(var.newtype())}};
  if (var.name == "custom") {
    const json::Fields f(var.struct_data(), "struct variant SceneLocation::Custom",
                         {"latitude", "longitude_east"});
    return {SceneLocation::Custom{f.required("latitude", json::f64),
                                  f.required("longitude_east", json::f64)}};
  }
  var.unit();
  return {SceneLocation::None{}};
}

// Whatever is not "solar" is handled as "hours". The two minute values are taken as they come,
// with no check that the start lies before the end.
TimeWindow read_window(const json::Value& v) {
  const json::Variant var = json::variant(v, {"hours", "solar"});
  if (var.name == "solar") return {TimeWindow::Solar{read_solar_period(var.newtype())}};
  const json::Fields f(var.struct_data(), "struct variant TimeWindow::Hours",
                       {"start_minutes", "end_minutes"});
  return {TimeWindow::Hours{f.required("start_minutes", json::integer<std::uint32_t>),
                            f.required("end_minutes", json::integer<std::uint32_t>)}};
}

AppRule read_app_rule(const json::Value& v) {
  const json::Fields f(v, "struct AppRule", {"bundle_id", "scene"});
  return {f.required("bundle_id", json::string), f.required("scene", json::string)};
}

TimeRule read_time_rule(const json::Value& v) {
  const json::Fields f(v, "struct TimeRule", {"window", "scene"});
  return {f.required("window", read_window), f.required("scene", json::string)};
}

// A reader of a JSON array whose elements `read` reads.
template <class F>
auto list_of(F read) {
  // read is captured by copy because the returned reader outlives the parameter of list_of.
  return [read](const json::Value& v) { return json::vec(v, read); };
}

// The place a location stands for: a custom one within the usual ranges (NaN fails), or a city
// of the table.
std::optional<std::pair<double, double>> coordinates(const SceneLocation& location) {
  // The pair is latitude first, then longitude counted positive to the east; solar_period passes
  // it on in that order. The limits themselves are valid, so latitude 90 counts and 90.5 gives no
  // place.
  if (const auto* custom = std::get_if<SceneLocation::Custom>(&location.variant)) {
    if (custom->latitude >= -90.0 && custom->latitude <= 90.0 && custom->longitude_east >= -180.0 &&
        custom->longitude_east <= 180.0)
      return std::pair{custom->latitude, custom->longitude_east};
    return std::nullopt;
  }
  // A city that the table does not have falls through to the same empty result as a location of
  // None.
  if (const auto* city = std::get_if<SceneLocation::City>(&location.variant)) {
    if (const auto found = schedule::find_city(city->name))
      return std::pair{found->latitude, found->longitude_east};
  }
  return std::nullopt;
}

}  // namespace

std::string_view to_string(SolarPeriod p) { return json::word(kSolarPeriodWords, p); }

// Mirrors read_location: None is the bare string "none", while the others are objects with a
// single member, such as {"city": "Oslo"}.
json::Ordered SceneLocation::to_json() const {
  if (const auto* city = std::get_if<City>(&variant)) return json::Ordered{{"city", city->name}};
  if (const auto* custom = std::get_if<Custom>(&variant)) {
    json::Ordered inner = json::Ordered::object();
    inner["latitude"] = custom->latitude;
    inner["longitude_east"] = custom->longitude_east;
    return json::Ordered{{"custom", std::move(inner)}};
  }
  return "none";
}

json::Ordered TimeWindow::to_json() const {
  if (const auto* solar = std::get_if<Solar>(&variant))
    return json::Ordered{{"solar", to_string(solar->period)}};
  const auto& hours = std::get<Hours>(variant);
  json::Ordered inner = json::Ordered::object();
  inner["start_minutes"] = hours.start_minutes;
  inner["end_minutes"] = hours.end_minutes;
  return json::Ordered{{"hours", std::move(inner)}};
}

// Each kind of window uses one argument and ignores the other. Without a period a Solar window
// never matches, while an Hours window still works, so hour rules need no location. Periods must
// be equal: a "morning" rule does not match on a polar day, whose period is PolarDay.
bool TimeWindow::contains(double minutes, std::optional<SolarPeriod> period) const {
  if (const auto* solar = std::get_if<Solar>(&variant)) return period && *period == solar->period;
  const auto& hours = std::get<Hours>(variant);
  return DayWindow{hours.start_minutes, hours.end_minutes}.contains(minutes);
}

std::vector<std::string> scene_rules::default_meeting_apps() {
  return {"us.zoom.xos",
          "zoom.us",
          "com.microsoft.teams2",
          "com.microsoft.teams",
          "com.cisco.spark",
          "com.cisco.webexmeetingsapp",
          "com.tinyspeck.slackmacgap",
          "com.apple.FaceTime"};
}

// Starts from a default SceneRules and passes each current value as the fallback, so the defaults
// are defined in one place, the struct. A missing "meeting_apps" keeps the default list, whereas
// an empty array in the file leaves it empty.
SceneRules read_scene_rules(const json::Value& v) {
  const json::Fields f(v, "struct SceneRules",
                       {"version", "base", "location", "app_rules", "time_rules", "meeting_apps"});
  SceneRules rules;
  rules.version = f.optional("version", json::integer<std::uint32_t>, rules.version);
  rules.base = f.nullable("base", json::string);
  rules.location = f.optional("location", read_location, rules.location);
  rules.app_rules = f.optional("app_rules", list_of(read_app_rule), rules.app_rules);
  rules.time_rules = f.optional("time_rules", list_of(read_time_rule), rules.time_rules);
  rules.meeting_apps = f.optional("meeting_apps", list_of(json::string), rules.meeting_apps);
  return rules;
}

store::Loaded<SceneRules> SceneRules::load(const std::string& data_dir) {
  return store::load_record(data_dir, scene_rules::kStoreFile, SceneRules{}, read_scene_rules);
}

Result<void, std::error_code> SceneRules::save(const std::string& data_dir) const {
  return store::save(data_dir, scene_rules::kStoreFile, to_json());
}

json::Ordered SceneRules::to_json() const {
  json::Ordered out = json::Ordered::object();
  out["version"] = version;
  // An absent base is written as null rather than left out as in Scene::to_json; the nullable
  // reader turns it back into an empty optional. Both arms name json::Ordered because the
  // conditional needs a common type.
  out["base"] = base ? json::Ordered(*base) : json::Ordered(nullptr);
  out["location"] = location.to_json();
  json::Ordered apps = json::Ordered::array();
  for (const auto& rule : app_rules)
    apps.push_back(json::Ordered{{"bundle_id", rule.bundle_id}, {"scene", rule.scene}});
  // List order is kept in the file because it carries meaning: for app rules and time rules alike,
  // the first match wins.
  out["app_rules"] = std::move(apps);
  json::Ordered times = json::Ordered::array();
  for (const auto& rule : time_rules)
    times.push_back(json::Ordered{{"window", rule.window.to_json()}, {"scene", rule.scene}});
  out["time_rules"] = std::move(times);
  json::Ordered meetings = json::Ordered::array();
  for (const auto& id : meeting_apps) meetings.push_back(id);
  out["meeting_apps"] = std::move(meetings);
  return out;
}

// Bundle ids must match exactly. With two rules for one app, only the first is ever used, even if
// its scene no longer exists; the search does not go on to the second.
std::optional<std::string> SceneRules::app_scene(
    std::optional<std::string_view> frontmost_bundle_id) const {
  if (!frontmost_bundle_id) return std::nullopt;
  for (const auto& rule : app_rules)
    if (rule.bundle_id == *frontmost_bundle_id) return rule.scene;
  return std::nullopt;
}

std::optional<std::string> SceneRules::time_of_day_scene(
    std::int64_t unix_seconds, std::optional<std::int32_t> utc_offset_min) const {
  // Without an offset the local time is unknown, so no time rule is tried, not even one with plain
  // hours.
  if (!utc_offset_min) return std::nullopt;
  const double minutes = schedule::local_minutes(unix_seconds, *utc_offset_min);
  // Worked out once, for the same instant as minutes, and shared by all the rules. If a "night"
  // rule stands before an hours rule and both match, the scene of the "night" rule is returned.
  const auto period = scene_rules::solar_period(location, unix_seconds, *utc_offset_min);
  for (const auto& rule : time_rules)
    if (rule.window.contains(minutes, period)) return rule.scene;
  return std::nullopt;
}

// std::unique drops only neighbouring duplicates, so the sort has to come first: b, a, b becomes
// a, b, b and then a, b. The meeting apps are not part of the result.
std::vector<std::string> SceneRules::watched_bundle_ids() const {
  std::vector<std::string> ids;
  for (const auto& rule : app_rules) ids.push_back(rule.bundle_id);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

std::optional<SolarPeriod> scene_rules::solar_period(const SceneLocation& location,
                                                     std::int64_t unix_seconds,
                                                     std::int32_t utc_offset_min) {
  const auto place = coordinates(location);
  if (!place) return std::nullopt;
  // The date is the local one, and the sun times and t below use the same offset. Mixing offsets
  // would compare times on different scales.
  const auto day = schedule::solar_times(schedule::local_date(unix_seconds, utc_offset_min),
                                         utc_offset_min, place->first, place->second);
  // The polar cases must be ruled out before std::get, which throws when the day is not a Normal
  // one.
  if (std::holds_alternative<schedule::PolarDay>(day)) return SolarPeriod::PolarDay;
  if (std::holds_alternative<schedule::PolarNight>(day)) return SolarPeriod::PolarNight;
  const auto& sun = std::get<schedule::Normal>(day);
  const double t = schedule::local_minutes(unix_seconds, utc_offset_min);
  // The ranges include their start and exclude their end, so they never overlap. With sunrise at
  // 360, noon at 720 and sunset at 1080, minute 360 is Morning, 720 is Afternoon and 1080 is
  // Night. Night also covers the time before sunrise.
  if (sun.sunrise <= t && t < sun.solar_noon) return SolarPeriod::Morning;
  if (sun.solar_noon <= t && t < sun.sunset) return SolarPeriod::Afternoon;
  return SolarPeriod::Night;
}

// Unlike the start of the scene store, nothing is migrated or written here. After a corrupt file
// the engine goes on with default rules.
SceneRules scene_rules::start_up(const std::string& data_dir, const store::LineSink& log) {
  auto loaded = SceneRules::load(data_dir);
  if (loaded.report) log(store::report_line(kCorruptOpening, *loaded.report));
  // record is a member of loaded, so it is not moved implicitly on return; std::move avoids a
  // copy.
  return std::move(loaded.record);
}

void scene_rules::save_after_change(const SceneRules& rules, const std::string& data_dir,
                                    const store::LineSink& log) {
  if (auto saved = rules.save(data_dir); !saved)
    log(fmt::format("kestarad: saving scene rules to {} failed: {}", data_dir,
                    saved.error().message()));
}

namespace {

using SignalMember = std::optional<std::string> SceneSignals::*;

// The member that holds each signal.
SignalMember member(SceneSignal s) {
  // Entries are indexed by the enum's value and must follow its order. The size comes from
  // kSceneSignals, so a new signal also needs an entry here: a place left out would be filled with
  // a null member pointer, which must not be used.
  static constexpr std::array<SignalMember, kSceneSignals.size()> kMembers{
      &SceneSignals::screen_share, &SceneSignals::camera, &SceneSignals::timer,
      &SceneSignals::app_open, &SceneSignals::time_of_day};
  return kMembers[static_cast<std::size_t>(s)];
}

}  // namespace

const std::optional<std::string>& SceneSignals::get(SceneSignal s) const {
  return this->*member(s);
}

// Lists the signals that hold an id, whether or not a scene with that id exists. The set is sorted
// by enum value.
std::set<SceneSignal> SceneSignals::asking() const {
  std::set<SceneSignal> out;
  for (const SceneSignal kind : kSceneSignals)
    if (get(kind)) out.insert(kind);
  return out;
}

// Signals not listed in kinds stay empty in the result. Naming a kind twice does no harm, since
// the same value is copied again.
SceneSignals SceneSignals::only(const std::vector<SceneSignal>& kinds) const {
  SceneSignals out;
  for (const SceneSignal kind : kinds) out.*member(kind) = get(kind);
  return out;
}

// TimeOfDay leaves the switch and shares the final return, so each path returns a value. As there
// is no default case, compilers can warn when a new signal is not handled.
SceneVia via(SceneSignal s) {
  switch (s) {
    case SceneSignal::ScreenShare:
      return SceneVia::ScreenShare;
    case SceneSignal::Camera:
      return SceneVia::Camera;
    case SceneSignal::Timer:
      return SceneVia::Timer;
    case SceneSignal::AppOpen:
      return SceneVia::AppOpen;
    case SceneSignal::TimeOfDay:
      break;
  }
  return SceneVia::TimeOfDay;
}

// Words for signals come from the SceneSignal overload, so both types always print the same text.
// Base and None have no signal behind them and get their own words.
std::string_view to_string(SceneVia v) {
  switch (v) {
    case SceneVia::ScreenShare:
      return to_string(SceneSignal::ScreenShare);
    case SceneVia::Camera:
      return to_string(SceneSignal::Camera);
    case SceneVia::Timer:
      return to_string(SceneSignal::Timer);
    case SceneVia::AppOpen:
      return to_string(SceneSignal::AppOpen);
    case SceneVia::TimeOfDay:
      return to_string(SceneSignal::TimeOfDay);
    case SceneVia::Base:
      return "base";
    case SceneVia::None:
      return "none";
  }
  return "";
}

namespace scene {
namespace {

const Scene* first_with_id(const std::vector<Scene>& scenes, std::string_view id) {
  const auto it =
      std::find_if(scenes.begin(), scenes.end(), [&](const Scene& s) { return s.id == id; });
  return it == scenes.end() ? nullptr : &*it;
}

}  // namespace

// The order of kSceneSignals is the priority. If the first signal asks for "gone", which is not in
// the list, and a later one for "night", which is, the result is "night" with the later signal as
// its via. The returned scene is a pointer into scenes, so it is valid only while that vector
// stays unchanged.
std::optional<Resolved> resolve(const SceneSignals& signals, const std::vector<Scene>& scenes,
                                const std::optional<std::string>& base) {
  // A signal or base naming a scene that is not in the list is passed over.
  for (const SceneSignal kind : kSceneSignals)
    if (const auto& id = signals.get(kind))
      if (const Scene* found = first_with_id(scenes, *id)) return Resolved{found, via(kind)};
  // Reached only when no signal named an existing scene. If the base is unset or unknown too, the
  // result is empty.
  if (base)
    if (const Scene* found = first_with_id(scenes, *base)) return Resolved{found, SceneVia::Base};
  return std::nullopt;
}

// Changes a copy, so the caller's reasons stay as they were. A scene can lift only Idle and Busy
// and never adds a reason: Idle and Busy with a scene that ignores idle leaves Busy. Without an
// active scene everything passes through.
PauseReasons effective_pause_reasons(const PauseReasons& reasons, const Scene* active) {
  PauseReasons out = reasons;
  if (active == nullptr) return out;
  if (active->pause.ignore_idle) out.erase(PauseReason::Idle);
  if (active->pause.ignore_busy) out.erase(PauseReason::Busy);
  return out;
}

}  // namespace scene
