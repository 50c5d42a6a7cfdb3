/*
 * Sends typed requests through `dispatch` to a session from the fixture and checks all that a
 * request leaves behind: the JSON reply line, the broadcast events, the saved files and the
 * printed lines. Tests prepare the state directly with `with_state`, then call and compare. Events
 * and printed lines are taken as they are read, so the order of the checks matters: each look
 * covers only what happened since the one before. One test needs no session and checks how hotkey
 * texts are matched with their published status.
 */
#include "engine/session/dispatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "common/json/tests/json_testing.h"
#include "engine/protocol/reply.h"
#include "engine/session/snapshot.h"
#include "engine/session/tests/session_fixture.h"

namespace session::test {
namespace {

namespace req = protocol::req;

// Each test gets its own session, with a receiver subscribed before the first request so that no
// event is missed.
class DispatchTest : public SessionTest {
 protected:
  // The reply line, as written.
  std::string line_of(protocol::Request request, std::uint64_t id = 7) {
    return run_task(dispatch(*session, id, std::move(request)));
  }

  // The reply line, read back.
  json::Value call(protocol::Request request, std::uint64_t id = 7) {
    const std::string line = line_of(std::move(request), id);
    // A reply ends with a newline, which marks its end on the wire; parsing alone would not notice
    // if it were gone.
    EXPECT_TRUE(line.ends_with('\n'));
    return json::testing::parse(line);
  }

  // Every event broadcast since the receiver subscribed.
  std::vector<Event> events() {
    std::vector<Event> out;
    // Takes the events out of the receiver, so a second call returns only what was sent after the
    // first. Anything received that is not an event is skipped.
    while (auto received = receiver.try_recv())
      if (auto* event = std::get_if<Event>(&*received)) out.push_back(*event);
    return out;
  }

  static json::Value result_of(const json::Value& reply) {
    // The default is the opposite of what is expected, so a reply without `ok` fails here too;
    // `error_of` does the same with `true`.
    EXPECT_EQ(reply.value("ok", false), true) << "the request failed";
    return reply.value("result", json::Value());
  }

  static std::string error_of(const json::Value& reply) {
    EXPECT_EQ(reply.value("ok", true), false) << "the request succeeded";
    return reply.value("error", std::string());
  }

  std::shared_ptr<Session> session = make_session();
  // Declared after `session` because its initializer uses it.
  BroadcastReceiver<Event> receiver = session->events.subscribe();
};

const Event kActiveChanged{Event::StateChanged{PlaybackStatus{PlaybackStatus::Active{}}}};

TEST_F(DispatchTest, EachRequestTakesOneTimeSampleBeforeTheLock) {
  // Drops the calls made while the fixture and the session were set up, so that only those of the
  // request are counted.
  system.log->clear();
  call(req::PlaylistsList{});
  const auto calls = system.log->calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0], "now");
  EXPECT_EQ(calls[1], "utc_offset_minutes_at");
  // Exactly one reading of each: a second one could give a different time within the same request.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "now"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "utc_offset_minutes_at"), 1);
}

TEST_F(DispatchTest, AFreshEngineAnswersGetStateWithEveryKeySorted) {
  const json::Value state = result_of(call(req::GetState{}));
  std::vector<std::string> keys;
  for (const auto& [key, value] : state.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{
                "appearance", "audio",       "autostart",  "config",     "current",
                "downloads",  "favorites",   "gravities",  "history",    "hotkey_backend",
                "hotkeys",    "lock_screen", "on_battery", "per_screen", "playback",
                "rotation",   "rotations",   "scene",      "scenes",     "screen_share_active",
                "screens",    "shuffle",     "smart",      "speed",      "static_wallpaper",
                "timer",      "tray_icon"}));

  EXPECT_EQ(state["appearance"], json::Value({{"dark", false}}));
  EXPECT_EQ(state["current"], nullptr);
  EXPECT_EQ(state["per_screen"], json::Value::object());
  EXPECT_EQ(state["history"], json::Value::array());
  EXPECT_EQ(state["timer"], nullptr);
  EXPECT_EQ(state["playback"], "Active");
  EXPECT_EQ(state["static_wallpaper"], nullptr);
  EXPECT_EQ(state["tray_icon"], nullptr);
  EXPECT_EQ(state["hotkey_backend"], nullptr);
  EXPECT_EQ(state["autostart"], nullptr);
  EXPECT_EQ(state["downloads"], json::Value::array());
  EXPECT_EQ(state["screens"], json::Value({"1", "2"}));
  EXPECT_EQ(state["speed"], 1.0);
  // Checks the type as well as the value: a whole speed must still be a floating-point number.
  EXPECT_TRUE(state["speed"].is_number_float());
  EXPECT_EQ(state["config"], DaemonConfig{}.to_value());
  EXPECT_EQ(state["rotation"], nullptr);
  EXPECT_EQ(
      state["rotations"],
      json::Value({{"default", nullptr}, {"per_screen", json::Value::object()}, {"version", 1}}));
  EXPECT_EQ(state["lock_screen"],
            json::Value({{"per_screen", json::Value::object()}, {"version", 1}}));
  EXPECT_EQ(state["scene"], json::Value({{"active", nullptr},
                                         {"base", nullptr},
                                         {"signals", json::Value::array()},
                                         {"via", "none"}}));
  EXPECT_EQ(state["smart"],
            json::Value({{"active_playlists", json::Value::array()}, {"weather_enabled", false}}));
  // Reading the state changes nothing, so nothing is announced.
  EXPECT_TRUE(events().empty());

  // The reply line carries the keys in byte order, nested objects included.
  const std::string line = line_of(req::GetState{});
  // `rfind` with position 0 can match only at the start of the line, so this is a prefix test.
  EXPECT_EQ(line.rfind(R"({"id":7,"ok":true,"result":{"appearance":{"dark":false},"audio":)", 0),
            0u);
  for (const char* neighbours :
       {R"("hotkey_backend":null,"hotkeys":{"next":{"spec":)",
        R"("rotation":null,"rotations":{"default":null,"per_screen":{},"version":1})",
        R"("scene":{"active":null,"base":null,"signals":[],"via":"none"},"scenes":[])",
        R"("screen_share_active":false,"screens":["1","2"],"shuffle":false,)"})
    EXPECT_NE(line.find(neighbours), std::string::npos) << neighbours;
}

TEST_F(DispatchTest, GetStateReflectsTheState) {
  const WallpaperItem a{"/m/a.mp4", MediaKind::Video};
  const WallpaperItem b{"/m/b.png", MediaKind::Image};
  const WallpaperItem c{"/m/c.mov", MediaKind::Video};
  with_state(*session, [&](SessionState& s) {
    s.history = {a, b, c};
    s.current = c;
    s.per_screen = {{"2", b}};
    s.gravities = {{"2", FitMode::Center}};
    // JSON has no NaN, so the reply below has null for this speed.
    s.speed = std::numeric_limits<double>::quiet_NaN();
    // Given here as Busy, ScreenLocked, but the reply lists ScreenLocked first: the order is fixed
    // and does not follow this line.
    s.pause_reasons = {PauseReason::Busy, PauseReason::ScreenLocked};
    s.favorites.paths = {"/m/b.png", "/m/a.mp4"};
    s.dark = true;
    SceneRules rules;
    rules.base = "night";
    s.scenes = SceneEngine(SceneStore{}, std::move(rules));
    s.rotation.default_ = RotationConfig{{a}, 60000, {}};
    s.timer = *PomodoroTimer::start_configured(TimerMode::Study, {}, {}, s.platform->now());
  });
  // With the screen lookup failing, the request still succeeds and reports an empty list of
  // screens.
  system.workspace->set_failure("no screens");

  const json::Value state = result_of(call(req::GetState{}));
  // The state keeps a, b, c from oldest to newest; the reply turns them round to c, b, a.
  EXPECT_EQ(state["history"], json::Value({*c.to_value(), *b.to_value(), *a.to_value()}));
  EXPECT_EQ(state["current"], *c.to_value());
  EXPECT_EQ(state["per_screen"], json::Value({{"2", *b.to_value()}}));
  EXPECT_EQ(state["gravities"], json::Value({{"2", "center"}}));
  EXPECT_EQ(state["speed"], nullptr);
  EXPECT_EQ(state["playback"], json::Value({{"Paused", {{"reasons", {"ScreenLocked", "Busy"}}}}}));
  // Favourites keep their stored order; they are neither sorted nor reversed.
  EXPECT_EQ(state["favorites"], json::Value({"/m/b.png", "/m/a.mp4"}));
  EXPECT_EQ(state["appearance"]["dark"], true);
  EXPECT_EQ(state["scene"]["base"], "night");
  EXPECT_EQ(state["rotation"], *RotationConfig({{a}, 60000, {}}).to_value());
  EXPECT_EQ(state["timer"]["mode"], "study");
  // A study timer started without settings of its own runs 25 minutes, so 1500 seconds remain,
  // none having passed yet.
  EXPECT_EQ(state["timer"]["remaining_secs"], 25 * 60);
  EXPECT_EQ(state["screens"], json::Value::array());
}

TEST_F(DispatchTest, GetStateFollowsEveryChangeOfTheSettingsAndTheScenes) {
  // Asked once before the change, so that a value kept from this first reply would show up as
  // stale in the second.
  const json::Value before = result_of(call(req::GetState{}));
  with_state(*session, [](SessionState& s) {
    s.config.fps_cap = 60;
    s.config.hotkeys.next = "ctrl+nonsense";
    s.scenes = SceneEngine(SceneStore{1, scene::preinstalled_scenes()}, SceneRules{});
  });
  const json::Value after = result_of(call(req::GetState{}));
  EXPECT_EQ(after["config"]["fps_cap"], 60);
  // A hotkey text that cannot be used is still reported as the user wrote it, with its status
  // beside it.
  EXPECT_EQ(after["hotkeys"]["next"],
            json::Value({{"spec", "ctrl+nonsense"}, {"status", "invalid"}}));
  EXPECT_EQ(before["scenes"], json::Value::array());
  EXPECT_EQ(after["scenes"], protocol::scene_list_to_value(scene::preinstalled_scenes()));
}

TEST(HotkeyReport, PublishedStatusCountsOnlyForTheTextItWasFor) {
  HotkeyConfig settings;
  settings.pause = "   ";
  settings.next = "ctrl+nonsense";
  settings.previous = "ctrl+alt+cmd+left";
  HotkeyReport published = HotkeyReport::classify(HotkeyConfig{});
  // Marks all the default hotkeys as registered, so only a differing text can explain another
  // status below.
  for (auto& entry : published.entries) entry.status = HotkeyStatus::Registered;
  // Takes no session: the status is kept outside this test's objects, where `hotkey_report` finds
  // it.
  publish_hotkey_status(published);

  const HotkeyReport report = hotkey_report(settings);
  // A text of blanks counts as unset, but the entry keeps the blanks.
  EXPECT_EQ(report.entries[0], (HotkeyEntry{"   ", HotkeyStatus::Unset}));
  EXPECT_EQ(report.entries[1], (HotkeyEntry{"ctrl+nonsense", HotkeyStatus::Invalid}));
  EXPECT_EQ(report.entries[2], (HotkeyEntry{"ctrl+alt+cmd+left", HotkeyStatus::Registered}));

  settings.previous = "ctrl+alt+cmd+up";  // edited since the last registration
  // The new text is well formed, but the published status belonged to the old one, so it drops
  // from Registered to Valid.
  EXPECT_EQ(hotkey_report(settings).entries[2],
            (HotkeyEntry{"ctrl+alt+cmd+up", HotkeyStatus::Valid}));
}

TEST_F(DispatchTest, SetUiLanguageSavesAndAnnouncesOnlyAChange) {
  // The language is trimmed and put in lower case first: " EN " becomes "en", so the "en" sent
  // next is no change and announces nothing.
  EXPECT_EQ(result_of(call(req::SetUiLanguage{" EN "})), json::Value({{"lang", "en"}}));
  EXPECT_EQ(events(), std::vector<Event>{kActiveChanged});
  EXPECT_TRUE(std::filesystem::exists(data / "panel_ui.json"));

  EXPECT_EQ(result_of(call(req::SetUiLanguage{"en"})), json::Value({{"lang", "en"}}));
  EXPECT_TRUE(events().empty());

  // The message names the text after lower-casing, hence pt-br for pt-BR.
  EXPECT_EQ(error_of(call(req::SetUiLanguage{"pt-BR"})), "unsupported language: pt-br");
  EXPECT_TRUE(events().empty());
}

TEST_F(DispatchTest, ListScenesReadsTheSceneStore) {
  with_state(*session,
             [](SessionState& s) { s.scenes = SceneEngine(SceneStore{1, scene::preinstalled_scenes()}, SceneRules{}); });
  EXPECT_EQ(result_of(call(req::ListScenes{})),
            json::Value({{"scenes", protocol::scene_list_to_value(scene::preinstalled_scenes())}}));
}

TEST_F(DispatchTest, PlaylistRequestsRunOnTheSessionState) {
  with_state(*session, [](SessionState& s) { s.smart_store.seed_presets(); });

  // A refused request must leave no trace: no event and no saved file.
  EXPECT_EQ(error_of(call(req::PlaylistActivate{"nope"})), "unknown playlist: nope");
  EXPECT_TRUE(events().empty());
  EXPECT_FALSE(std::filesystem::exists(data / "smart_playlists.json"));

  // This playlist exists, unlike the one before, but weather is off in a fresh session, so it is
  // refused for another reason.
  EXPECT_EQ(error_of(call(req::PlaylistActivate{"rainy"})),
            "this playlist needs the weather: turn on weather in settings first");
  EXPECT_TRUE(events().empty());

  const json::Value activated = result_of(call(req::PlaylistActivate{"time-of-day"}));
  EXPECT_EQ(activated["playlist"]["id"], "time-of-day");
  EXPECT_EQ(activated["playlist"]["active"], true);
  EXPECT_EQ(events(), std::vector<Event>{kActiveChanged});
  EXPECT_TRUE(std::filesystem::exists(data / "smart_playlists.json"));
  // Nothing was taken from `lines` earlier in this test, so this also shows that the two refused
  // requests printed nothing.
  EXPECT_EQ(lines.take(),
            std::vector<std::string>{"kestarad: smart playlist time-of-day turned on"});

  const json::Value listed = result_of(call(req::PlaylistsList{}));
  // The list holds all five presets, active or not, while `active_playlists` in the state names
  // just the one turned on.
  EXPECT_EQ(listed["playlists"].size(), 5u);
  EXPECT_EQ(result_of(call(req::GetState{}))["smart"]["active_playlists"],
            json::Value({"time-of-day"}));
}

}  // namespace
}  // namespace session::test
