#include "engine/core/schedule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace schedule {
namespace {

// Rounds to one decimal, as the published examples are given.
double r1(double v) { return std::round(v * 10.0) / 10.0; }

TEST(SolarTimes, MatchesPublishedNormalDays) {
  struct Case {
    LocalDate date;
    int offset;
    double lat, lon;
    double sunrise, noon, sunset;
  } cases[] = {
      {{2024, 6, 21}, -240, 40.7128, -74.006, 325.2, 778.0, 1230.8},  // New York, summer
      {{2024, 12, 21}, -300, 40.7128, -74.006, 436.9, 714.4, 992.0},  // New York, winter
  };
  for (const auto& c : cases) {
    const auto day = solar_times(c.date, c.offset, c.lat, c.lon);
    ASSERT_TRUE(std::holds_alternative<Normal>(day));
    const auto& n = std::get<Normal>(day);
    EXPECT_DOUBLE_EQ(r1(n.sunrise), c.sunrise);
    EXPECT_DOUBLE_EQ(r1(n.solar_noon), c.noon);
    EXPECT_DOUBLE_EQ(r1(n.sunset), c.sunset);
  }
}

TEST(SolarTimes, NoonFollowsLongitudeNotOffset) {
  // Madrid lies far west of its offset's meridian: solar noon falls after 14:00 local time.
  const auto day = solar_times({2024, 6, 21}, 120, 40.4168, -3.7038);
  ASSERT_TRUE(std::holds_alternative<Normal>(day));
  EXPECT_DOUBLE_EQ(r1(std::get<Normal>(day).solar_noon), 856.7);
}

TEST(SolarTimes, PolarDayAndNightCarrySolarNoon) {
  const auto summer = solar_times({2024, 6, 21}, 60, 78, 15);
  const auto winter = solar_times({2024, 12, 21}, 60, 78, 15);
  ASSERT_TRUE(std::holds_alternative<PolarDay>(summer));
  ASSERT_TRUE(std::holds_alternative<PolarNight>(winter));
  // Noon at 15°E with offset +60 is near 12:00 local, shifted by the equation of time.
  EXPECT_NEAR(std::get<PolarDay>(summer).solar_noon, 720.0, 5.0);
  EXPECT_NEAR(std::get<PolarNight>(winter).solar_noon, 720.0, 5.0);
  // The poles themselves never give a normal day.
  EXPECT_TRUE(std::holds_alternative<PolarDay>(solar_times({2024, 6, 21}, 0, 90, 0)));
  EXPECT_TRUE(std::holds_alternative<PolarNight>(solar_times({2024, 6, 21}, 0, -90, 0)));
}

TEST(SolarTimes, ResultsAreNotWrappedIntoTheDay) {
  // An offset far from the longitude's meridian pushes the times outside 0..1440.
  const auto day = solar_times({2024, 3, 20}, 720, 0, -150);
  ASSERT_TRUE(std::holds_alternative<Normal>(day));
  EXPECT_GT(std::get<Normal>(day).sunset, 1440.0);
  const auto early = solar_times({2024, 3, 20}, -720, 0, 150);
  EXPECT_LT(std::get<Normal>(early).sunrise, 0.0);
}

TEST(SolarTimes, JanuaryAndFebruaryCountFromThePreviousYear) {
  // Consecutive days move solar noon by well under a minute; a month slip in the Julian day
  // (January and February counted as months 13 and 14) would move it by minutes.
  auto noon = [](LocalDate d) { return std::get<Normal>(solar_times(d, 0, 0, 0)).solar_noon; };
  EXPECT_NEAR(noon({2024, 2, 29}), noon({2024, 3, 1}), 0.5);
  EXPECT_NEAR(noon({2023, 12, 31}), noon({2024, 1, 1}), 0.5);
  EXPECT_NEAR(noon({2023, 2, 28}), noon({2023, 3, 1}), 0.5);
  // The same date 400 years earlier or in a negative year is computed without overflow or slip.
  EXPECT_NEAR(noon({1624, 6, 21}), noon({2024, 6, 21}), 1.0);
  EXPECT_NEAR(noon({-1, 12, 31}), noon({0, 1, 1}), 0.5);
  EXPECT_NEAR(noon({-101, 2, 28}), noon({-101, 3, 1}), 0.5);
}

TEST(FindCity, ComparesAsciiLettersWithoutCaseAndNothingElse) {
  const std::string los_small = "Los \xC3\xA1ngeles";  // small á
  const std::string los_caps = "LOS \xC3\x81ngeles";   // LOS with the capital Á of the table
  const std::string sao_caps = "S\xC3\x83O PAULO";     // capital Ã
  struct Case {
    std::string name;
    const char* found;  // nullptr: nothing
  } cases[] = {
      {"New York", "New York"},
      {"new york", "New York"},
      {"NEW YORK", "New York"},
      {"BARCELONA", "Barcelona"},
      {"S\xC3\xA3o Paulo", "S\xC3\xA3o Paulo"},
      {los_caps, "Los \xC3\x81ngeles"},
      {los_small, nullptr},
      {sao_caps, nullptr},
      {" Madrid", nullptr},
      {"Barcelona ", nullptr},
      {"Madrid, Spain", nullptr},
      {"", nullptr},
      {"Springfield", nullptr},
  };
  for (const auto& c : cases) {
    const auto city = find_city(c.name);
    if (c.found == nullptr) {
      EXPECT_FALSE(city) << c.name;
    } else {
      ASSERT_TRUE(city) << c.name;
      EXPECT_EQ(city->name, c.found);
    }
  }
  const auto ny = find_city("new york");
  EXPECT_DOUBLE_EQ(ny->latitude, 40.7128);
  EXPECT_DOUBLE_EQ(ny->longitude_east, -74.006);
}

TEST(LocalClock, DateAndMinutesRoundDownAlsoBeforeTheEpoch) {
  struct Case {
    std::int64_t unix_s;
    int offset;
    LocalDate date;
    double minutes;
  } cases[] = {
      {0, 0, {1970, 1, 1}, 0.0},
      {-1, 0, {1969, 12, 31}, 1439.0 + 59.0 / 60.0},
      {-86400, 0, {1969, 12, 31}, 0.0},
      {-86401, 0, {1969, 12, 30}, 1439.0 + 59.0 / 60.0},
      {0, -300, {1969, 12, 31}, 1140.0},
      {1718928000 + 30, -240, {2024, 6, 20}, 1200.5},  // 2024-06-21 00:00:30 UTC
      {1709164800, 0, {2024, 2, 29}, 0.0},
      {1709251199, 60, {2024, 3, 1}, 59.0 + 59.0 / 60.0},
      {951782400, 0, {2000, 2, 29}, 0.0},
      {-62135596800, 0, {1, 1, 1}, 0.0},
      {-62167219200 - 86400, 0, {-1, 12, 31}, 0.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(local_date(c.unix_s, c.offset), c.date) << c.unix_s << " " << c.offset;
    EXPECT_DOUBLE_EQ(local_minutes(c.unix_s, c.offset), c.minutes) << c.unix_s << " " << c.offset;
  }
}

TEST(FloorArithmetic, RoundsTowardsNegativeInfinity) {
  static_assert(floor_div(7, 2) == 3 && floor_div(-7, 2) == -4 && floor_div(-8, 2) == -4);
  static_assert(floor_div(-1, 100) == -1 && floor_div(0, 100) == 0);
  static_assert(floor_mod(-1, 86400) == 86399 && floor_mod(86400, 86400) == 0);
  SUCCEED();
}

}  // namespace
}  // namespace schedule
