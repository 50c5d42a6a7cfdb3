#pragma once
// Smart playlists change wallpapers by themselves: once a second, and right after each weather
// fetch, the scheduler (smart_scheduler.h) is run over the locked state and its choices applied,
// screen by screen.

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/core/smart_rule.h"
#include "engine/session/session.h"

namespace session {

inline constexpr std::chrono::seconds kSmartTickPeriod(1);

// The weather as smart rules see it at `now`: off, unknown (nothing learned, or learned 900 s or
// more ago), or the condition learned last.
WeatherReading weather_reading(const SessionState& state, WallClockTime now);

// One scheduler pass at `now`: nothing in screen-share mode; else each due item applied to its
// screen, a WallpaperApplied or an Error per choice, in the order chosen.
std::vector<Event> run_smart_scheduler(SessionState& state, WallClockTime now,
                                       std::optional<std::int32_t> utc_offset_minutes);

// Runs the scheduler once per period, the period counted from the end of the last pass, so that
// passes never catch up. Never returns.
asio::awaitable<void> smart_tick(std::shared_ptr<Session> session, std::chrono::nanoseconds period);

}  // namespace session
