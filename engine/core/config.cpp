/*
 * Moves the settings between a C++ struct, JSON and the settings file, and checks their values.
 * Both `load` and `from_value` rely on `read_daemon_config`, which hands nested members to readers
 * of their own; `save` and `to_value` both start from `to_json`. None of these paths calls
 * `validate`, so a caller that needs acceptable values must call it separately. Keys are spelled
 * out in the reader and again in `to_json`, and the two must match for a setting to survive a save
 * and a load.
 */
#include "engine/core/config.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <utility>

#include "common/json/record.h"
#include "common/json/writer.h"

namespace {

// Kept in the order of the `OverlayStyle` enumerators, because nothing else ties a word to its
// value. The same list serves writing and reading, so reordering one side alone would change what
// stored settings mean.
constexpr std::array<std::string_view, 3> kOverlayStyleWords{"ring", "counter", "studio"};

constexpr std::string_view kConfigFile = "config.json";

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Expects a character that `is_hex_digit` accepts. There is no error result: anything that is
// neither a decimal digit nor a lower-case letter is computed as if it were 'A' to 'F'.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// The two hexadecimal digits at [start, end) as a component from 0.0 to 1.0; only called on text
// that `hex_rgb` has checked.
double parse_hex_byte(std::string_view text, std::size_t start, std::size_t end) {
  int byte = 0;
  // Each step shifts the earlier digit up by one hexadecimal place: "80" gives 8, then 8 * 16 + 0
  // = 128, and so about 0.502. Dividing by 255 makes "FF" exactly 1.0.
  for (std::size_t i = start; i < end; ++i) byte = byte * 16 + hex_value(text[i]);
  return byte / 255.0;
}

}  // namespace

std::string_view to_string(OverlayStyle s) { return json::word(kOverlayStyleWords, s); }

OverlayStyle read_overlay_style(const json::Value& v) {
  return json::unit_enum<OverlayStyle>(v, kOverlayStyleWords);
}

json::Ordered RingColor::to_json() const {
  switch (kind) {
    case Kind::Teal:
      return "teal";
    case Kind::White:
      return "white";
    case Kind::Graphite:
      return "graphite";
    case Kind::Custom:
      return json::Ordered{{"custom", custom}};
  }
  // Reached only when `kind` holds a value outside its enumerators; the result then matches the
  // default colour.
  return "teal";
}

RingColor read_ring_color(const json::Value& v) {
  const json::Variant var = json::variant(v, {"teal", "white", "graphite", "custom"});
  // Handled first because "custom" is the one name that carries a value. The text is stored
  // unchecked; `validate` judges it later.
  if (var.name == "custom") return RingColor{RingColor::Kind::Custom, json::string(var.newtype())};
  // The other three names stand alone, so they are read as variants without a value.
  var.unit();
  if (var.name == "white") return RingColor{RingColor::Kind::White, {}};
  if (var.name == "graphite") return RingColor{RingColor::Kind::Graphite, {}};
  // Of the four listed names only "teal" gets this far, and a default `RingColor` is teal.
  return RingColor{};
}

json::Ordered WeatherCoordinates::to_json() const {
  json::Ordered out = json::Ordered::object();
  out["latitude"] = latitude;
  out["longitude_east"] = longitude_east;
  return out;
}

json::Value WeatherCoordinates::to_value() const { return json::sorted(to_json()); }

WeatherCoordinates read_weather_coordinates(const json::Value& v) {
  const json::Fields f(v, "struct WeatherCoordinates", {"latitude", "longitude_east"});
  return WeatherCoordinates{f.required("latitude", json::f64),
                            f.required("longitude_east", json::f64)};
}

std::optional<std::array<double, 3>> overlay::hex_rgb(std::string_view text) {
  // The exact length makes the fixed positions used below valid, and testing it first keeps
  // `text[0]` from being read on empty text.
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  // All six digits are checked before any is converted, since the conversion cannot report a bad
  // one. "#FF8000" then gives 1.0, about 0.502 and 0.0.
  for (const char c : text.substr(1))
    if (!is_hex_digit(c)) return std::nullopt;
  return std::array<double, 3>{parse_hex_byte(text, 1, 3), parse_hex_byte(text, 3, 5),
                               parse_hex_byte(text, 5, 7)};
}

store::Loaded<DaemonConfig> DaemonConfig::load(const std::string& data_dir) {
  // Has to finish before the defaults are saved: by then an unparsable file has been moved aside,
  // whereas an earlier save would overwrite the user's text.
  auto loaded = store::load_record(data_dir, kConfigFile, DaemonConfig{}, read_daemon_config);
  // A quarantined settings file is replaced at once so that "config.json" exists again; a
  // failure here changes nothing for this run, which goes on with the defaults either way.
  if (loaded.report) (void)DaemonConfig{}.save(data_dir);
  // The report stays in the result, so the caller can still tell the user about the corrupt file
  // after it has been replaced.
  return loaded;
}

// Writes the values as they are, without `validate`, so an unacceptable value would reach the file
// and come back with the next `load`.
Result<void, std::error_code> DaemonConfig::save(const std::string& data_dir) const {
  return store::save(data_dir, kConfigFile, to_json());
}

// Stops at the first failure, so the order of the checks decides which message the user sees.
// Members without a check here, such as `fps_cap` and `idle_minutes`, may hold whatever their type
// allows.
Result<void> DaemonConfig::validate() const {
  if (auto r = hotkeys.validate(); !r) return r;
  // Pairs each value with its JSON key so that one loop can check them all and name the offending
  // setting. Both limits are allowed: 1 and 120 pass, 0 and 121 fail.
  const std::pair<std::string_view, std::uint64_t> minutes[] = {
      {"pomodoro_focus_min", pomodoro_focus_min},
      {"pomodoro_break_min", pomodoro_break_min},
      {"pomodoro_long_break_min", pomodoro_long_break_min},
      {"study_focus_min", study_focus_min},
      {"study_break_min", study_break_min},
  };
  for (const auto& [key, value] : minutes)
    if (value < 1 || value > 120)
      return Err(fmt::format("{} must be between 1 and 120 minutes", key));
  // Counts rather than measures minutes, so it has its own range and message.
  if (pomodoro_long_every < 1 || pomodoro_long_every > 12)
    return Err("pomodoro_long_every must be between 1 and 12");
  // The text matters only for the custom kind; the named colours pass whatever `custom` holds.
  if (ring_color.kind == RingColor::Kind::Custom && !overlay::hex_rgb(ring_color.custom))
    return Err("ring_color custom must be a #RRGGBB hex, got " + json::quoted(ring_color.custom));
  // An absent wallpaper passes, and a present one is checked only for an empty path, not for
  // whether the file exists.
  if (screen_share_wallpaper && screen_share_wallpaper->path.empty())
    return Err("screen_share_wallpaper path cannot be empty");
  // Written so that a NaN fails as well.
  if (weather_location && !(std::fabs(weather_location->latitude) <= 90.0 &&
                            std::fabs(weather_location->longitude_east) <= 180.0))
    return Err("weather_location coordinates must be within [-90..90] and [-180..180]");
  return {};
}

json::Ordered DaemonConfig::to_json() const {
  json::Ordered out = json::Ordered::object();
  out["fps_cap"] = fps_cap;
  out["pause_on_battery_pct"] = pause_on_battery_pct;
  out["pause_on_fullscreen"] = pause_on_fullscreen;
  out["pause_on_lock"] = pause_on_lock;
  out["pause_on_busy"] = pause_on_busy;
  out["low_quality_on_battery"] = low_quality_on_battery;
  out["idle_minutes"] = idle_minutes;
  out["hotkeys"] = hotkeys.to_json();
  out["overlay_style_pomodoro"] = to_string(overlay_style_pomodoro);
  out["ring_color"] = ring_color.to_json();
  out["pomodoro_focus_min"] = pomodoro_focus_min;
  out["pomodoro_break_min"] = pomodoro_break_min;
  out["pomodoro_long_break_min"] = pomodoro_long_break_min;
  out["pomodoro_long_every"] = pomodoro_long_every;
  out["study_focus_min"] = study_focus_min;
  out["study_break_min"] = study_break_min;
  // An absent optional leaves no key at all, which `read_daemon_config` reads back as absent, so
  // the state survives a save and a load.
  if (overlay_screen) out["overlay_screen"] = *overlay_screen;
  out["overlay_on_lock"] = overlay_on_lock;
  out["weather_enabled"] = weather_enabled;
  out["screen_share_enabled"] = screen_share_enabled;
  if (screen_share_wallpaper) out["screen_share_wallpaper"] = screen_share_wallpaper->to_json();
  if (weather_location) out["weather_location"] = weather_location->to_json();
  return out;
}

// Derived from the file form, so both forms hold the same members and a new setting needs adding
// only in `to_json`.
json::Value DaemonConfig::to_value() const { return json::sorted(to_json()); }

DaemonConfig read_daemon_config(const json::Value& v) {
  // Repeats the keys looked up below. A new setting needs its key here, an initializer below and a
  // line in `to_json`.
  const json::Fields f(v, "struct DaemonConfig",
                       {"fps_cap",
                        "pause_on_battery_pct",
                        "pause_on_fullscreen",
                        "pause_on_lock",
                        "pause_on_busy",
                        "low_quality_on_battery",
                        "idle_minutes",
                        "hotkeys",
                        "overlay_style_pomodoro",
                        "ring_color",
                        "pomodoro_focus_min",
                        "pomodoro_break_min",
                        "pomodoro_long_break_min",
                        "pomodoro_long_every",
                        "study_focus_min",
                        "study_break_min",
                        "overlay_screen",
                        "overlay_on_lock",
                        "weather_enabled",
                        "screen_share_enabled",
                        "screen_share_wallpaper",
                        "weather_location"});
  // Supplies the fallback values, so the defaults are stated only in the struct's declaration.
  const DaemonConfig d;
  // Each reader matches the width of its member, so a number that is too large is refused, not
  // wrapped: 300 for an 8-bit member would otherwise become 44.
  const auto u8 = json::integer<std::uint8_t>;
  const auto u32 = json::integer<std::uint32_t>;
  const auto u64 = json::integer<std::uint64_t>;
  // Designated initializers must follow the order of declaration in the struct. A member forgotten
  // here still compiles and keeps its default whatever the JSON says.
  return DaemonConfig{
      .fps_cap = f.optional("fps_cap", u32, d.fps_cap),
      .pause_on_battery_pct = f.optional("pause_on_battery_pct", u8, d.pause_on_battery_pct),
      .pause_on_fullscreen =
          f.optional("pause_on_fullscreen", json::boolean, d.pause_on_fullscreen),
      .pause_on_lock = f.optional("pause_on_lock", json::boolean, d.pause_on_lock),
      .pause_on_busy = f.optional("pause_on_busy", json::boolean, d.pause_on_busy),
      .low_quality_on_battery =
          f.optional("low_quality_on_battery", json::boolean, d.low_quality_on_battery),
      .idle_minutes = f.optional("idle_minutes", u64, d.idle_minutes),
      .hotkeys = f.optional("hotkeys", read_hotkey_config, d.hotkeys),
      .overlay_style_pomodoro =
          f.optional("overlay_style_pomodoro", read_overlay_style, d.overlay_style_pomodoro),
      .ring_color = f.optional("ring_color", read_ring_color, d.ring_color),
      .pomodoro_focus_min = f.optional("pomodoro_focus_min", u64, d.pomodoro_focus_min),
      .pomodoro_break_min = f.optional("pomodoro_break_min", u64, d.pomodoro_break_min),
      .pomodoro_long_break_min =
          f.optional("pomodoro_long_break_min", u64, d.pomodoro_long_break_min),
      .pomodoro_long_every = f.optional("pomodoro_long_every", u32, d.pomodoro_long_every),
      .study_focus_min = f.optional("study_focus_min", u64, d.study_focus_min),
      .study_break_min = f.optional("study_break_min", u64, d.study_break_min),
      .overlay_screen = f.nullable("overlay_screen", json::string),
      .overlay_on_lock = f.optional("overlay_on_lock", json::boolean, d.overlay_on_lock),
      .weather_enabled = f.optional("weather_enabled", json::boolean, d.weather_enabled),
      .screen_share_enabled =
          f.optional("screen_share_enabled", json::boolean, d.screen_share_enabled),
      .screen_share_wallpaper = f.nullable("screen_share_wallpaper", read_wallpaper_item),
      .weather_location = f.nullable("weather_location", read_weather_coordinates),
  };
}

// Builds a whole configuration, not a patch on the current one: {"fps_cap": 60} resets all other
// settings to their defaults. Ranges are left to `validate`.
Result<DaemonConfig> DaemonConfig::from_value(const json::Value& v) {
  return json::decode(v, read_daemon_config);
}
