#pragma once
// A `PlaylistHost` for tests: plain members the test sets, and a record of everything the requests
// did to the session, in order.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/protocol/playlist_host.h"

namespace fakes {

class FakePlaylistHost final : public PlaylistHost {
 public:
  // 2023-11-14 22:13:20 UTC.
  static constexpr std::int64_t kStartUnixSecs = 1'700'000'000;

  // A store seeded with the five presets, weather off, the focus timer idle, playback active.
  FakePlaylistHost() { store.seed_presets(); }

  // --- the session's state, set by the test ------------------------------------------------------
  SmartStore store;
  DaemonConfig config;
  std::optional<LearnedWeather> weather;
  std::optional<std::string> note;
  PomodoroTimer pomodoro = PomodoroTimer::idle();
  PauseReasons reasons;
  WallClockTime clock{std::chrono::seconds(kStartUnixSecs)};
  std::optional<std::int32_t> utc_offset_min = 0;

  // --- what the requests did ---------------------------------------------------------------------
  // "save", "broadcast", "wake_weather" and "log: <line>", in call order.
  std::vector<std::string> calls;
  std::vector<Event> events;
  std::vector<SmartStore> saved;  // the store as each save found it

  // --- PlaylistHost ------------------------------------------------------------------------------
  SmartStore& smart_store() override { return store; }
  const DaemonConfig& settings() const override { return config; }
  std::optional<LearnedWeather> last_weather() const override { return weather; }
  std::optional<std::string> weather_note() const override { return note; }
  const PomodoroTimer& timer() const override { return pomodoro; }
  const PauseReasons& pause_reasons() const override { return reasons; }

  void broadcast(const Event& event) override {
    calls.push_back("broadcast");
    events.push_back(event);
  }
  void save_smart_playlists() override {
    calls.push_back("save");
    saved.push_back(store);
  }
  void wake_weather() override { calls.push_back("wake_weather"); }

  WallClockTime now() override { return clock; }
  std::optional<std::int32_t> utc_offset_minutes_at(WallClockTime) override {
    return utc_offset_min;
  }

  void log(std::string_view line) override { calls.push_back("log: " + std::string(line)); }
};

}  // namespace fakes
