#pragma once
// The daemon settings ("config.json"): every user setting of the engine, its defaults, its
// validation and its two JSON forms (the settings file in declaration order, the socket value
// sorted). Also the overlay's style and ring colour, the custom colour reader and the weather
// location shared with the smart-playlist store.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "common/json/value.h"
#include "common/result.h"
#include "engine/core/hotkeys.h"
#include "engine/core/media.h"
#include "engine/core/store.h"

// Look of the focus-timer overlay.
enum class OverlayStyle { Ring, Counter, Studio };

std::string_view to_string(OverlayStyle s);             // "ring", "counter", "studio"
OverlayStyle read_overlay_style(const json::Value& v);  // record reader

// Colour of the overlay's ring: three named colours or a custom "#RRGGBB" text (checked only by
// `DaemonConfig::validate`, so a loaded file may hold any text).
struct RingColor {
  enum class Kind { Teal, White, Graphite, Custom };
  Kind kind = Kind::Teal;
  std::string custom;  // the colour text of `Custom`; empty otherwise

  bool operator==(const RingColor&) const = default;

  // "teal", "white", "graphite" or {"custom": text}.
  json::Ordered to_json() const;
};

RingColor read_ring_color(const json::Value& v);  // record reader

// Where the weather is looked up, in degrees (north and east positive).
struct WeatherCoordinates {
  double latitude = 0.0;
  double longitude_east = 0.0;

  bool operator==(const WeatherCoordinates&) const = default;

  // {"latitude", "longitude_east"}, both written as floats.
  json::Ordered to_json() const;
  json::Value to_value() const;
};

// Record reader: both members required, any JSON number.
WeatherCoordinates read_weather_coordinates(const json::Value& v);

namespace overlay {
// Red, green and blue from 0.0 to 1.0 for exactly "#" and six hexadecimal digits of either case;
// none for anything else (no trimming, no short form, no alpha).
std::optional<std::array<double, 3>> hex_rgb(std::string_view text);
}  // namespace overlay

// Every user setting. A default-constructed value holds the defaults.
struct DaemonConfig {
  std::uint32_t fps_cap = 30;
  std::uint8_t pause_on_battery_pct = 40;  // 0 switches the low-battery pause off
  bool pause_on_fullscreen = true;
  bool pause_on_lock = true;
  bool pause_on_busy = true;
  bool low_quality_on_battery = true;
  std::uint64_t idle_minutes = 30;  // 0 switches the idle pause off
  HotkeyConfig hotkeys;
  OverlayStyle overlay_style_pomodoro = OverlayStyle::Ring;
  RingColor ring_color;
  std::uint64_t pomodoro_focus_min = 25;
  std::uint64_t pomodoro_break_min = 5;
  std::uint64_t pomodoro_long_break_min = 15;
  std::uint32_t pomodoro_long_every = 4;  // both modes
  std::uint64_t study_focus_min = 50;
  std::uint64_t study_break_min = 10;         // short and long break of study mode
  std::optional<std::string> overlay_screen;  // absent, blank or "all": every screen
  bool overlay_on_lock = true;
  bool weather_enabled = false;
  bool screen_share_enabled = false;
  std::optional<WallpaperItem> screen_share_wallpaper;
  std::optional<WeatherCoordinates> weather_location;

  bool operator==(const DaemonConfig&) const = default;

  // Reads "config.json" from the data directory by the store load rule, never validating. After
  // moving an unparsable file aside it writes the defaults back at once (ignoring that save's
  // result).
  static store::Loaded<DaemonConfig> load(const std::string& data_dir);
  // Writes "config.json" in the file form.
  Result<void, std::error_code> save(const std::string& data_dir) const;

  // Nothing when acceptable, else the text of the first failed check.
  Result<void> validate() const;

  // The file form: members in declaration order, absent optional members left out.
  json::Ordered to_json() const;
  // The socket form: the same members with every object's keys in ascending byte order.
  json::Value to_value() const;
  // The `set_config` params; a missing member takes its default.
  static Result<DaemonConfig> from_value(const json::Value& v);
};

// Record reader: missing members take their defaults, null means absent only for the optional
// members, integers must fit their member's type.
DaemonConfig read_daemon_config(const json::Value& v);

// The standard-error line that opens a report of a corrupt "config.json".
inline constexpr std::string_view kConfigCorruptOpening =
    "kestarad: config was corrupt, restored defaults (backup: ";
