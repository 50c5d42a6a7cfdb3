#pragma once
// The session as the smart-playlist requests see it: a view of the locked state for one request,
// answering "now" with the request's one time sample and collecting the events the request
// produces, to be broadcast after the locked section.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/protocol/playlist_host.h"
#include "engine/protocol/reply.h"
#include "engine/session/session_state.h"
#include "engine/session/time_sample.h"

namespace session {

class StatePlaylistHost final : public PlaylistHost {
 public:
  // `state` and `events` must outlive the host; it lives for one locked section.
  StatePlaylistHost(SessionState& state, TimeSample time, std::vector<Event>& events);

  SmartStore& smart_store() override;
  const DaemonConfig& settings() const override;
  std::optional<LearnedWeather> last_weather() const override;
  std::optional<std::string> weather_note() const override;
  const PomodoroTimer& timer() const override;
  // The effective reasons: those the active scene ignores left out.
  const PauseReasons& pause_reasons() const override;
  void broadcast(const Event& event) override;
  void save_smart_playlists() override;
  void wake_weather() override;
  WallClockTime now() override;
  std::optional<std::int32_t> utc_offset_minutes_at(WallClockTime t) override;
  void log(std::string_view line) override;

 private:
  SessionState& state_;
  const TimeSample time_;
  std::vector<Event>& events_;
  const PauseReasons effective_reasons_;
};

}  // namespace session
