/*
 * Turns a wall-clock reading into a local date and minutes, and a date and place into the sun's
 * times for that day. The solar path is one pass without iteration: date to Julian day, to
 * centuries since the start of 2000, to the sun's longitude and declination, and from there to an
 * hour angle on both sides of solar noon. All of it is arithmetic on the arguments and one
 * constant table, so there is no shared state and calls need no order.
 */
#include "engine/core/schedule.h"

#include <array>
#include <cmath>

namespace schedule {
namespace {

constexpr double kPi = 3.141592653589793;
// cos(90.833°): the zenith of the sun's upper limb at rising, with standard refraction.
constexpr double kCosZenith = -0.01453808050249674;

double rad(double deg) { return deg * kPi / 180.0; }
double deg(double rad) { return rad * 180.0 / kPi; }

// Accented letters are spelled as UTF-8 bytes, which `same_name` compares without folding, so
// "bogota" does not find its row.
constexpr std::array<City, 12> kCities{{
    {"San Francisco", 37.7749, -122.4194},
    {"Los \xC3\x81ngeles", 34.0522, -118.2437},
    {"Ciudad de M\xC3\xA9xico", 19.4326, -99.1332},
    {"Chicago", 41.8781, -87.6298},
    {"New York", 40.7128, -74.006},
    {"Bogot\xC3\xA1", 4.711, -74.0721},
    {"Lima", -12.0464, -77.0428},
    {"Santiago", -33.4489, -70.6693},
    {"Buenos Aires", -34.6037, -58.3816},
    {"S\xC3\xA3o Paulo", -23.5505, -46.6333},
    {"Madrid", 40.4168, -3.7038},
    {"Barcelona", 41.3874, 2.1686},
}};

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// The Julian day at 0h UT of a Gregorian date.
double julian_day(LocalDate date) {
  std::int64_t y = date.year;
  std::int64_t m = date.month;
  // January and February count as months 13 and 14 of the year before, which puts the leap day at
  // the end of the counted year. 2000-01-01 becomes y = 1999, m = 13, b = -13 and gives 2451544.5.
  if (m <= 2) {
    y -= 1;
    m += 12;
  }
  const std::int64_t a = floor_div(y, 100);
  const std::int64_t b = 2 - a + floor_div(a, 4);
  return std::floor(365.25 * static_cast<double>(y + 4716)) +
         std::floor(30.6001 * static_cast<double>(m + 1)) + date.day + static_cast<double>(b) -
         1524.5;
}

}  // namespace

SolarDay solar_times(LocalDate date, std::int32_t utc_offset_min, double latitude,
                     double longitude_east) {
  const double offset = utc_offset_min;
  // The day fraction is local noon in UT: at offset 60 it is 660/1440, or 11:00 UT. Noon on
  // 2000-01-01 at offset 0 gives t = 0.
  const double t = (julian_day(date) + (720.0 - offset) / 1440.0 - 2451545.0) / 36525.0;

  const double l0 = std::fmod(280.46646 + t * (36000.76983 + 0.0003032 * t), 360.0);
  const double ms = 357.52911 + t * (35999.05029 - 0.0001537 * t);
  const double e = 0.016708634 - t * (0.000042037 + 0.0000001267 * t);
  const double c = std::sin(rad(ms)) * (1.914602 - t * (0.004817 + 0.000014 * t)) +
                   std::sin(rad(2 * ms)) * (0.019993 - 0.000101 * t) +
                   std::sin(rad(3 * ms)) * 0.000289;
  const double omega = 125.04 - 1934.136 * t;
  const double lambda = l0 + c - 0.00569 - 0.00478 * std::sin(rad(omega));
  const double eps0 =
      23.0 + (26.0 + (21.448 - t * (46.815 + t * (0.00059 - 0.001813 * t))) / 60.0) / 60.0;
  const double eps = eps0 + 0.00256 * std::cos(rad(omega));
  const double decl = std::asin(std::sin(rad(eps)) * std::sin(rad(lambda)));

  const double y = std::pow(std::tan(rad(eps) / 2.0), 2);
  const double eq_time =
      4.0 * deg(y * std::sin(2 * rad(l0)) - 2 * e * std::sin(rad(ms)) +
                4 * e * y * std::sin(rad(ms)) * std::cos(2 * rad(l0)) -
                0.5 * y * y * std::sin(4 * rad(l0)) - 1.25 * e * e * std::sin(2 * rad(ms)));

  // Four minutes per degree, since the earth turns 360 degrees in 1440 minutes. Longitude 2.1686
  // at offset 60 gives 771.3 (about 12:51) before the equation of time is taken off.
  const double solar_noon = 720.0 - 4.0 * longitude_east - eq_time + offset;
  const double lat = rad(latitude);
  const double cos_h =
      kCosZenith / (std::cos(lat) * std::cos(decl)) - std::tan(lat) * std::tan(decl);
  // Beyond -1 or 1 the sun does not cross the horizon that day and acos would give NaN, so both
  // polar cases must return first.
  if (cos_h < -1.0) return PolarDay{solar_noon};
  if (cos_h > 1.0) return PolarNight{solar_noon};
  const double h = deg(std::acos(cos_h));
  return Normal{solar_noon - 4.0 * h, solar_noon, solar_noon + 4.0 * h};
}

std::optional<City> find_city(std::string_view name) {
  for (const City& city : kCities)
    if (same_name(city.name, name)) return city;
  return std::nullopt;
}

LocalDate local_date(std::int64_t unix_seconds, std::int32_t utc_offset_min) {
  // Days after 1970-01-01 to a civil date, counted in 400-year eras starting on 0000-03-01 so
  // that the leap day ends each era's year.
  const std::int64_t days =
      floor_div(unix_seconds + std::int64_t{utc_offset_min} * 60, 86400) + 719468;
  const std::int64_t era = floor_div(days, 146097);
  const std::int64_t doe = days - era * 146097;                                    // 0..146096
  // Takes out the leap days passed so far before dividing by 365, so the last day of a leap year
  // stays in its own year.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // 0..399
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // 0..365
  // Months from March repeat in groups of five with 153 days. One second before the epoch at
  // offset 0 has doy = 305 and mp = 9, which gives December 31.
  const std::int64_t mp = (5 * doy + 2) / 153;                                     // March = 0
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return {static_cast<std::int32_t>(year), month, day};
}

double local_minutes(std::int64_t unix_seconds, std::int32_t utc_offset_min) {
  // The floored remainder keeps readings before the epoch within the day: -1 at offset 0 becomes
  // 86399 seconds, about 1439.98 minutes.
  const std::int64_t secs = floor_mod(unix_seconds + std::int64_t{utc_offset_min} * 60, 86400);
  return static_cast<double>(secs) / 60.0;
}

}  // namespace schedule
