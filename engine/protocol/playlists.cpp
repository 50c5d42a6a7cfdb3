/*
 * Answers the smart-playlist requests against the host's one store and works out what a playlist
 * plays at a given moment. A request that changes something runs its checks first, so a refusal
 * returns before the store is touched; then it writes, saves, broadcasts and builds the reply from
 * the stored playlist. A playlist's status is not stored: it is derived for each view from a
 * `RuleContext` of time, windows, focus and weather. Pointers into the store are held across these
 * steps, which relies on the session's lock and on nothing resizing the list meanwhile.
 */
#include "engine/protocol/playlists.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/schedule.h"
#include "engine/protocol/records.h"

namespace protocol {

namespace {

// Wraps one error alternative in `SmartPlaylistError` so that the wording of every refusal made
// here comes from its `to_string`.
template <class E>
Err<std::string> refuse(E error) {
  return Err(to_string(SmartPlaylistError{std::move(error)}));
}

// Whole seconds since 1970, 0 for a clock that reads earlier.
std::int64_t unix_seconds(WallClockTime t) {
  // `floor` rounds towards the past, so half a second before 1970 becomes -1 and is then raised to
  // 0.
  return std::max<std::int64_t>(
      0, std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count());
}

bool follows_weather(const SmartPlaylist& p) {
  return p.rule && std::holds_alternative<SmartRule::Weather>(p.rule->variant);
}

// Also the guard for dereferencing `rule` and `time_of_day()`: true means that both are there.
bool is_time_of_day(const SmartPlaylist& p) { return p.rule && p.rule->time_of_day() != nullptr; }

// Switching on is refused only for want of weather; unknown weather or a rule that does not
// match now still allows it.
Result<void> activation_check(const SmartPlaylist& p, PlaylistHost& host) {
  if (p.rule && p.rule->status(rule_context(host)) == RuleStatus::WeatherDisabled)
    return refuse(SmartPlaylistError::NeedsWeather{});
  return {};
}

// Switches off every active playlist with another id that would play on a screen of `activated`.
// Weather playlists for different conditions never play at the same time, so they may stay on
// together.
void switch_off_rivals(SmartStore& store, const SmartPlaylist& activated) {
  // Only flags change, never the list itself, so a caller's pointer into the store stays valid.
  for (SmartPlaylist& other : store.playlists)
    if (other.id != activated.id && other.active && activated.rivals(other)) other.active = false;
}

// The smallest "custom-N" from 1 that no playlist has.
std::string free_custom_id(const SmartStore& store) {
  // With "custom-1" and "custom-3" taken this gives "custom-2", so the id of a deleted playlist
  // can be handed out again.
  for (std::uint64_t n = 1;; ++n) {
    std::string id = fmt::format("custom-{}", n);
    if (store.find(id) == nullptr) return id;
  }
}

// The event carries the playback status derived from the pause reasons and nothing about the
// playlist that changed.
void broadcast_state(PlaylistHost& host) {
  host.broadcast(Event{Event::StateChanged{PlaybackStatus::from_reasons(host.pause_reasons())}});
}

// Reads the flag from the playlist, so call it after `active` has been set.
void log_switch(PlaylistHost& host, const SmartPlaylist& p) {
  host.log(fmt::format("kestarad: smart playlist {} turned {}", p.id, p.active ? "on" : "off"));
}

// Builds a fresh context, so the reply's status reflects the store after the change.
json::Value playlist_result(PlaylistHost& host, const SmartPlaylist& p) {
  json::Value result = json::Value::object();
  result["playlist"] = playlist_view(p, rule_context(host));
  return result;
}

struct ViewStatus {
  std::string_view status;
  std::optional<std::string_view> blocked_reason;
};

ViewStatus view_status(const SmartPlaylist& p, const RuleContext& context) {
  // Waiting for the weather shows also on a playlist that is switched off.
  std::optional<std::string_view> reason;
  // Stays empty without a rule, and an empty optional equals neither weather status below, so such
  // a playlist is never blocked.
  const std::optional<RuleStatus> status =
      p.rule ? std::optional(p.rule->status(context)) : std::nullopt;
  if (status == RuleStatus::WeatherDisabled) reason = "weather_disabled";
  if (status == RuleStatus::WeatherUnavailable) reason = "weather_unavailable";

  if (!p.active) return {"inactive", reason};
  if (reason) return {"blocked", reason};
  // Being switched on is not enough for "active": a focus playlist outside focus has no pool, and
  // one without a rule may have an empty list. Both show as "inactive" with no reason.
  const std::vector<WallpaperItem>* pool = playing_pool(p, context);
  return {pool != nullptr && !pool->empty() ? "active" : "inactive", reason};
}

}  // namespace

RuleContext rule_context(WallClockTime now, std::optional<std::int32_t> utc_offset_min,
                         const DayWindows& windows, bool focus_active, WeatherReading weather) {
  RuleContext context;
  // Without an offset `local_minutes` keeps its default instead of being computed as if the zone
  // were UTC.
  if (utc_offset_min)
    context.local_minutes = schedule::local_minutes(unix_seconds(now), *utc_offset_min);
  context.windows = windows;
  context.focus_active = focus_active;
  context.weather = std::move(weather);
  return context;
}

RuleContext rule_context(PlaylistHost& host) {
  // The clock is read once, so the UTC offset, the local time and the age of the weather all refer
  // to the same instant.
  const WallClockTime now = host.now();
  const std::optional<LearnedWeather> learned = host.last_weather();
  return rule_context(
      now, host.utc_offset_minutes_at(now), host.smart_store().windows, host.timer().in_focus(),
      smart::weather_reading(host.settings().weather_enabled,
                             learned ? std::optional(learned->condition) : std::nullopt,
                             learned ? learned->learned_at : now, now));
}

const std::vector<WallpaperItem>* playing_pool(const SmartPlaylist& playlist,
                                               const RuleContext& context) {
  if (!playlist.rule) return &playlist.items;
  // Must come before the status test: a time-of-day rule plays a list held in the rule, not the
  // playlist's own `items`.
  if (playlist.rule->time_of_day() != nullptr) return playlist.rule->pool_at(context);
  return playlist.rule->status(context) == RuleStatus::Matching ? &playlist.items : nullptr;
}

json::Value playlist_view(const SmartPlaylist& playlist, const RuleContext& context) {
  const ViewStatus status = view_status(playlist, context);
  json::Value view = playlist.to_value();
  view["status"] = std::string(status.status);
  view["blocked_reason"] =
      status.blocked_reason ? json::Value(std::string(*status.blocked_reason)) : json::Value();
  return view;
}

Result<json::Value> playlists_list(PlaylistHost& host) {
  const SmartStore& store = host.smart_store();
  // One context serves all the views, so no two playlists are judged at different moments.
  const RuleContext context = rule_context(host);
  json::Value views = json::Value::array();
  for (const SmartPlaylist& p : store.playlists) views.push_back(playlist_view(p, context));

  const DaemonConfig& settings = host.settings();
  const std::optional<LearnedWeather> learned = host.last_weather();
  // The daemon's own location wins; the store's is used only when the settings have none.
  const std::optional<WeatherCoordinates>& location =
      settings.weather_location ? settings.weather_location : store.weather_location;
  const std::optional<std::string> note = host.weather_note();
  json::Value weather = json::Value::object();
  // Shows the last learned condition whatever its age and even with weather switched off, unlike
  // the reading the rules get.
  weather["condition"] = learned ? to_value(learned->condition) : json::Value();
  weather["enabled"] = settings.weather_enabled;
  weather["location"] = location ? location->to_value() : json::Value();
  weather["note"] = note ? json::Value(*note) : json::Value();

  json::Value result = json::Value::object();
  result["playlists"] = std::move(views);
  result["weather"] = std::move(weather);
  result["windows"] = store.windows.to_value();
  return result;
}

Result<json::Value> playlist_create(PlaylistHost& host, const PlaylistCreateParams& params) {
  SmartStore& store = host.smart_store();
  SmartPlaylist created;  // switched off, no preset, the default interval
  created.id = free_custom_id(store);
  created.name = params.name;
  created.items = params.items;
  created.rule = params.rule;
  created.displays = params.displays;
  if (params.interval_min) created.interval_min = *params.interval_min;
  // Checked while the playlist is still a local, so an invalid one never enters the store.
  if (Result<void> valid = created.validate(); !valid)
    return refuse(SmartPlaylistError::Invalid{valid.error()});

  store.playlists.push_back(std::move(created));
  host.save_smart_playlists();
  broadcast_state(host);
  // `created` has been moved from, so the reply reads the stored element.
  return playlist_result(host, store.playlists.back());
}

Result<json::Value> playlist_update(PlaylistHost& host, std::string_view id,
                                    const PlaylistUpdateParams& params) {
  SmartStore& store = host.smart_store();
  SmartPlaylist* stored = store.find_mut(id);
  if (stored == nullptr) return refuse(SmartPlaylistError::UnknownPlaylist{std::string(id)});

  // An absent `active` compares unequal to true, so only an explicit true counts; false and absent
  // both skip the weather check and the rivals.
  const bool activating = params.active == true;
  if (activating)
    if (Result<void> allowed = activation_check(*stored, host); !allowed)
      return Err(allowed.error());
  // These refusals also protect the dereferences of `changed.rule` further down, which have no
  // check of their own.
  if (params.slot_items && !is_time_of_day(*stored))
    return refuse(SmartPlaylistError::Invalid{"slot_items only applies to the time-of-day preset"});
  if (params.schedule) {
    if (!is_time_of_day(*stored))
      return refuse(SmartPlaylistError::Invalid{"schedule only applies to time-of-day playlists"});
    if (Result<void> valid = smart::validate_schedule(*params.schedule); !valid)
      return refuse(SmartPlaylistError::Invalid{valid.error()});
  }

  // Changes go to a copy so that a failed check leaves the stored playlist untouched.
  SmartPlaylist changed = *stored;
  if (params.name) changed.name = *params.name;
  if (params.items) changed.items = *params.items;
  if (params.slot_items) params.slot_items->apply_to(*changed.rule);
  if (params.schedule) changed.rule->time_of_day()->schedule = *params.schedule;
  if (params.displays) changed.displays = *params.displays;
  if (params.interval_min) changed.interval_min = *params.interval_min;
  if (params.active) changed.active = *params.active;
  if (Result<void> valid = changed.validate(); !valid)
    return refuse(SmartPlaylistError::Invalid{valid.error()});

  // Runs after validation, so a refused update switches nothing off, and takes the changed copy so
  // that newly given displays decide who the rivals are.
  if (activating) switch_off_rivals(store, changed);
  *stored = std::move(changed);
  host.save_smart_playlists();
  // Whether or not it was switched on now, an active weather playlist may need a fetch.
  if (stored->active && follows_weather(*stored)) host.wake_weather();
  broadcast_state(host);
  return playlist_result(host, *stored);
}

Result<json::Value> playlist_delete(PlaylistHost& host, std::string_view id) {
  SmartStore& store = host.smart_store();
  const SmartPlaylist* stored = store.find(id);
  if (stored == nullptr) return refuse(SmartPlaylistError::UnknownPlaylist{std::string(id)});
  if (stored->preset) return refuse(SmartPlaylistError::PresetNotDeletable{stored->id});

  // `find` points into the vector, so the distance from `data()` is the element's index. `stored`
  // must not be used after the erase.
  store.playlists.erase(store.playlists.begin() + (stored - store.playlists.data()));
  host.save_smart_playlists();
  broadcast_state(host);
  json::Value result = json::Value::object();
  result["deleted"] = true;
  return result;
}

Result<json::Value> playlist_activate(PlaylistHost& host, std::string_view id) {
  SmartStore& store = host.smart_store();
  SmartPlaylist* stored = store.find_mut(id);
  if (stored == nullptr) return refuse(SmartPlaylistError::UnknownPlaylist{std::string(id)});
  if (Result<void> allowed = activation_check(*stored, host); !allowed) return Err(allowed.error());

  // Works on the stored playlist directly, since only `active` changes. Activating one that is
  // already on goes through the same steps again.
  switch_off_rivals(store, *stored);
  stored->active = true;
  host.save_smart_playlists();
  log_switch(host, *stored);
  if (follows_weather(*stored)) host.wake_weather();
  broadcast_state(host);
  return playlist_result(host, *stored);
}

Result<json::Value> playlist_deactivate(PlaylistHost& host, std::string_view id) {
  SmartPlaylist* stored = host.smart_store().find_mut(id);
  if (stored == nullptr) return refuse(SmartPlaylistError::UnknownPlaylist{std::string(id)});

  // Needs no weather check and touches no other playlist: rivals switched off by an earlier
  // activation stay off.
  stored->active = false;
  host.save_smart_playlists();
  log_switch(host, *stored);
  broadcast_state(host);
  return playlist_result(host, *stored);
}

}  // namespace protocol
