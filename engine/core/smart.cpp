/*
 * Carries smart playlists between their JSON store file and the engine. At start the file is read
 * into a SmartStore, missing presets are appended, and the result is written back if something was
 * added; later changes are saved by a separate call. The readers settle the shape of the data,
 * while names and ranges are left to `validate`, which loading does not call. A failed save goes
 * to the log and leaves the store in memory as it was.
 */
#include "engine/core/smart.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "common/json/record.h"
#include "common/text/unicode.h"

namespace {

std::vector<std::string> read_strings(const json::Value& v) { return json::vec(v, json::string); }

SmartPlaylist read_smart_playlist(const json::Value& v) {
  const json::Fields f(
      v, "struct SmartPlaylist",
      {"id", "name", "items", "rule", "displays", "active", "interval_min", "preset"});
  // The values are matched to members by position, so their order must follow the declaration in
  // SmartPlaylist; swapping `id` and `name` would still compile. `interval_min` is required here,
  // so the member default of 30 does not fill a gap in the file.
  return SmartPlaylist{
      f.required("id", json::string),
      f.required("name", json::string),
      f.optional("items", read_wallpaper_items, std::vector<WallpaperItem>{}),
      f.nullable("rule", read_smart_rule),
      f.optional("displays", read_strings, std::vector<ScreenId>{}),
      f.optional("active", json::boolean, false),
      f.required("interval_min", json::integer<std::uint32_t>),
      f.optional("preset", json::boolean, false),
  };
}

std::vector<SmartPlaylist> read_playlists(const json::Value& v) {
  return json::vec(v, read_smart_playlist);
}

SmartPlaylist preset(std::string_view id, std::string_view name, SmartRule rule) {
  SmartPlaylist p;
  p.id = std::string(id);
  p.name = std::string(name);
  p.rule = std::move(rule);
  p.interval_min = 30;
  p.preset = true;
  return p;
}

}  // namespace

// --- playlists ---------------------------------------------------------------------------------

bool SmartPlaylist::rivals(const SmartPlaylist& other) const {
  // Gives nothing both for a playlist without a rule and for one whose rule is not about weather.
  const auto condition = [](const SmartPlaylist& p) -> std::optional<WeatherCondition> {
    if (!p.rule) return std::nullopt;
    const auto* weather = std::get_if<SmartRule::Weather>(&p.rule->variant);
    return weather ? std::optional(weather->condition) : std::nullopt;
  };
  // An empty list on either side settles it at once; otherwise one common id is enough. Lists [A,
  // B] and [B, C] share B, while [A] and [C] share nothing.
  const bool share_a_screen =
      displays.empty() || other.displays.empty() ||
      std::any_of(displays.begin(), displays.end(), [&](const ScreenId& screen) {
        return std::find(other.displays.begin(), other.displays.end(), screen) !=
               other.displays.end();
      });
  if (!share_a_screen) return false;
  const auto mine = condition(*this);
  const auto theirs = condition(other);
  // Two known, different conditions are the one exception: rain against snow gives false. Rain
  // against rain, or rain against a playlist with no weather condition, gives true.
  return !(mine && theirs && *mine != *theirs);
}

Result<void> SmartPlaylist::validate() const {
  // Trimming serves the test alone, so a name of spaces is refused while " Evening " is accepted
  // and keeps its spaces.
  if (unicode::trim_ws(name).empty()) return Err("playlist name must not be empty");
  if (interval_min == 0 || interval_min > 1440)
    return Err("interval_min must be between 1 and 1440 minutes");
  // Weather and focus rules have nothing more to check, and an empty schedule passes.
  if (rule)
    if (const SmartRule::TimeOfDay* time_of_day = rule->time_of_day())
      return smart::validate_schedule(time_of_day->schedule);
  return {};
}

json::Ordered SmartPlaylist::to_json() const {
  json::Ordered out = json::Ordered::object();
  out["id"] = id;
  out["name"] = name;
  out["items"] = items_to_json(items);
  if (rule) out["rule"] = rule->to_json();
  out["displays"] = displays;
  out["active"] = active;
  out["interval_min"] = interval_min;
  out["preset"] = preset;
  return out;
}

json::Value SmartPlaylist::to_value() const { return json::sorted(to_json()); }

std::string to_string(const SmartPlaylistError& e) {
  if (const auto* unknown = std::get_if<SmartPlaylistError::UnknownPlaylist>(&e.variant))
    return fmt::format("unknown playlist: {}", unknown->id);
  if (const auto* preset = std::get_if<SmartPlaylistError::PresetNotDeletable>(&e.variant))
    return fmt::format("playlist {} is a preset: edit it, do not delete it", preset->id);
  if (const auto* invalid = std::get_if<SmartPlaylistError::Invalid>(&e.variant))
    return invalid->message;
  // Reached by elimination for NeedsWeather, so an alternative added to the variant without its
  // own branch above would get this text too.
  return "this playlist needs the weather: turn on weather in settings first";
}

// --- the store ---------------------------------------------------------------------------------

SmartStore read_smart_store(const json::Value& v) {
  const json::Fields f(v, "struct SmartStore",
                       {"version", "windows", "playlists", "weather_location"});
  return SmartStore{
      f.optional("version", json::integer<std::uint32_t>, std::uint32_t{1}),
      f.optional("windows", read_day_windows, DayWindows{}),
      f.optional("playlists", read_playlists, std::vector<SmartPlaylist>{}),
      f.nullable("weather_location", read_weather_coordinates),
  };
}

store::Loaded<SmartStore> SmartStore::load(const std::string& dir) {
  return store::load_record(dir, smart::kStoreFile, SmartStore{}, read_smart_store);
}

Result<void, std::error_code> SmartStore::save(const std::string& dir) const {
  return store::save(dir, smart::kStoreFile, to_json());
}

json::Ordered SmartStore::to_json() const {
  json::Ordered list = json::Ordered::array();
  for (const SmartPlaylist& p : playlists) list.push_back(p.to_json());
  json::Ordered out = json::Ordered::object();
  out["version"] = version;
  out["windows"] = windows.to_json();
  out["playlists"] = std::move(list);
  // With no location the key is still written, as null, unlike a playlist's rule, whose key is
  // left out.
  out["weather_location"] = weather_location ? weather_location->to_json() : json::Ordered();
  return out;
}

std::size_t SmartStore::seed_presets() {
  std::size_t added = 0;
  for (SmartPlaylist& p : smart::preset_playlists()) {
    // Ids alone are compared, so an edited preset keeps its changes, any playlist already using a
    // preset's id blocks that preset, and a second call adds nothing. Appending may move the list
    // in memory, so pointers taken from `find` earlier must be looked up again.
    if (find(p.id) != nullptr) continue;
    playlists.push_back(std::move(p));
    ++added;
  }
  return added;
}

const SmartPlaylist* SmartStore::find(std::string_view id) const {
  const auto it = std::find_if(playlists.begin(), playlists.end(),
                               [&](const SmartPlaylist& p) { return p.id == id; });
  return it == playlists.end() ? nullptr : &*it;
}

SmartPlaylist* SmartStore::find_mut(std::string_view id) {
  // This method runs on a non-const store, so taking off the const that `find` added is allowed,
  // and both lookups share one search.
  return const_cast<SmartPlaylist*>(std::as_const(*this).find(id));
}

// --- the engine's use --------------------------------------------------------------------------

namespace smart {

// The time-of-day preset starts with no schedule, so the day windows choose among its three lists
// until slots are added.
std::vector<SmartPlaylist> preset_playlists() {
  const auto weather = [](WeatherCondition c) { return SmartRule{SmartRule::Weather{c}}; };
  return {
      preset("time-of-day", "playlists.timeOfDay", SmartRule{SmartRule::TimeOfDay{}}),
      preset("rainy", "playlists.rainy", weather(WeatherCondition::Rain)),
      preset("snow", "playlists.snow", weather(WeatherCondition::Snow)),
      preset("sunny", "playlists.sunny", weather(WeatherCondition::Clear)),
      preset("focus-hours", "playlists.focusHours", SmartRule{SmartRule::FocusHours{}}),
  };
}

// After a corrupt file the store starts from the defaults, so all five presets are seeded and a
// new file is written in this same call.
SmartStore start_up(const std::string& data_dir, const store::LineSink& log) {
  auto [store, report] = SmartStore::load(data_dir);
  if (report)
    log(store::report_line("kestarad: smart playlists were corrupt, starting clean (backup: ",
                           *report));
  const std::size_t seeded = store.seed_presets();
  if (seeded == 0) return store;
  // A failed save does not stop the start: the presets stay in the returned store, and the next
  // start seeds whichever ones the file still lacks.
  if (auto saved = store.save(data_dir); !saved)
    log(fmt::format("kestarad: saving the seeded smart playlists to {} failed: {}", data_dir,
                    saved.error().message()));
  log(fmt::format("kestarad: seeded {} smart-playlist presets (inactive)", seeded));
  return store;
}

// With one side set, the other receives a copy. When both are set they stay as they are even if
// they differ, and when both are absent they stay absent.
void reconcile_weather_location(SmartStore& store,
                                std::optional<WeatherCoordinates>& setting_location) {
  if (!store.weather_location)
    store.weather_location = setting_location;
  else if (!setting_location)
    setting_location = store.weather_location;
}

void save_after_change(const SmartStore& store, const std::string& data_dir,
                       const store::LineSink& log) {
  if (auto saved = store.save(data_dir); !saved)
    log(fmt::format("kestarad: saving smart playlists to {} failed: {}", data_dir,
                    saved.error().message()));
}

}  // namespace smart
