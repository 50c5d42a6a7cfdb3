#pragma once
// What the playlist requests need of the engine session. The session implements it over its own
// state; every call is made while the session's state lock is held, for the whole request.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/core/config.h"
#include "engine/core/pause.h"
#include "engine/core/pomodoro.h"
#include "engine/core/smart.h"
#include "engine/core/smart_rule.h"
#include "engine/protocol/reply.h"

// The last condition the weather task learned, and when.
struct LearnedWeather {
  WeatherCondition condition = WeatherCondition::Rain;
  WallClockTime learned_at;

  bool operator==(const LearnedWeather&) const = default;
};

class PlaylistHost {
 public:
  virtual ~PlaylistHost() = default;

  // The engine's one smart-playlist store.
  virtual SmartStore& smart_store() = 0;
  // The daemon settings; the requests read `weather_enabled` and `weather_location`.
  virtual const DaemonConfig& settings() const = 0;
  // None until the weather task has learned a condition; kept however old it grows.
  virtual std::optional<LearnedWeather> last_weather() const = 0;
  // The weather task's last note, such as "weather is on but no location is configured".
  virtual std::optional<std::string> weather_note() const = 0;
  virtual const PomodoroTimer& timer() const = 0;
  // The active pause reasons, from which the current playback status follows.
  virtual const PauseReasons& pause_reasons() const = 0;

  // Sends an event to every client connection.
  virtual void broadcast(const Event& event) = 0;
  // Saves the smart-playlist store after a change when the session knows its data directory
  // (`smart::save_after_change`): a failure is logged and the change stays in memory.
  virtual void save_smart_playlists() = 0;
  // Makes the weather task fetch the weather at once.
  virtual void wake_weather() = 0;

  // The wall clock, and minutes east of UTC at an instant (none when the system cannot tell).
  virtual WallClockTime now() = 0;
  virtual std::optional<std::int32_t> utc_offset_minutes_at(WallClockTime t) = 0;

  // One diagnostic line for standard error, without its line end.
  virtual void log(std::string_view line) = 0;
};
