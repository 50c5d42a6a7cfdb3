#pragma once
// The six smart-playlist requests. Each takes its parsed parameters and the session (as a
// `PlaylistHost`) and answers with its result value (keys sorted) or the reply's error text. A
// request that fails changes, saves and broadcasts nothing; one that succeeds saves the store and
// broadcasts `StateChanged` before it returns, so the event lines follow the reply's.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/json/value.h"
#include "common/result.h"
#include "engine/core/smart.h"
#include "engine/core/smart_rule.h"
#include "engine/protocol/playlist_host.h"
#include "engine/protocol/playlist_params.h"

namespace protocol {

// The moment in which rules are judged: the local time at `now` (none without a UTC offset), the
// store's day windows, whether the focus timer is in focus, and the weather as rules see it. The
// one way every smart-playlist path builds it, so replies and the scheduler never disagree.
RuleContext rule_context(WallClockTime now, std::optional<std::int32_t> utc_offset_min,
                         const DayWindows& windows, bool focus_active, WeatherReading weather);
// The same for the session as it is now.
RuleContext rule_context(PlaylistHost& host);

// The items a playlist plays now, switched on or not: its own without a rule or while its weather
// or focus rule holds, a time-of-day rule's selected list; none when nothing plays. A view into the
// playlist.
const std::vector<WallpaperItem>* playing_pool(const SmartPlaylist& playlist,
                                               const RuleContext& context);

// A playlist as replies show it: its members plus "status" ("active", "inactive", "blocked") and
// "blocked_reason" ("weather_disabled", "weather_unavailable" or null).
json::Value playlist_view(const SmartPlaylist& playlist, const RuleContext& context);

// {"playlists": [views], "weather": {condition, enabled, location, note}, "windows": {...}}
Result<json::Value> playlists_list(PlaylistHost& host);
// {"playlist": view}: a new "custom-N", switched off, 30 minutes unless given.
Result<json::Value> playlist_create(PlaylistHost& host, const PlaylistCreateParams& params);
// {"playlist": view}
Result<json::Value> playlist_update(PlaylistHost& host, std::string_view id,
                                    const PlaylistUpdateParams& params);
// {"deleted": true}; presets cannot be deleted.
Result<json::Value> playlist_delete(PlaylistHost& host, std::string_view id);
// {"playlist": view}: switched on, after switching off the playlists it would share a screen with.
Result<json::Value> playlist_activate(PlaylistHost& host, std::string_view id);
// {"playlist": view}
Result<json::Value> playlist_deactivate(PlaylistHost& host, std::string_view id);

}  // namespace protocol
