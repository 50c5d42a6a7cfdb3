#pragma once
// The sun's schedule for scene time rules: sunrise, solar noon and sunset for one local date, the
// built-in city table, and the local calendar arithmetic both need.

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

namespace schedule {

// Division and remainder rounded towards negative infinity (C++ `/` and `%` truncate), for years
// and clock readings before the epoch.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}
constexpr std::int64_t floor_mod(std::int64_t a, std::int64_t b) { return a - floor_div(a, b) * b; }

// A date of the proleptic Gregorian calendar.
struct LocalDate {
  std::int32_t year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31

  bool operator==(const LocalDate&) const = default;
};

// Times in minutes after local midnight of the date, neither rounded nor wrapped into 0..1440.
struct Normal {
  double sunrise = 0;
  double solar_noon = 0;
  double sunset = 0;
};
struct PolarDay {  // the sun stays above the horizon all day
  double solar_noon = 0;
};
struct PolarNight {  // the sun stays below the horizon all day
  double solar_noon = 0;
};
using SolarDay = std::variant<Normal, PolarDay, PolarNight>;

struct City {
  std::string_view name;  // UTF-8
  double latitude;        // degrees, north positive
  double longitude_east;  // degrees, east positive
};

// Sunrise, solar noon and sunset at local noon of `date`, for a UTC offset in minutes (east
// positive) and a place in degrees; the sun's upper limb with standard refraction.
SolarDay solar_times(LocalDate date, std::int32_t utc_offset_min, double latitude,
                     double longitude_east);

// The first city of the built-in table whose name equals `name` with ASCII letters compared
// without case; other bytes must match exactly and nothing is trimmed.
std::optional<City> find_city(std::string_view name);

// The local calendar date of a wall-clock reading (whole Unix seconds) at a UTC offset in minutes.
LocalDate local_date(std::int64_t unix_seconds, std::int32_t utc_offset_min);

// Minutes after local midnight, with the seconds as a fraction, of the same reading.
double local_minutes(std::int64_t unix_seconds, std::int32_t utc_offset_min);

}  // namespace schedule
