/*
 * Runs the playlist requests against a fake host and checks the reply, the changed store and the
 * effects on the host. The fake records saves, log lines, weather wake-ups and broadcasts in one
 * ordered call list, so the tests pin down the sequence as well as the outcome: save first,
 * broadcast last. A refused request must leave both the store and that list untouched. Further
 * tests cover the parts the requests rest on: the rule context built from clock, weather and focus
 * timer, and the view that turns a playlist and a context into a status. The tests on rivals
 * settle which other playlists go off when one is switched on.
 */
#include "engine/protocol/playlists.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/reader.h"
#include "common/json/record.h"
#include "common/json/tests/json_testing.h"
#include "engine/core/tests/wallpaper_items.h"
#include "engine/protocol/reply.h"
#include "engine/protocol/tests/fake_playlist_host.h"

namespace {

using json::testing::parse;

using std::chrono::seconds;

// Midnight UTC of the fake host's start day.
constexpr std::int64_t kMidnightUnixSecs = 1'699'920'000;

// A text that does not parse marks the test as failed and yields an empty record, so the test runs
// on. A fatal assertion is not possible here, because GoogleTest allows those only in functions
// returning void.
PlaylistCreateParams create_params(std::string_view text) {
  auto p = PlaylistCreateParams::from_value(parse(text));
  EXPECT_TRUE(p) << text;
  return p ? *p : PlaylistCreateParams{};
}

// Works like create_params. An "id" inside the text has no effect on which playlist changes, so
// most texts leave it out and pass the id to the request itself.
PlaylistUpdateParams update_params(std::string_view text) {
  auto p = PlaylistUpdateParams::from_value(parse(text));
  EXPECT_TRUE(p) << text;
  return p ? *p : PlaylistUpdateParams{};
}

SmartRule weather_rule(WeatherCondition c) { return SmartRule{SmartRule::Weather{c}}; }

// Items and interval keep their defaults, so a playlist made here without a rule shows as inactive
// even when switched on, until a test gives it items. An empty display list stands for every
// screen.
SmartPlaylist custom(std::string id, std::vector<ScreenId> displays, bool active,
                     std::optional<SmartRule> rule = std::nullopt) {
  SmartPlaylist p;
  p.id = std::move(id);
  p.name = "Mine";
  p.displays = std::move(displays);
  p.active = active;
  p.rule = std::move(rule);
  return p;
}

// Builds the event a successful change is expected to broadcast. It carries the playback status
// derived from the pause reasons, not the playlist that changed.
Event state_changed(PauseReasons reasons = {}) {
  return Event{Event::StateChanged{PlaybackStatus::from_reasons(reasons)}};
}

class PlaylistRequests : public ::testing::Test {
 protected:
  // Returns a reference into the store, so do not hold it while playlists are added or replaced.
  // An unknown id is reported and then dereferenced all the same, so callers must name a playlist
  // that exists.
  SmartPlaylist& stored(std::string_view id) {
    SmartPlaylist* p = host.store.find_mut(id);
    EXPECT_NE(p, nullptr) << id;
    return *p;
  }

  // The ids come in store order, not in the order of switching on, and expected lists have to be
  // written the same way.
  std::vector<std::string> active_ids() const {
    std::vector<std::string> ids;
    for (const SmartPlaylist& p : host.store.playlists)
      if (p.active) ids.push_back(p.id);
    return ids;
  }

  // Switched-off playlists are included, so this shows the position of new and deleted entries.
  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const SmartPlaylist& p : host.store.playlists) out.push_back(p.id);
    return out;
  }

  // The local time of day, in minutes; the host's UTC offset is 0.
  void at_local(int minutes) {
    // For example, 420 gives 07:00, which is 25,200 seconds after midnight. Widening before the
    // multiplication keeps the arithmetic in 64 bits.
    host.clock = WallClockTime(seconds(kMidnightUnixSecs + std::int64_t{minutes} * 60));
  }

  void learned(WeatherCondition c, std::int64_t seconds_ago) {
    // The age counts back from the host's clock at the time of this call, so set the clock first.
    // A negative age puts the reading in the future.
    host.weather = LearnedWeather{c, host.clock - seconds(seconds_ago)};
  }

  // A refused request answers with `error` and leaves no trace on the session.
  void expect_refused(const Result<json::Value>& got, std::string_view error,
                      const SmartStore& before) {
    // A fatal failure leaves only this helper, not the calling test, but it protects the error()
    // call below. The call list must be empty in full, so no earlier request of the same test may
    // have succeeded unless the list was cleared.
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), error);
    EXPECT_EQ(host.store, before);
    EXPECT_EQ(host.calls, std::vector<std::string>{});
  }

  // GoogleTest builds a new fixture for each test, so every test starts with a fresh host. Its
  // store already holds five presets, in the order time-of-day, rainy, snow, sunny, focus-hours,
  // and weather is off.
  fakes::FakePlaylistHost host;
};

// --- the view's status --------------------------------------------------------------------------

TEST(PlaylistView, StatusAndBlockedReason) {
  RuleContext morning;
  // 420 is 07:00, inside the default morning window of 360 to 720, so the time-of-day cases select
  // the morning pool.
  morning.local_minutes = 420;
  // Copies the morning context and changes only weather and focus, so a case cannot disturb the
  // ones after it.
  const auto with = [&](WeatherReading w, bool focus = false) {
    RuleContext c = morning;
    c.weather = w;
    c.focus_active = focus;
    return c;
  };
  const WeatherReading off{WeatherReading::Disabled{}};
  const WeatherReading unknown{WeatherReading::Unavailable{}};
  const WeatherReading rain{WeatherReading::Known{WeatherCondition::Rain}};
  const WeatherReading clouds{WeatherReading::Known{WeatherCondition::Clouds}};
  const SmartRule focus{SmartRule::FocusHours{}};
  // This rule has pictures for the night only. At 07:00 it has nothing to play, while the copy
  // below, with a morning picture added, does.
  SmartRule::TimeOfDay pools;
  pools.night = {image("/n.png")};
  SmartRule::TimeOfDay morning_pool = pools;
  morning_pool.morning = {image("/m.png")};
  RuleContext no_local_time = morning;
  // Without a local time no pool can be selected, so a rule with a filled morning pool still ends
  // up inactive.
  no_local_time.local_minutes.reset();

  // An active status needs three things: the playlist is on, its rule matches, and there is
  // something to play. Only a switched-on playlist can be blocked, and only when its rule needs
  // weather that cannot be read. A known but different condition is plain inactive, without a
  // reason.
  struct Case {
    std::string_view what;
    std::optional<SmartRule> rule;
    bool active;
    bool has_items;
    RuleContext context;
    std::string_view status;
    std::optional<std::string_view> reason;
  };
  const Case cases[] = {
      {"no rule, off", std::nullopt, false, true, morning, "inactive", std::nullopt},
      {"no rule, on, empty", std::nullopt, true, false, morning, "inactive", std::nullopt},
      {"no rule, on, items", std::nullopt, true, true, morning, "active", std::nullopt},
      // The reason shows whether or not the playlist is on.
      {"weather off, switched off", weather_rule(WeatherCondition::Rain), false, true, with(off),
       "inactive", "weather_disabled"},
      {"weather unknown, switched off", weather_rule(WeatherCondition::Rain), false, true,
       with(unknown), "inactive", "weather_unavailable"},
      {"weather off, on", weather_rule(WeatherCondition::Rain), true, true, with(off), "blocked",
       "weather_disabled"},
      {"weather unknown, on", weather_rule(WeatherCondition::Rain), true, true, with(unknown),
       "blocked", "weather_unavailable"},
      {"other condition", weather_rule(WeatherCondition::Rain), true, true, with(clouds),
       "inactive", std::nullopt},
      {"own condition", weather_rule(WeatherCondition::Rain), true, true, with(rain), "active",
       std::nullopt},
      {"own condition, no items", weather_rule(WeatherCondition::Rain), true, false, with(rain),
       "inactive", std::nullopt},
      // Only weather rules need the weather.
      {"focus running", focus, true, true, with(off, true), "active", std::nullopt},
      {"focus running, no items", focus, true, false, with(off, true), "inactive", std::nullopt},
      {"no focus", focus, true, true, with(off), "inactive", std::nullopt},
      // A time-of-day rule plays the selected pool, not the playlist's own items.
      {"morning pool", SmartRule{morning_pool}, true, false, morning, "active", std::nullopt},
      {"empty morning pool", SmartRule{pools}, true, true, morning, "inactive", std::nullopt},
      {"no local time", SmartRule{morning_pool}, true, true, no_local_time, "inactive",
       std::nullopt},
      {"time of day, off", SmartRule{morning_pool}, false, true, morning, "inactive", std::nullopt},
  };
  for (const Case& c : cases) {
    SmartPlaylist p = custom("custom-1", {}, c.active, c.rule);
    // The "morning pool" case leaves the own items empty and "empty morning pool" fills them,
    // which proves that a time-of-day rule ignores them in both directions.
    if (c.has_items) p.items = {image("/own.png")};
    const json::Value view = protocol::playlist_view(p, c.context);
    EXPECT_EQ(view["status"], std::string(c.status)) << c.what;
    // Where a case names no reason, the view must hold JSON null.
    EXPECT_EQ(view["blocked_reason"],
              c.reason ? json::Value(std::string(*c.reason)) : json::Value())
        << c.what;
  }
}

TEST(PlaylistView, MembersAndRule) {
  SmartPlaylist p = custom("custom-4", {"2"}, true, weather_rule(WeatherCondition::Snow));
  p.items = {image("/a.png")};
  p.interval_min = 12;
  RuleContext c;
  c.weather = WeatherReading{WeatherReading::Known{WeatherCondition::Snow}};
  // The whole object is compared, so a member added to or dropped from the view fails here even if
  // the status tests still pass.
  EXPECT_EQ(protocol::playlist_view(p, c), parse(R"({
    "active": true, "blocked_reason": null, "displays": ["2"], "id": "custom-4",
    "interval_min": 12, "items": [{"kind": "Image", "path": "/a.png"}], "name": "Mine",
    "preset": false, "rule": {"condition": "snow", "kind": "weather"}, "status": "active"})"));
}

// --- the rule context ---------------------------------------------------------------------------

TEST_F(PlaylistRequests, ContextLocalTime) {
  struct Case {
    std::int64_t unix_ms;
    std::optional<std::int32_t> offset;
    std::optional<double> minutes;
  };
  // 90,900 ms after midnight is cut to 90 whole seconds, hence 1.5 minutes. An offset of -60 wraps
  // to the previous day, 1440 - 60 = 1380. In the last case the clock is raised to 0 before the
  // offset is added; unclamped, it would give about 51.7 instead of 60.
  const Case cases[] = {
      {kMidnightUnixSecs * 1000 + 90'900, 0, 1.5},  // whole seconds only
      {kMidnightUnixSecs * 1000, 120, 120.0},
      {kMidnightUnixSecs * 1000, -60, 1380.0},
      {kMidnightUnixSecs * 1000, std::nullopt, std::nullopt},
      {-500'000, 60, 60.0},  // before 1970 the clock counts as 0
  };
  for (const Case& c : cases) {
    host.clock = WallClockTime(std::chrono::milliseconds(c.unix_ms));
    host.utc_offset_min = c.offset;
    EXPECT_EQ(protocol::rule_context(host).local_minutes, c.minutes) << c.unix_ms;
  }
}

TEST_F(PlaylistRequests, ContextWeatherFreshness) {
  struct Case {
    bool enabled;
    std::optional<std::int64_t> learned_secs_ago;
    WeatherReading expected;
  };
  const WeatherReading known{WeatherReading::Known{WeatherCondition::Clouds}};
  const WeatherReading unknown{WeatherReading::Unavailable{}};
  // A reading is fresh for less than 900 seconds, so 899 still counts and exactly 900 does not.
  // The first case has a recent reading and still gives Disabled: the setting is looked at before
  // the age.
  const Case cases[] = {
      {false, 10, WeatherReading{WeatherReading::Disabled{}}},
      {true, std::nullopt, unknown},
      {true, 899, known},
      {true, 900, unknown},
      {true, -60, known},  // learned "after now": fresh
  };
  for (const Case& c : cases) {
    host.config.weather_enabled = c.enabled;
    // Clears the reading left by the previous case; otherwise the case without one would still
    // find it.
    host.weather.reset();
    if (c.learned_secs_ago) learned(WeatherCondition::Clouds, *c.learned_secs_ago);
    EXPECT_EQ(protocol::rule_context(host).weather, c.expected)
        << c.enabled << " " << c.learned_secs_ago.value_or(-1);
  }
}

TEST_F(PlaylistRequests, ContextFocusAndWindows) {
  // A window that differs from the default shows that the context takes the store's own windows.
  host.store.windows.morning = {0, 10};
  EXPECT_EQ(protocol::rule_context(host).windows, host.store.windows);
  EXPECT_FALSE(protocol::rule_context(host).focus_active);  // idle

  // Focus holds while the timer runs, is not paused and is not in a short break. Each of these is
  // changed on its own, and the pause is taken back before the phase changes so that the last
  // check depends on the phase alone.
  host.pomodoro.running = true;
  EXPECT_TRUE(protocol::rule_context(host).focus_active);
  host.pomodoro.paused = true;
  EXPECT_FALSE(protocol::rule_context(host).focus_active);
  host.pomodoro.paused = false;
  host.pomodoro.phase = TimerPhase::ShortBreak;
  EXPECT_FALSE(protocol::rule_context(host).focus_active);
}

// --- playlists_list -----------------------------------------------------------------------------

TEST_F(PlaylistRequests, ListDefaults) {
  const Result<json::Value> got = protocol::playlists_list(host);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["weather"],
            parse(R"({"condition": null, "enabled": false, "location": null, "note": null})"));
  EXPECT_EQ((*got)["windows"], parse(R"({
    "afternoon": {"end_minutes": 1140, "start_minutes": 720},
    "morning": {"end_minutes": 720, "start_minutes": 360},
    "night": {"end_minutes": 360, "start_minutes": 1140}})"));
  std::vector<std::string> listed;
  for (const json::Value& view : (*got)["playlists"]) listed.push_back(json::string(view["id"]));
  // The list keeps the store's order and leaves out no playlist, switched on or not.
  EXPECT_EQ(listed, ids());
  // With weather off a weather preset says why it cannot play, though it is switched off.
  EXPECT_EQ((*got)["playlists"][1]["blocked_reason"], "weather_disabled");
  // Listing only reads: nothing is saved, logged or broadcast.
  EXPECT_TRUE(host.calls.empty());
}

TEST_F(PlaylistRequests, ListWeather) {
  const WeatherCoordinates setting{48.5, 2.25};
  const WeatherCoordinates fallback{-33.0, 151.0};
  struct Case {
    std::optional<WeatherCoordinates> setting, store;
    std::string_view location;
  };
  // The location in the settings wins over the one in the store; the store's is used only when the
  // settings have none, and with neither the reply says null.
  const Case cases[] = {
      {setting, fallback, R"({"latitude": 48.5, "longitude_east": 2.25})"},
      {std::nullopt, fallback, R"({"latitude": -33.0, "longitude_east": 151.0})"},
      {std::nullopt, std::nullopt, "null"},
  };
  host.config.weather_enabled = true;
  learned(WeatherCondition::Clouds, 7200);  // the condition shows however old it is
  // The note is passed on as the host gives it. It appears even in the cases that do have a
  // location, because the list does not check one against the other.
  host.note = "weather is on but no location is configured";
  for (const Case& c : cases) {
    host.config.weather_location = c.setting;
    host.store.weather_location = c.store;
    const Result<json::Value> got = protocol::playlists_list(host);
    ASSERT_TRUE(got) << got.error();
    // The doubled braces are literal braces to fmt; the single pair takes the location, which is
    // already JSON text.
    EXPECT_EQ((*got)["weather"], parse(fmt::format(
                                     R"({{"condition": "clouds", "enabled": true, "location": {},
                                     "note": "weather is on but no location is configured"}})",
                                     c.location)));
  }
}

// --- playlist_create ----------------------------------------------------------------------------

TEST_F(PlaylistRequests, CreateTakesSmallestFreeId) {
  // With 1 and 3 taken, the gap at 2 is used rather than the next higher number. The new playlist
  // still goes to the end of the store.
  host.store.playlists.push_back(custom("custom-1", {}, false));
  host.store.playlists.push_back(custom("custom-3", {}, false));
  // A reason other than the default proves that the broadcast carries the host's real state.
  host.reasons = {PauseReason::LowBattery};

  const Result<json::Value> got =
      protocol::playlist_create(host, create_params(R"({"name":"Evening","interval_min":null})"));
  ASSERT_TRUE(got) << got.error();
  std::string line;
  // Writing the reply out fixes its exact form: the members in alphabetical order, no "rule"
  // member when there is none, and a closing newline. The null interval has become the default of
  // 30.
  protocol::write_reply(line, Reply::success(9, *got));
  EXPECT_EQ(line, R"({"id":9,"ok":true,"result":{"playlist":{"active":false,"blocked_reason":null,)"
                  R"("displays":[],"id":"custom-2","interval_min":30,"items":[],"name":"Evening",)"
                  R"("preset":false,"status":"inactive"}}})"
                  "\n");
  EXPECT_EQ(ids().back(), "custom-2");
  EXPECT_EQ(host.calls, (std::vector<std::string>{"save", "broadcast"}));
  // The saved copy equals the final store, so the playlist was added before the save and not
  // changed afterwards.
  EXPECT_EQ(host.saved.back(), host.store);
  EXPECT_EQ(host.events, std::vector<Event>{state_changed({PauseReason::LowBattery})});
}

TEST_F(PlaylistRequests, CreateKeepsWhatWasGiven) {
  // The blank check does not trim what is stored: the spaces around the name survive. 1440 is the
  // highest interval allowed, and the new playlist starts switched off although it has items.
  const Result<json::Value> got = protocol::playlist_create(
      host,
      create_params(R"({"name":"  Evening  ","items":[{"path":"/a.png","kind":"Image"}],)"
                    R"("displays":["1"],"interval_min":1440,"rule":{"kind":"focus_hours"}})"));
  ASSERT_TRUE(got) << got.error();
  SmartPlaylist expected = custom("custom-1", {"1"}, false, SmartRule{SmartRule::FocusHours{}});
  expected.name = "  Evening  ";
  expected.items = {image("/a.png")};
  expected.interval_min = 1440;
  EXPECT_EQ(host.store.playlists.back(), expected);
}

TEST_F(PlaylistRequests, CreateRefusals) {
  struct Case {
    std::string_view params;
    std::string_view error;
  };
  // When both name and interval are bad, the name is reported, so the order of the checks is part
  // of the behaviour. A window that starts and ends at 360 is refused.
  const Case cases[] = {
      {R"({"name":"E","interval_min":0})", "interval_min must be between 1 and 1440 minutes"},
      {R"({"name":"E","interval_min":1441})", "interval_min must be between 1 and 1440 minutes"},
      {R"({"name":" \t "})", "playlist name must not be empty"},
      {R"({"name":"","interval_min":0})", "playlist name must not be empty"},
      {R"({"name":"E","rule":{"kind":"time_of_day","schedule":[)"
       R"({"id":"a","window":{"start_minutes":360,"end_minutes":360}}]}})",
       "schedule[0].window (360\u2013360) is invalid"},
  };
  // One snapshot serves all cases, because each refusal has to leave the store as it was for the
  // next.
  const SmartStore before = host.store;
  for (const Case& c : cases) {
    expect_refused(protocol::playlist_create(host, create_params(c.params)), c.error, before);
  }
}

// --- playlist_update ----------------------------------------------------------------------------

TEST_F(PlaylistRequests, UpdateRefusalsChangeNothing) {
  SmartPlaylist mine = custom("custom-1", {}, true);
  mine.items = {image("/a.png")};
  host.store.playlists.push_back(mine);
  const std::string slot = R"({"id":"a","window":{"start_minutes":0,"end_minutes":60}})";
  struct Case {
    std::string_view id;
    std::string params;
    std::string_view error;
  };
  // Cases with several faults fix the order of the checks: weather, then slot items, then
  // schedule, then name, then interval. An empty slot_items object still counts as given. Slot ids
  // are compared without surrounding spaces, so " a " collides with "a".
  const Case cases[] = {
      {"nope", R"({"name":"x"})", "unknown playlist: nope"},
      // Weather is off: switching on a weather playlist is refused before anything else.
      {"rainy", R"({"active":true,"slot_items":{},"name":" "})",
       "this playlist needs the weather: turn on weather in settings first"},
      {"rainy", R"({"slot_items":{"night":[]}})",
       "slot_items only applies to the time-of-day preset"},
      {"custom-1", R"({"slot_items":{}})", "slot_items only applies to the time-of-day preset"},
      {"focus-hours", R"({"schedule":[]})", "schedule only applies to time-of-day playlists"},
      {"time-of-day",
       R"({"name":" ","schedule":[{"id":"a","window":{"start_minutes":360,)"
       R"("end_minutes":360}}]})",
       "schedule[0].window (360\u2013360) is invalid"},
      {"time-of-day",
       "{\"schedule\":[" + slot +
           R"(,{"id":" a ","window":{"start_minutes":1,)"
           R"("end_minutes":2}}]})",
       "schedule slot id 'a' is duplicated"},
      // Switching on would switch off the other playlists, but the name fails first.
      {"custom-1", R"({"name":"  ","active":true,"items":[{"path":"/b.png","kind":"Image"}]})",
       "playlist name must not be empty"},
      {"custom-1", R"({"interval_min":0})", "interval_min must be between 1 and 1440 minutes"},
      {"time-of-day", R"({"interval_min":1441})",
       "interval_min must be between 1 and 1440 minutes"},
  };
  // Gives custom-1 a switched-on rival. If an update switched rivals off before its last check,
  // the refused request with the blank name would leave this one off. The snapshot below must
  // therefore come after this line.
  stored("focus-hours").active = true;
  const SmartStore before = host.store;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    expect_refused(protocol::playlist_update(host, c.id, update_params(c.params)), c.error, before);
  }
}

TEST_F(PlaylistRequests, UpdateWithOnlyIdStillSavesAndBroadcasts) {
  const SmartStore before = host.store;
  // An update that changes nothing takes the same path as any other: one save, one broadcast and a
  // full view in the reply.
  const Result<json::Value> got = protocol::playlist_update(host, "snow", update_params("{}"));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(host.store, before);
  EXPECT_EQ(host.saved, std::vector<SmartStore>{before});
  EXPECT_EQ(host.calls, (std::vector<std::string>{"save", "broadcast"}));
  EXPECT_EQ(host.events, std::vector<Event>{state_changed()});
  EXPECT_EQ(*got, parse(R"({"playlist": {"active": false, "blocked_reason": "weather_disabled",
    "displays": [], "id": "snow", "interval_min": 30, "items": [], "name": "playlists.snow",
    "preset": true, "rule": {"condition": "snow", "kind": "weather"}, "status": "inactive"}})"));
}

TEST_F(PlaylistRequests, UpdateAppliesGivenMembers) {
  host.store.playlists.push_back(custom("custom-1", {"1"}, false));
  const Result<json::Value> got = protocol::playlist_update(
      host, "custom-1",
      update_params(R"({"id":"custom-1","name":"Night","items":[{"path":"/n.mp4","kind":"Video"}],)"
                    R"("displays":["2","3"],"interval_min":5,"active":true})"));
  ASSERT_TRUE(got) << got.error();
  // The new displays, name, items and interval replace the old values entirely; nothing is merged
  // with screen "1" from before.
  SmartPlaylist expected = custom("custom-1", {"2", "3"}, true);
  expected.name = "Night";
  expected.items = {{"/n.mp4", MediaKind::Video}};
  expected.interval_min = 5;
  EXPECT_EQ(stored("custom-1"), expected);
  EXPECT_EQ((*got)["playlist"]["status"], "active");
  // Switching on a playlist without a weather rule does not wake the weather task, and only
  // activate and deactivate requests log.
  EXPECT_EQ(host.calls, (std::vector<std::string>{"save", "broadcast"}));
}

TEST_F(PlaylistRequests, UpdateSlotItemsReplacesOnlyGivenPools) {
  // Relies on the preset having a time-of-day rule, as neither the rule nor the pointer is
  // checked. Morning and night are filled so that the test can tell a kept pool from a replaced
  // one.
  SmartRule::TimeOfDay& rule = *stored("time-of-day").rule->time_of_day();
  rule.morning = {image("/m.png")};
  rule.night = {image("/old.png")};
  const Result<json::Value> got = protocol::playlist_update(
      host, "time-of-day",
      update_params(R"({"slot_items":{"night":[{"path":"/new.png","kind":"Image"}]}})"));
  ASSERT_TRUE(got) << got.error();
  // The rule is looked up again, so the checks do not depend on a reference taken before the
  // update.
  const SmartRule::TimeOfDay& now = *stored("time-of-day").rule->time_of_day();
  EXPECT_EQ(now.morning, std::vector<WallpaperItem>{image("/m.png")});
  EXPECT_TRUE(now.afternoon.empty());
  EXPECT_EQ(now.night, std::vector<WallpaperItem>{image("/new.png")});
}

TEST_F(PlaylistRequests, UpdateEmptyScheduleHandsBackToDayWindows) {
  SmartPlaylist& tod = stored("time-of-day");
  tod.active = true;
  tod.rule->time_of_day()->morning = {image("/m.png")};
  // The only slot runs from 1200 to 1300, that is 20:00 to 21:40. At 07:00 no slot is running, and
  // a non-empty schedule takes the place of the day windows, so the playlist is inactive despite
  // its morning picture. With the schedule emptied, 420 falls in the morning window again and that
  // picture plays.
  tod.rule->time_of_day()->schedule = {TimeSlot{"late", "", {1200, 1300}, {image("/s.png")}}};
  at_local(420);
  ASSERT_EQ(protocol::playlist_view(tod, protocol::rule_context(host))["status"], "inactive");

  const Result<json::Value> got =
      protocol::playlist_update(host, "time-of-day", update_params(R"({"schedule":[]})"));
  ASSERT_TRUE(got) << got.error();
  EXPECT_TRUE(stored("time-of-day").rule->time_of_day()->schedule.empty());
  EXPECT_EQ((*got)["playlist"]["status"], "active");
  // An empty schedule is left out of the view instead of appearing as an empty list.
  EXPECT_FALSE((*got)["playlist"]["rule"].contains("schedule"));
}

TEST_F(PlaylistRequests, UpdatingAnActiveWeatherPlaylistWakesTheWeatherTask) {
  host.config.weather_enabled = true;
  struct Case {
    const char* params;
    bool active_before;
    bool wakes;
  };
  // What counts is whether the weather playlist is on after the update, not whether this request
  // switched it on. Renaming therefore wakes the task when the playlist was already on, and not
  // when it was off.
  const Case cases[] = {
      {R"({"active":true})", false, true},
      {R"({"name":"Wet"})", true, true},  // already on: a fetch may be due
      {R"({"name":"Wet"})", false, false},
      {R"({"active":false})", true, false},
  };
  for (const auto& c : cases) {
    // The host is shared by all cases, so the starting state is set and the call list cleared each
    // time.
    stored("rainy").active = c.active_before;
    host.calls.clear();
    const Result<json::Value> got =
        protocol::playlist_update(host, "rainy", update_params(c.params));
    ASSERT_TRUE(got) << got.error();
    // The wake-up comes after the save and before the broadcast.
    const std::vector<std::string> expected =
        c.wakes ? std::vector<std::string>{"save", "wake_weather", "broadcast"}
                : std::vector<std::string>{"save", "broadcast"};
    EXPECT_EQ(host.calls, expected) << c.params << " " << c.active_before;
  }
}

// --- rivals -------------------------------------------------------------------------------------

using IdRequest = std::function<Result<json::Value>(PlaylistHost&, std::string_view)>;

// Both ways of switching a playlist on judge rivals alike.
const IdRequest kSwitchOn[] = {
    protocol::playlist_activate,
    [](PlaylistHost& h, std::string_view id) {
      // The request that switches on through an update. The unknown-id test also uses this entry
      // by its index, so keep it second.
      return protocol::playlist_update(h, id, update_params(R"({"active":true})"));
    },
};

TEST_F(PlaylistRequests, RivalsShareAScreen) {
  for (const IdRequest& activate : kSwitchOn) {
    // Switching on "one" turns off "one-two", which shares screen 1, and "every", whose empty list
    // covers all screens. "two" has no screen in common and stays on.
    host.store.playlists = {custom("one", {"1"}, false), custom("one-two", {"1", "2"}, true),
                            custom("every", {}, true), custom("two", {"2"}, true)};
    ASSERT_TRUE(activate(host, "one"));
    EXPECT_EQ(active_ids(), (std::vector<std::string>{"one", "two"}));

    // A playlist for every screen shares a screen with all.
    host.store.playlists[2].active = false;
    ASSERT_TRUE(activate(host, "every"));
    EXPECT_EQ(active_ids(), std::vector<std::string>{"every"});
  }
}

TEST_F(PlaylistRequests, RivalsSpareWeatherOfOtherConditions) {
  host.config.weather_enabled = true;
  for (const IdRequest& activate : kSwitchOn) {
    // Each pass starts from a new store with the presets seeded again, since the first pass ends
    // with only focus-hours on.
    host.store = SmartStore{};
    host.store.seed_presets();
    host.store.playlists.push_back(
        custom("rain-too", {"1"}, true, weather_rule(WeatherCondition::Rain)));
    stored("rainy").active = true;
    stored("snow").active = true;
    // All the playlists involved share screen 1, yet none goes off: rain, snow and sun cannot hold
    // at once. "rainy" and "rain-too" are both on because the test set them so directly, and
    // switching on "sunny" does not sort out that pair.
    ASSERT_TRUE(activate(host, "sunny"));
    EXPECT_EQ(active_ids(), (std::vector<std::string>{"rainy", "snow", "sunny", "rain-too"}));

    // The same condition is a rival.
    ASSERT_TRUE(activate(host, "rainy"));
    EXPECT_EQ(active_ids(), (std::vector<std::string>{"rainy", "snow", "sunny"}));

    // The exception needs a weather rule on both sides. Focus hours can coincide with any weather,
    // so every weather playlist sharing a screen goes off.
    ASSERT_TRUE(activate(host, "focus-hours"));
    EXPECT_EQ(active_ids(), std::vector<std::string>{"focus-hours"});
  }
}

TEST_F(PlaylistRequests, UpdateJudgesRivalsByNewDisplays) {
  host.store.playlists = {custom("a", {"1"}, true), custom("b", {"2"}, false)};
  // The playlists sit on different screens, so both can be on.
  ASSERT_TRUE(protocol::playlist_update(host, "b", update_params(R"({"active":true})")));
  EXPECT_EQ(active_ids(), (std::vector<std::string>{"a", "b"}));

  // Switched off again so that the next request really switches it on. It also moves "b" to screen
  // 1; judged by its old screen 2, "a" would have stayed on.
  stored("b").active = false;
  ASSERT_TRUE(
      protocol::playlist_update(host, "b", update_params(R"({"displays":["1"],"active":true})")));
  EXPECT_EQ(active_ids(), std::vector<std::string>{"b"});

  // Switching off, or leaving `active` alone, touches no other playlist.
  host.store.playlists = {custom("a", {}, true), custom("b", {}, true)};
  // Both playlists cover every screen and are on, a state the requests would not bring about
  // themselves. Switching "b" off must not touch "a", and renaming "a" must leave it on.
  ASSERT_TRUE(protocol::playlist_update(host, "b", update_params(R"({"active":false})")));
  ASSERT_TRUE(protocol::playlist_update(host, "a", update_params(R"({"name":"A"})")));
  EXPECT_EQ(active_ids(), std::vector<std::string>{"a"});
}

TEST_F(PlaylistRequests, ATwinOfTheSameIdIsNoRival) {
  // A hand-edited store may hold one id twice; the request acts on the first and leaves its twin
  // as it is.
  for (const IdRequest& activate : kSwitchOn) {
    // The first twin goes on and "other" goes off as a rival. The second twin shares every screen
    // too, but rivals are told apart by id, so it stays on.
    host.store.playlists = {custom("twin", {}, false), custom("twin", {}, true),
                            custom("other", {}, true)};
    ASSERT_TRUE(activate(host, "twin"));
    EXPECT_EQ(active_ids(), (std::vector<std::string>{"twin", "twin"}));
  }
}

// --- activate and deactivate --------------------------------------------------------------------

TEST_F(PlaylistRequests, ActivateWeatherPlaylist) {
  const SmartStore before = host.store;
  // The refusal comes first on purpose: it checks for an empty call list, which would fail after
  // the successful request below.
  expect_refused(protocol::playlist_activate(host, "rainy"),
                 "this playlist needs the weather: turn on weather in settings first", before);

  // On, but nothing learned yet: allowed, and blocked until the weather task answers.
  host.config.weather_enabled = true;
  const Result<json::Value> got = protocol::playlist_activate(host, "rainy");
  ASSERT_TRUE(got) << got.error();
  EXPECT_TRUE(stored("rainy").active);
  EXPECT_EQ((*got)["playlist"]["active"], true);
  EXPECT_EQ((*got)["playlist"]["status"], "blocked");
  EXPECT_EQ((*got)["playlist"]["blocked_reason"], "weather_unavailable");
  // This is the full order for a weather playlist: save, log, wake the weather task, broadcast.
  EXPECT_EQ(host.calls,
            (std::vector<std::string>{"save", "log: kestarad: smart playlist rainy turned on",
                                      "wake_weather", "broadcast"}));
  // The flag is already set in the saved copy, so the change is made before the save.
  EXPECT_TRUE(host.saved.back().find("rainy")->active);
  EXPECT_EQ(host.events, std::vector<Event>{state_changed()});
}

TEST_F(PlaylistRequests, ActivateWhenOnAndDeactivateWhenOff) {
  host.reasons = {PauseReason::User, PauseReason::Idle};
  // Repeating a request is not cut short: the second one saves, logs and broadcasts again. There
  // is no wake-up, because focus hours need no weather.
  ASSERT_TRUE(protocol::playlist_activate(host, "focus-hours"));
  ASSERT_TRUE(protocol::playlist_activate(host, "focus-hours"));
  EXPECT_EQ(host.calls,
            (std::vector<std::string>{
                "save", "log: kestarad: smart playlist focus-hours turned on", "broadcast", "save",
                "log: kestarad: smart playlist focus-hours turned on", "broadcast"}));

  host.calls.clear();
  // The same holds for switching off: the second request succeeds although the playlist is already
  // off.
  ASSERT_TRUE(protocol::playlist_deactivate(host, "focus-hours"));
  ASSERT_TRUE(protocol::playlist_deactivate(host, "focus-hours"));
  EXPECT_FALSE(stored("focus-hours").active);
  EXPECT_EQ(host.calls,
            (std::vector<std::string>{
                "save", "log: kestarad: smart playlist focus-hours turned off", "broadcast", "save",
                "log: kestarad: smart playlist focus-hours turned off", "broadcast"}));
  // The broadcast keeps the pause reasons the host had; switching playlists does not clear them.
  EXPECT_EQ(host.events.back(), state_changed({PauseReason::User, PauseReason::Idle}));
}

TEST_F(PlaylistRequests, DeactivateNeedsNoWeather) {
  // Switched on while weather was on; weather has been switched off since.
  stored("snow").active = true;
  // A second playlist is on to show that switching one off leaves the others alone.
  stored("time-of-day").active = true;
  // The weather check applies to switching on only. If it applied here as well, a weather playlist
  // could not be turned off once weather was disabled.
  const Result<json::Value> got = protocol::playlist_deactivate(host, "snow");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["playlist"]["status"], "inactive");
  EXPECT_EQ((*got)["playlist"]["blocked_reason"], "weather_disabled");
  EXPECT_EQ(active_ids(), std::vector<std::string>{"time-of-day"});
}

// --- delete -------------------------------------------------------------------------------------

TEST_F(PlaylistRequests, DeletePresetIsRefused) {
  const SmartStore before = host.store;
  // The refusal must leave the preset in the store, which the comparison with the snapshot
  // confirms.
  expect_refused(protocol::playlist_delete(host, "time-of-day"),
                 "playlist time-of-day is a preset: edit it, do not delete it", before);
}

TEST_F(PlaylistRequests, DeleteKeepsOrderAndFreesTheId) {
  // Creates custom-1 to custom-3 in order, so that deleting the middle one leaves a gap.
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(protocol::playlist_create(host, create_params(R"({"name":"E"})")));
  host.calls.clear();

  const Result<json::Value> got = protocol::playlist_delete(host, "custom-2");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, parse(R"({"deleted": true})"));
  EXPECT_EQ(ids(), (std::vector<std::string>{"time-of-day", "rainy", "snow", "sunny", "focus-hours",
                                             "custom-1", "custom-3"}));
  EXPECT_EQ(host.calls, (std::vector<std::string>{"save", "broadcast"}));
  EXPECT_EQ(host.saved.back(), host.store);

  // The freed number is used again, but the playlist goes to the end, after custom-3. Store order
  // therefore does not follow the numbers.
  ASSERT_TRUE(protocol::playlist_create(host, create_params(R"({"name":"E"})")));
  EXPECT_EQ(ids().back(), "custom-2");
}

TEST_F(PlaylistRequests, UnknownIdIsRefusedEverywhere) {
  const SmartStore before = host.store;
  // Ids are compared with regard to case: "Rainy" does not find the preset "rainy". For activate
  // and update the unknown id is reported even though weather is off, so the lookup comes before
  // the weather check.
  const IdRequest requests[] = {protocol::playlist_delete, protocol::playlist_activate,
                                protocol::playlist_deactivate, kSwitchOn[1]};
  for (const IdRequest& request : requests)
    expect_refused(request(host, "Rainy"), "unknown playlist: Rainy", before);
}

}  // namespace
