#pragma once
// The weather that weather rules of smart playlists need: while weather is on and a weather
// playlist is active, the current condition is fetched from the forecast service at most once per
// 900 s, kept in the session state with its time, and the scheduler runs right after each fetch.

#include <asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/value.h"
#include "engine/core/config.h"
#include "engine/core/smart_rule.h"
#include "engine/session/session.h"

namespace session {

inline constexpr std::chrono::seconds kWeatherPeriod(60);
// The forecast service's host.
inline constexpr std::string_view kForecastHost = "api.open-meteo.com";

namespace OpenMeteo {
// The condition of {"current":{"weather_code":<non-negative integer>}} by the WMO code table;
// none for any other answer and for codes outside the table.
std::optional<WeatherCondition> parse(const json::Value& answer);
}  // namespace OpenMeteo

// "Rain", "Snow", "Clear", "Clouds"
std::string_view log_word(WeatherCondition condition);

// A coordinate as the query writes it: the shortest decimal that reads back as the same number,
// without exponent and without ".0" (52.52, 13, 0.0000001, -180).
std::string query_number(double degrees);

// "https://<host>/v1/forecast?latitude=…&longitude=…&current=weather_code&timezone=UTC"
std::string forecast_url(const WeatherCoordinates& where);

// Checks, and fetches when a weather playlist needs a condition, at its start and then 60 s after
// each check or at once when woken (`weather_wake`). Never returns.
asio::awaitable<void> weather_task(std::shared_ptr<Session> session,
                                   std::chrono::nanoseconds period);

}  // namespace session
