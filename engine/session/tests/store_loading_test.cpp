/*
 * Loads a data directory into a SessionState in the steps of a real start, and checks the state,
 * the logged lines and the files left behind. The wallpaper record is read and reported first,
 * load_stores then receives it and loads the other stores, and the saved timer is revived last.
 * States made in one test share its directory, so what one start saves is read by the next. The
 * rule for overlapping playlists is also tested alone, without a directory.
 */
#include "engine/session/store_loading.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/session/tests/session_fixture.h"

namespace session::test {
namespace {

// Fixed, so that the names of the backup files, which contain this time, are known in advance.
constexpr std::int64_t kNowMs = 1712345678901;

class StoreLoadingTest : public SessionTest {
 protected:
  void SetUp() override {
    // The seams are shared by the whole process, so TearDown must put them back or later tests
    // would run on the frozen time.
    store::seams().now_ms = [] { return kNowMs; };
  }
  void TearDown() override { store::reset_seams(); }

  SessionState state(bool with_data_dir = true) { return make_state(with_data_dir); }

  // The three steps of the start that read the data directory, in their order.
  void start(SessionState& s) {
    const auto wallpaper = read_wallpaper_state(s.data_dir);
    report_wallpaper_state(wallpaper, s.log);
    load_stores(s, wallpaper.record);
    revive_timer(s, system.platform->now());
  }

  WallClockTime now() { return system.platform->now(); }
  // Unsigned, to match the saved time in TimerState.
  std::uint64_t now_secs() {
    return static_cast<std::uint64_t>(fakes::FakePlatform::kStartUnixSecs);
  }
};

TEST_F(StoreLoadingTest, EveryCorruptStoreIsReportedAndKeptAside) {
  struct Store {
    std::string file;
    std::string opening;
  };
  // Listed in the order in which the start reports them, because the loop below walks this list
  // and the log side by side.
  const std::vector<Store> stores{
      {"wallpaper", "kestarad: wallpaper state was corrupt, starting clean"},
      {"favorites", "kestarad: favorites were corrupt, starting clean"},
      {"rotation", "kestarad: rotation spec was corrupt, starting clean"},
      {"lockscreen", "kestarad: lock-screen spec was corrupt, starting clean"},
      {"scenes", "kestarad: scenes were corrupt, starting clean"},
      {"scene_config", "kestarad: scene rules were corrupt, starting clean"},
      {"smart_playlists", "kestarad: smart playlists were corrupt, starting clean"},
      {"timer", "kestarad: timer state was corrupt, starting without it"},
  };
  // The text stops after a key, so it does not parse as JSON for any of the stores.
  for (const auto& s : stores) write_file(data / (s.file + ".json"), "{\"version\": ");

  SessionState s = state();
  start(s);

  std::vector<std::string> logged = lines.take();
  // Eight reports and one seeding line make nine. This must be an ASSERT, since the loop below
  // indexes the lines without checking the length.
  ASSERT_EQ(logged.size(), stores.size() + 1) << "and the seeded presets";
  std::size_t line = 0;
  for (const auto& store : stores) {
    // Presets are seeded while load_stores runs, and the timer is read only after it, so the
    // seeding line comes just before the timer's.
    if (store.file == "timer") {
      EXPECT_EQ(logged[line++], "kestarad: seeded 5 smart-playlist presets (inactive)");
    }
    // For the timer this gives timer.corrupt-1712345678901.json.
    const std::string backup = data / fmt::format("{}.corrupt-{}.json", store.file, kNowMs);
    const std::string opening = fmt::format("{} (backup: {}, parse error: ", store.opening, backup);
    const std::string& got = logged[line++];
    EXPECT_EQ(got.substr(0, opening.size()), opening);
    // The parser's wording is not fixed here; the line only has to be longer than its opening and
    // the closing bracket together.
    EXPECT_GT(got.size(), opening.size() + 1) << "the parse error is given";
    EXPECT_EQ(got.back(), ')');
    EXPECT_TRUE(std::filesystem::exists(backup)) << backup;
  }

  // Starting clean is not the same as starting empty: scenes and playlists get their built-in
  // sets, and the timer is idle.
  EXPECT_EQ(s.scenes.store().scenes, scene::preinstalled_scenes());
  EXPECT_EQ(s.smart_store.playlists, smart::preset_playlists());
  EXPECT_EQ(s.timer, PomodoroTimer::idle());
}

TEST_F(StoreLoadingTest, WithoutADataDirectoryNothingIsReadOrWritten) {
  // This file is valid, so the empty favorites below show that it was not read, and not that it
  // failed to load.
  write_file(data / "favorites.json", R"(["/m/a.mp4"])");
  system.platform->set_appearance_dark(true);
  SessionState s = state(false);
  start(s);
  EXPECT_EQ(s.favorites, Favorites{});
  // Seeding is left out as well, unlike a start that has a directory but no usable files.
  EXPECT_TRUE(s.scenes.store().scenes.empty());
  EXPECT_TRUE(s.smart_store.playlists.empty());
  // The appearance comes from the platform and not from disk, so it is picked up all the same.
  EXPECT_TRUE(s.dark);
  EXPECT_EQ(data.names(), std::set<std::string>{"favorites.json"});
  EXPECT_TRUE(lines.take().empty());
}

TEST_F(StoreLoadingTest, StoresAreLoadedAndSeedingAloneWritesNoSceneFile) {
  WallpaperState saved;
  saved.current = WallpaperItem{"/m/a.mp4", MediaKind::Video};
  saved.speeds = {{"/m/a.mp4", 1.5}};
  saved.audio = {{"/m/a.mp4", true}};
  saved.gravities = {{"1", FitMode::Fit}};
  ASSERT_TRUE(saved.save(data.path()));
  write_file(data / "favorites.json", R"(["/m/b.png"])");
  write_file(data / "panel_ui.json", R"({"language":"fr","titles":[]})");

  SessionState s = state();
  start(s);
  EXPECT_EQ(s.speeds, saved.speeds);
  EXPECT_EQ(s.audio_by_path, saved.audio);
  EXPECT_EQ(s.gravities, saved.gravities);
  // Known even for screens that are not connected; the initial apply overwrites what it shows.
  EXPECT_EQ(s.current, saved.current);
  // The saved fit must reach the still windows before any other recorded call.
  EXPECT_EQ(system.log->entries().front()["call"], "stills.set_gravity");
  EXPECT_EQ(s.favorites.paths, std::vector<std::string>{"/m/b.png"});
  EXPECT_EQ(s.panel_ui.language, "fr");
  EXPECT_EQ(s.scenes.store().scenes, scene::preinstalled_scenes());
  // The built-in scenes stay in memory only, while the seeded playlists are written out during the
  // same start.
  EXPECT_FALSE(std::filesystem::exists(data / "scenes.json"));
  EXPECT_TRUE(std::filesystem::exists(data / "smart_playlists.json"));
}

// The location is copied in both directions but overwrites nothing: the config alone fills the
// store, the store alone fills the config, and when both have one each keeps its own.
TEST_F(StoreLoadingTest, TheWeatherLocationIsCopiedToWhereItIsMissing) {
  const WeatherCoordinates paris{48.85, 2.35};
  const WeatherCoordinates oslo{59.91, 10.75};

  SessionState from_config = state();
  from_config.config.weather_location = paris;
  start(from_config);
  EXPECT_EQ(from_config.smart_store.weather_location, paris);

  SmartStore stored;
  stored.seed_presets();
  stored.weather_location = oslo;
  // Replaces the playlist file that the first start left in this directory; both states below read
  // this one.
  ASSERT_TRUE(stored.save(data.path()));
  SessionState from_store = state();
  start(from_store);
  EXPECT_EQ(from_store.config.weather_location, oslo);

  SessionState both = state();
  both.config.weather_location = paris;
  start(both);
  EXPECT_EQ(both.config.weather_location, paris);
  EXPECT_EQ(both.smart_store.weather_location, oslo);
}

SmartPlaylist active(std::string id, std::optional<SmartRule> rule,
                     std::vector<ScreenId> displays) {
  SmartPlaylist p;
  p.id = p.name = std::move(id);
  p.rule = std::move(rule);
  p.displays = std::move(displays);
  p.active = true;
  return p;
}

// Two active playlists clash when they share a screen, with an empty list standing for all of
// them, and the earlier one in the store wins. Two weather rules with different conditions are the
// exception, since they cannot both apply: rain and snow may both stay on for screen 1.
TEST(ActivePlaylists, TheFirstOfTwoThatShareAScreenStaysOn) {
  const SmartRule time{SmartRule::TimeOfDay{}};
  const SmartRule rain{SmartRule::Weather{WeatherCondition::Rain}};
  const SmartRule snow{SmartRule::Weather{WeatherCondition::Snow}};
  const SmartRule focus{SmartRule::FocusHours{}};
  struct Case {
    std::string name;
    std::vector<SmartPlaylist> playlists;
    std::vector<bool> active_after;
  };
  // In the last case a covers every screen and switches off b. When c is looked at, b no longer
  // counts, but c still clashes with a on screen 1.
  const std::vector<Case> cases{
      {"two time rules on one display",
       {active("a", time, {"1"}), active("b", time, {"1", "2"})},
       {true, false}},
      {"different displays", {active("a", time, {"1"}), active("b", time, {"2"})}, {true, true}},
      {"weather pair with different conditions",
       {active("a", rain, {"1"}), active("b", snow, {"1"})},
       {true, true}},
      {"weather pair with one condition",
       {active("a", rain, {}), active("b", rain, {"2"})},
       {true, false}},
      {"every display against a weather rule",
       {active("a", snow, {"2"}), active("b", focus, {})},
       {true, false}},
      {"no rule", {active("a", std::nullopt, {}), active("b", rain, {"1"})}, {true, false}},
      {"a switched-off rival does not count",
       {active("a", time, {}), active("b", time, {}), active("c", rain, {"1"})},
       {true, false, false}},
  };
  for (const auto& c : cases) {
    SmartStore store;
    store.playlists = c.playlists;
    // Every playlist starts active, so a change is due exactly when the wanted result contains a
    // false.
    const bool expected_change =
        std::find(c.active_after.begin(), c.active_after.end(), false) != c.active_after.end();
    EXPECT_EQ(make_active_playlists_disjoint(store), expected_change) << c.name;
    std::vector<bool> after;
    for (const auto& p : store.playlists) after.push_back(p.active);
    EXPECT_EQ(after, c.active_after) << c.name;
  }
}

TEST_F(StoreLoadingTest, OverlappingActivePlaylistsAreSwitchedOffAndSaved) {
  SmartStore stored;
  // With the presets already in the file, the start has none to seed and logs nothing, which the
  // last check relies on.
  stored.seed_presets();
  stored.playlists.push_back(active("mine", SmartRule{SmartRule::TimeOfDay{}}, {"1"}));
  // The same rule on the same screen as "mine", and later in the store, so this is the one to go.
  stored.playlists.push_back(active("yours", SmartRule{SmartRule::TimeOfDay{}}, {"1"}));
  ASSERT_TRUE(stored.save(data.path()));

  SessionState s = state();
  start(s);
  EXPECT_TRUE(s.smart_store.find("mine")->active);
  EXPECT_FALSE(s.smart_store.find("yours")->active);
  // Read back from disk, because a switch held only in memory would leave the clash there for the
  // next start.
  const auto on_disk = SmartStore::load(data.path()).record;
  EXPECT_FALSE(on_disk.find("yours")->active);
  EXPECT_TRUE(lines.take().empty());
}

TEST_F(StoreLoadingTest, ARunningTimerIsRevived) {
  // Started one minute before the fake clock's present, so the first focus phase is still running
  // when the timer is revived.
  PomodoroTimer running =
      *PomodoroTimer::start_configured(TimerMode::Study, {}, {}, now() - std::chrono::minutes(1));
  ASSERT_TRUE(TimerState::from_timer(running, now()).save(data.path()));

  SessionState s = state();
  start(s);
  EXPECT_TRUE(s.timer.running);
  EXPECT_EQ(s.timer.mode, TimerMode::Study);
  EXPECT_EQ(lines.take(),
            (std::vector<std::string>{"kestarad: seeded 5 smart-playlist presets (inactive)",
                                      "kestarad: pomodoro revived → focus (study, 0 focus done)"}));
  // A revived timer keeps its file; a discarded one loses it, as the next test shows.
  EXPECT_TRUE(std::filesystem::exists(data / "timer.json"));
}

TEST_F(StoreLoadingTest, AStalePauseIsDiscarded) {
  struct Case {
    std::optional<std::uint64_t> saved_at;
    std::string saved_text;
  };
  // A pause saved 600 s ago is stale, and so is one without a save time, whose age cannot be told.
  for (const auto& c : {Case{now_secs() - 600, fmt::to_string(now_secs() - 600)},
                        Case{std::nullopt, "unknown (pre-C19 file)"}}) {
    TimerState paused;
    // Both flags are set, since a paused timer still counts as running.
    paused.running = paused.paused = true;
    paused.remaining_secs = 300;
    paused.saved_at_unix = c.saved_at;
    ASSERT_TRUE(paused.save(data.path()));

    SessionState s = state();
    // The stores are not loaded here, so no seeding line gets between the ones checked.
    revive_timer(s, now());
    EXPECT_EQ(s.timer, PomodoroTimer::idle());
    EXPECT_EQ(lines.take(),
              std::vector<std::string>{fmt::format(
                  "kestarad: pomodoro state was a stale pause — discarded (paused 300 s, saved {})",
                  c.saved_text)});
    // With the file gone, a later start does not find and report the same pause again.
    EXPECT_FALSE(std::filesystem::exists(data / "timer.json"));
  }
}

}  // namespace
}  // namespace session::test
