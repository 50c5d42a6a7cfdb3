/*
 * Checks how what the user plays and sets is recorded: rates and sound by file, fit by screen, the
 * history, and the position in a rotation. The fixture's apply shows an item through the fakes and
 * then commits it, which looks up the remembered settings and moves the rotation engines. Tests
 * compare the calls sent to windows with the state and the saved file, since the two can differ,
 * as in screen-share mode.
 */
#include "engine/session/recording.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/session/apply.h"
#include "engine/session/rotation.h"
#include "engine/session/tests/session_fixture.h"

namespace session::test {
namespace {

class RecordingTest : public SessionTest {
 protected:
  RecordingTest() {
    for (const char* name : {"a.mp4", "b.mp4", "c.mp4"}) write_file(media / name, "v");
  }

  WallpaperItem item(const std::string& name) { return {media / name, MediaKind::Video}; }

  // Follows the order shown, made current, recorded, because the recording works with the item
  // already on screen. An empty list means every screen. A failed ASSERT leaves only this helper,
  // not the test that called it.
  void apply(const WallpaperItem& it, std::vector<ScreenId> screens = {}) {
    ASSERT_TRUE(apply_item(state, {it, screens}));
    state.current = it;
    commit_applied(state, it, screens);
  }

  // The rates sent to windows since the last look.
  std::vector<double> speeds_sent() {
    std::vector<double> out;
    for (const auto& e : system.log->entries())
      if (e["call"] == "avplayer.set_speed") out.push_back(e["args"][1].get<double>());
    system.log->clear();
    return out;
  }

  TempDir media;
  SessionState state = make_state();
};

TEST_F(RecordingTest, RatesArePerFileAndReachEveryWindowOnlyWhenTheyChange) {
  apply(item("a.mp4"));
  // Discards the rates of the first apply, so that the next check sees set_speed alone.
  speeds_sent();
  ASSERT_TRUE(set_speed(state, 1.5));
  EXPECT_EQ(speeds_sent(), (std::vector<double>{1.5, 1.5}));
  apply(item("b.mp4"));
  EXPECT_EQ(speeds_sent(),
            (std::vector<double>{1.5, 1.5, 1.0, 1.0}));  // new windows, then B's rate
  EXPECT_EQ(state.speed, 1.0);
  apply(item("a.mp4"));
  EXPECT_EQ(speeds_sent(), (std::vector<double>{1.0, 1.0, 1.5, 1.5}));
  apply(item("a.mp4"));
  EXPECT_EQ(speeds_sent(), (std::vector<double>{1.5, 1.5}));  // only the new windows' own
  // A rate off the list is refused and the present one stays at 1.5.
  const auto refused = set_speed(state, 1.3);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "speed must be one of [0.5, 0.75, 1.0, 1.25, 1.5, 2.0], got 1.3");
  EXPECT_EQ(set_speed(state, 3.0).error(),
            "speed must be one of [0.5, 0.75, 1.0, 1.25, 1.5, 2.0], got 3");
  EXPECT_EQ(state.speed, 1.5);
}

TEST_F(RecordingTest, TheFileKeepsItsKeyOrderAndAFailedSaveIsOnlyLogged) {
  apply(item("a.mp4"), {"2"});
  set_audio(state, true);
  // Only screen 2 was given an item, yet the fit is still recorded under the id 9.
  set_gravity(state, "9", FitMode::Fit);
  const std::string saved = read_file(data / "wallpaper.json");
  const auto at = [&](const char* key) { return saved.find(key); };
  EXPECT_LT(at("\"current\""), at("\"per_screen\""));
  EXPECT_LT(at("\"per_screen\""), at("\"speeds\""));
  EXPECT_LT(at("\"speeds\""), at("\"audio\""));
  EXPECT_LT(at("\"audio\""), at("\"gravities\""));
  EXPECT_EQ(lines.take().back(), "kestarad: screen 9 fit set to Fit");
  std::filesystem::remove(data / "wallpaper.json");
  // A directory under the temporary file's name makes the save fail. The new sound setting still
  // holds in memory.
  std::filesystem::create_directory(data / "wallpaper.json.tmp");
  set_audio(state, false);
  EXPECT_TRUE(lines.take().back().starts_with("kestarad: saving wallpaper state to " + data.path() +
                                              " failed: "));
  EXPECT_FALSE(state.audio);
}

TEST_F(RecordingTest, HistoryDedupesByPathAndKeepsTwenty) {
  std::vector<WallpaperItem> history;
  for (int i = 0; i < 25; ++i)
    remember_in_history(history, {media / (std::to_string(i) + ".mp4"), MediaKind::Video});
  // The doubled slash names the same file, so it replaces the last entry and the newer spelling is
  // kept. Of 0 to 24, entries 5 to 24 remain; counted as a new file, it would have pushed out 5 as
  // well.
  remember_in_history(history, {media.path() + "//24.mp4", MediaKind::Video});
  ASSERT_EQ(history.size(), 20u);
  EXPECT_EQ(history.front().path, media / "5.mp4");
  EXPECT_EQ(history.back().path, media.path() + "//24.mp4");
}

TEST_F(RecordingTest, AnAppliedItemMovesItsScreensRotation) {
  state.rotation.default_ =
      RotationConfig{{item("a.mp4"), item("b.mp4"), item("c.mp4")}, 60'000, {}};
  // The engines are built from the rotation, so it has to be set first.
  build_rotation_engines(state);
  apply(item("c.mp4"), {"1"});
  EXPECT_EQ(state.engines.at("1").position(), 2u);
  EXPECT_TRUE(state.engines.at("1").history().empty());  // nothing was shown before
  apply(item("a.mp4"), {"1"});
  // Index 2 is c.mp4, the item left behind when a.mp4 was applied.
  EXPECT_EQ(state.engines.at("1").history(), (std::vector<std::size_t>{2}));
  write_file(media / "x.mp4", "v");
  apply(item("x.mp4"), {"1"});
  EXPECT_EQ(state.engines.at("1").position(), 0u);  // not in the rotation: left alone
}

TEST_F(RecordingTest, ScreenShareModeLeavesTheWindowsAlone) {
  apply(item("a.mp4"));
  system.log->clear();
  state.screen_share_active = true;
  ASSERT_TRUE(set_speed(state, 2.0));
  set_audio(state, true);
  EXPECT_TRUE(system.log->entries().empty());
  EXPECT_EQ(state.speeds.at(media / "a.mp4"), 2.0);
  EXPECT_TRUE(state.audio_by_path.at(media / "a.mp4"));
  // The choice is stored for the file, but the players' own sound switch stays untouched during
  // the mode.
  EXPECT_FALSE(state.video.audio_on);
}

TEST_F(RecordingTest, APathThatIsNotUtf8IsNeitherLookedUpNorStored) {
  state.current = WallpaperItem{"/m/\xff.mp4", MediaKind::Video};
  // The call succeeds although no rate is stored, so the lookup below falls back to 1.0.
  ASSERT_TRUE(set_speed(state, 2.0));
  EXPECT_TRUE(state.speeds.empty());
  EXPECT_EQ(remembered_speed(state, "/m/\xff.mp4"), 1.0);
}

}  // namespace
}  // namespace session::test
