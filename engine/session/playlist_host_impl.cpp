/*
 * Gives playlist requests access to the session through the PlaylistHost interface. Reads and
 * saves go straight to the referenced state, but the time sample and the effective pause reasons
 * are fixed at construction, so one request sees the same values throughout. Events are only
 * appended to the caller's vector, in the order they were broadcast.
 */
#include "engine/session/playlist_host_impl.h"

namespace session {

StatePlaylistHost::StatePlaylistHost(SessionState& state, TimeSample time,
                                     std::vector<Event>& events)
    : state_(state),
      time_(time),
      events_(events),
      effective_reasons_(effective_pause_reasons(state)) {}

SmartStore& StatePlaylistHost::smart_store() { return state_.smart_store; }

const DaemonConfig& StatePlaylistHost::settings() const { return state_.config; }

std::optional<LearnedWeather> StatePlaylistHost::last_weather() const {
  // A reading counts only together with its fetch time; with either absent the answer is none.
  if (!state_.weather || !state_.weather_fetched_at) return std::nullopt;
  return LearnedWeather{*state_.weather, *state_.weather_fetched_at};
}

std::optional<std::string> StatePlaylistHost::weather_note() const { return state_.weather_note; }

const PomodoroTimer& StatePlaylistHost::timer() const { return state_.timer; }

const PauseReasons& StatePlaylistHost::pause_reasons() const { return effective_reasons_; }

void StatePlaylistHost::broadcast(const Event& event) { events_.push_back(event); }

void StatePlaylistHost::save_smart_playlists() {
  if (state_.data_dir) smart::save_after_change(state_.smart_store, *state_.data_dir, state_.log);
}

void StatePlaylistHost::wake_weather() { state_.weather_wake->notify_one(); }

WallClockTime StatePlaylistHost::now() { return time_.now; }

std::optional<std::int32_t> StatePlaylistHost::utc_offset_minutes_at(WallClockTime t) {
  // Every question about the request's own instant gets the sampled answer.
  if (t == time_.now) return time_.utc_offset_minutes;
  // Another instant may have another offset, for example across a daylight-saving change, so the
  // platform is asked.
  return state_.platform->utc_offset_minutes_at(t);
}

void StatePlaylistHost::log(std::string_view line) { state_.log(line); }

}  // namespace session
