/*
 * Checks how a forecast answer becomes a weather condition and how coordinates are written into
 * the request URL. Both are tested as plain functions on text and numbers, so nothing here uses
 * the network.
 */
#include "engine/session/weather_task.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "common/json/reader.h"

namespace session {
namespace {

// The parse result is dereferenced at once, so the answer must be well-formed JSON; a repeated key
// keeps its last value.
std::optional<WeatherCondition> parse(const std::string& answer) {
  return OpenMeteo::parse(*json::parse(answer, json::Duplicates::LastWins));
}

TEST(OpenMeteoTest, MapsTheWmoCodeTable) {
  // Codes are taken from the edges of each group and from the gaps between them: 67 is still rain,
  // 68 is nothing. A code without a condition gives nullopt, not a nearby guess.
  const struct {
    int code;
    std::optional<WeatherCondition> condition;
  } table[] = {
      {0, WeatherCondition::Clear},
      {1, WeatherCondition::Clear},
      {2, WeatherCondition::Clouds},
      {3, WeatherCondition::Clouds},
      {45, WeatherCondition::Clouds},
      {48, WeatherCondition::Clouds},
      {51, WeatherCondition::Rain},
      {61, WeatherCondition::Rain},
      {67, WeatherCondition::Rain},
      {80, WeatherCondition::Rain},
      {82, WeatherCondition::Rain},
      {71, WeatherCondition::Snow},
      {77, WeatherCondition::Snow},
      {85, WeatherCondition::Snow},
      {86, WeatherCondition::Snow},
      {4, std::nullopt},
      {50, std::nullopt},
      {68, std::nullopt},
      {83, std::nullopt},
      {95, std::nullopt},
      {99, std::nullopt},
  };
  for (const auto& [code, condition] : table)
    EXPECT_EQ(parse(R"({"current":{"weather_code":)" + std::to_string(code) + "}}"), condition)
        << code;
}

TEST(OpenMeteoTest, OnlyANonNegativeIntegerCounts) {
  // 3.0 is refused although 3 counts as clouds, because the number's type matters as well as its
  // value.
  for (const char* answer :
       {R"({"current":{"weather_code":3.0}})", R"({"current":{"weather_code":-1}})",
        R"({"current":{"weather_code":"61"}})", R"({"current":{}})", R"({"current":61})",
        R"({"weather_code":61})", "[61]"})
    EXPECT_EQ(parse(answer), std::nullopt) << answer;
  // A value built in code holds a signed integer.
  EXPECT_EQ(OpenMeteo::parse(json::Value{{"current", {{"weather_code", 61}}}}),
            WeatherCondition::Rain);
}

TEST(WeatherQueryTest, NumbersAreShortestWithoutExponentOrPoint) {
  EXPECT_EQ(query_number(52.52), "52.52");
  EXPECT_EQ(query_number(13.0), "13");
  // Default formatting would switch to an exponent here and print 1e-07.
  EXPECT_EQ(query_number(0.0000001), "0.0000001");
  EXPECT_EQ(query_number(-180.0), "-180");
  EXPECT_EQ(forecast_url({52.52, 13.0}),
            "https://api.open-meteo.com/v1/forecast?latitude=52.52&longitude=13&current="
            "weather_code&timezone=UTC");
}

}  // namespace
}  // namespace session
