/*
 * Keeps the weather condition fresh for playlists that follow it. Each round first decides under
 * the lock whether a fetch is due, then does the request without the lock so the session is not
 * held up by the network, and finally takes the lock again to record the outcome and run the smart
 * scheduler. An epoch copied in the first section and compared in the last discards answers to
 * outdated settings. Between rounds the task sleeps for its period or until it is woken.
 */
#include "engine/session/weather_task.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <asio/experimental/awaitable_operators.hpp>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <utility>
#include <variant>

#include "common/json/writer.h"
#include "engine/session/blocking.h"
#include "engine/session/smart_tick.h"
#include "engine/session/time_sample.h"

namespace session {
namespace {

constexpr std::chrono::seconds kFreshFor(900);
constexpr double kLatitudeLimit = 90.0;
constexpr double kLongitudeLimit = 180.0;
constexpr std::string_view kNoLocation = "weather is on but no location is configured";

bool follows_weather(const SmartPlaylist& playlist) {
  return playlist.active && playlist.rule &&
         std::holds_alternative<SmartRule::Weather>(playlist.rule->variant);
}

// Where to fetch at `now`, when a fetch is due: a weather playlist is active, weather is on, and
// no condition younger than 900 whole seconds is known. A clock that went back keeps the old
// condition until it passes the fetch time again. Without a usable location the note says so.
std::optional<WeatherCoordinates> due_fetch(SessionState& state, WallClockTime now) {
  const auto& playlists = state.smart_store.playlists;
  if (!state.config.weather_enabled ||
      std::none_of(playlists.begin(), playlists.end(), follows_weather))
    return std::nullopt;
  // For a condition fetched at 12:00:00, a check at 12:14:59.9 floors to 899 seconds and skips,
  // while one at 12:15:00 gives 900 and fetches.
  if (state.weather_fetched_at &&
      (now < *state.weather_fetched_at ||
       std::chrono::floor<std::chrono::seconds>(now - *state.weather_fetched_at) < kFreshFor))
    return std::nullopt;
  // The configured location wins whenever it is set; if it is out of range, the stored one is not
  // tried instead.
  const auto& where = state.config.weather_location ? state.config.weather_location
                                                    : state.smart_store.weather_location;
  // Written as a negated "within the limit" so that NaN, which fails every comparison, is rejected
  // too. Exactly 90 or 180 degrees passes.
  if (!where || !(std::abs(where->latitude) <= kLatitudeLimit) ||
      !(std::abs(where->longitude_east) <= kLongitudeLimit)) {
    state.weather_note = std::string(kNoLocation);
    return std::nullopt;
  }
  return *where;
}

// A condition, or the text of what went wrong.
using FetchOutcome = std::variant<WeatherCondition, std::string>;

// Runs outside the lock, so it works from its arguments alone and must not touch the session
// state.
FetchOutcome fetch(JsonGet& http, const WeatherCoordinates& where) {
  auto answer = http.get(
      JsonGetRequest{forecast_url(where), {}, std::chrono::seconds(5), std::chrono::seconds(30)});
  if (!answer) return fmt::format("weather fetch failed: {}", answer.error());
  if (auto condition = OpenMeteo::parse(*answer)) return *condition;
  // If the compact writer fails, dump supplies the text, so the message still shows the answer.
  auto text = json::write_compact(*answer);
  return fmt::format("weather answer carried no mappable weather_code: {}",
                     text ? *text : answer->dump());
}

void record(SessionState& state, const FetchOutcome& outcome, WallClockTime now) {
  if (const auto* condition = std::get_if<WeatherCondition>(&outcome)) {
    state.log(fmt::format("kestarad: weather condition {}", log_word(*condition)));
    // Condition, fetch time and note change together: a new condition restarts the 900 seconds and
    // clears an old complaint.
    state.weather = *condition;
    state.weather_fetched_at = now;
    state.weather_note.reset();
    return;
  }
  const auto& text = std::get<std::string>(outcome);
  state.log("kestarad: " + text);
  // The last condition and its fetch time stay, so playlists keep working with it and the next
  // round tries again instead of waiting another 900 seconds.
  state.weather_note = text;
}

// One check: a fetch when one is due, then the scheduler with the time after it.
asio::awaitable<void> check(Session& session) {
  const WallClockTime now = session.platform->now();
  std::shared_ptr<JsonGet> http;
  std::uint64_t epoch = 0;
  const auto where = co_await session.state.locked([&](SessionState& state) {
    // A shared copy keeps the client alive during the fetch even if the state is given another one
    // meanwhile.
    http = state.http;
    epoch = state.weather_epoch;
    return due_fetch(state, now);
  });
  // With nothing due the round ends here, without running the scheduler or broadcasting.
  if (!where) co_return;
  const FetchOutcome outcome = co_await run_blocking([&] { return fetch(*http, *where); });
  // The fetch may have taken a while, so the time is read again; freshness and the scheduler both
  // count from the answer, not from the request.
  const TimeSample after = TimeSample::take(*session.platform);
  co_await change_and_broadcast(session, [&](SessionState& state) {
    // Settings that moved the location or switched weather off meanwhile also woke the task,
    // which asks again at once.
    if (state.weather_epoch == epoch)
      record(state, outcome, after.now);
    else
      state.log("kestarad: weather answer dropped: the location or the switch changed meanwhile");
    // Runs after a failed or dropped answer as well, with whatever condition the state then holds.
    return run_smart_scheduler(state, after.now, after.utc_offset_minutes);
  });
}

}  // namespace

namespace OpenMeteo {

std::optional<WeatherCondition> parse(const json::Value& answer) {
  if (!answer.is_object()) return std::nullopt;
  const auto current = answer.find("current");
  if (current == answer.end() || !current->is_object()) return std::nullopt;
  const auto code = current->find("weather_code");
  if (code == current->end() || !code->is_number_integer()) return std::nullopt;
  // Non-negative signed integers are accepted; a negative one would turn into a huge number in the
  // unsigned conversion below.
  if (!code->is_number_unsigned() && code->get<std::int64_t>() < 0) return std::nullopt;
  const std::uint64_t wmo = code->get<std::uint64_t>();
  // Codes outside the listed values give none rather than a guess: 61 is Rain and 75 is Snow, but
  // 95 matches nothing and fetch reports it as not mappable.
  if (wmo <= 1) return WeatherCondition::Clear;
  if (wmo == 2 || wmo == 3 || wmo == 45 || wmo == 48) return WeatherCondition::Clouds;
  if ((wmo >= 51 && wmo <= 67) || (wmo >= 80 && wmo <= 82)) return WeatherCondition::Rain;
  if ((wmo >= 71 && wmo <= 77) || wmo == 85 || wmo == 86) return WeatherCondition::Snow;
  return std::nullopt;
}

}  // namespace OpenMeteo

std::string_view log_word(WeatherCondition condition) {
  switch (condition) {
    case WeatherCondition::Rain:
      return "Rain";
    case WeatherCondition::Snow:
      return "Snow";
    case WeatherCondition::Clear:
      return "Clear";
    case WeatherCondition::Clouds:
      return "Clouds";
  }
  // Reached only by a value outside the four enumerators; the function must still return
  // something.
  return "Rain";
}

std::string query_number(double degrees) {
  // Fixed notation without a precision is the shortest form that reads back the same.
  std::array<char, 400> text;
  // Even the longest fixed form of a double fits in 400 characters, so the error code needs no
  // check. to_chars also ignores the locale, so the decimal sign stays a point, and 0.00001 is not
  // written as 1e-05.
  const auto written =
      std::to_chars(text.data(), text.data() + text.size(), degrees, std::chars_format::fixed);
  return std::string(text.data(), written.ptr);
}

std::string forecast_url(const WeatherCoordinates& where) {
  return fmt::format(
      "https://{}/v1/forecast?latitude={}&longitude={}&current=weather_code&timezone=UTC",
      kForecastHost, query_number(where.latitude), query_number(where.longitude_east));
}

asio::awaitable<void> weather_task(std::shared_ptr<Session> session,
                                   std::chrono::nanoseconds period) {
  using namespace asio::experimental::awaitable_operators;
  // Fetched once under the lock and reused, so the state must keep this same wake object for the
  // life of the task.
  const auto wake =
      co_await session->state.locked([](SessionState& state) { return state.weather_wake; });
  for (;;) {
    co_await check(*session);
    session->passes.weather.fetch_add(1, std::memory_order_release);
    // The operator ends the wait when either side finishes and cancels the other, so a wake brings
    // the next check forward and a full period starts after that one.
    co_await (session->clock->sleep_until(session->clock->now().steady + period) || wake->wait());
  }
}

}  // namespace session
