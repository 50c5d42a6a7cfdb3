/*
 * Exercises how WallpaperState is saved, loaded and repaired, using real files in temporary
 * directories. The fixture pins the store clock and builds application bundles under its own
 * applications folder. Most tests write a wallpaper.json, by save or by hand, load it again and
 * compare the record, the report and the bytes on disk. The path tests call the migration directly
 * or reach it through load, which moves stale bundle paths to a bundle name where the file exists.
 */
#include "engine/core/state.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/core/tests/temp_dir.h"

namespace {

// Pins the stamp in backup names, so a quarantined wallpaper.json becomes
// wallpaper.corrupt-42.json.
constexpr std::int64_t kStateNowMs = 42;

class WallpaperStateTest : public ::testing::Test {
 protected:
  // The seams are shared by the whole process, so what is set here must be undone in TearDown or
  // later tests would see this clock.
  void SetUp() override {
    store::seams().now_ms = [] { return kStateNowMs; };
    std::filesystem::create_directory(apps);
  }
  void TearDown() override { store::reset_seams(); }

  // A media file inside an application bundle under the test's applications folder.
  std::string resource(std::string_view bundle, std::string_view tail) const {
    // Builds the path without touching the disk, which lets tests name files that do not exist.
    return apps + "/" + std::string(bundle) + ".app/Contents/Resources/" + std::string(tail);
  }
  std::string make_resource(std::string_view bundle, std::string_view tail) const {
    const std::string p = resource(bundle, tail);
    // The parent directories must come first, because write_file cannot open a file in a missing
    // directory.
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    write_file(p, "media");
    return p;
  }
  std::string migrate(std::string_view p) const {
    return migrate_bundle_path(p, apps, kBundleNames);
  }

  // Uses EXPECT because a fatal ASSERT cannot be used in a function that returns a value; after a
  // failed save the load still runs.
  store::Loaded<WallpaperState> save_and_load(const WallpaperState& s) const {
    EXPECT_TRUE(s.save(data.path()));
    return WallpaperState::load(data.path(), apps);
  }

  // The store has its own directory, apart from the bundles, so data.names() lists nothing but
  // store files.
  TempDir data;
  TempDir root;
  // Built from root, so it must stay declared after it: members are initialised in declaration
  // order.
  std::string apps = root / "Applications";
};

TEST_F(WallpaperStateTest, DefaultsAreSavedWithAllFiveMembersInOrder) {
  ASSERT_TRUE(WallpaperState{}.save(data.path()));
  EXPECT_EQ(read_file(data / "wallpaper.json"),
            "{\n  \"current\": null,\n  \"per_screen\": {},\n  \"speeds\": {},\n  \"audio\": {},\n"
            "  \"gravities\": {}\n}");
}

TEST_F(WallpaperStateTest, FullStateRoundTripsWithMapsInKeyOrder) {
  WallpaperState s;
  s.current = WallpaperItem{"/m/b.mp4", MediaKind::Video};
  // Screen "2" is given before "1" on purpose; the expected text below has them in key order.
  s.per_screen = {{"2", {"/m/b.mp4", MediaKind::Video}}, {"1", {"/m/a.png", MediaKind::Image}}};
  s.speeds = {{"/m/b.mp4", 1.0}, {"/m/a.mp4", 0.75}};
  s.audio = {{"/m/b.mp4", true}, {"/m/a.mp4", false}};
  s.gravities = {{"screen-1", FitMode::Center}, {"1", FitMode::Fill}};
  auto loaded = save_and_load(s);
  EXPECT_EQ(loaded.record, s);
  EXPECT_FALSE(loaded.report);
  // Pins the spelling on disk: kinds are capitalised, fit modes are lower case, and a speed of 1.0
  // keeps its decimal part.
  EXPECT_EQ(read_file(data / "wallpaper.json"), R"({
  "current": {
    "path": "/m/b.mp4",
    "kind": "Video"
  },
  "per_screen": {
    "1": {
      "path": "/m/a.png",
      "kind": "Image"
    },
    "2": {
      "path": "/m/b.mp4",
      "kind": "Video"
    }
  },
  "speeds": {
    "/m/a.mp4": 0.75,
    "/m/b.mp4": 1.0
  },
  "audio": {
    "/m/a.mp4": false,
    "/m/b.mp4": true
  },
  "gravities": {
    "1": "fill",
    "screen-1": "center"
  }
})");
}

TEST_F(WallpaperStateTest, CurrentPathThatIsNotUtf8FailsTheSave) {
  WallpaperState s;
  // The byte 0xFF cannot occur in UTF-8, so the path has no valid JSON text. The save fails before
  // even a temporary file appears.
  s.current = WallpaperItem{"/m/\xFF.mp4", MediaKind::Video};
  EXPECT_FALSE(s.save(data.path()));
  EXPECT_TRUE(data.names().empty());
}

TEST_F(WallpaperStateTest, LenientFormsLoadAsTheyRead) {
  WallpaperState with_speed;
  with_speed.speeds = {{"/a.mp4", 2.0}};
  WallpaperState with_fit;
  with_fit.gravities = {{"1", FitMode::Fit}};
  // An array is read by position: [null, {}, {"/a.mp4": 2}] fills current, per_screen and speeds,
  // and the absent tail keeps its defaults. The integer 2 reads as 2.0, unknown members are
  // skipped, and a fit mode may be an object with its name as key and null as value.
  const std::vector<std::pair<std::string, WallpaperState>> cases = {
      {"{}", {}},
      {"[]", {}},
      {R"({"current": null, "unknown": 1})", {}},
      {R"([null, {}, {"/a.mp4": 2}])", with_speed},
      {R"({"gravities": {"1": {"fit": null}}})", with_fit},
  };
  for (const auto& [text, state] : cases) {
    write_file(data / "wallpaper.json", text);
    auto loaded = WallpaperState::load(data.path(), apps);
    EXPECT_EQ(loaded.record, state) << text;
    EXPECT_FALSE(loaded.report) << text;
  }
}

TEST_F(WallpaperStateTest, WrongMemberTypesQuarantineTheWholeFile) {
  // One bad value rejects everything, even beside valid ones: "Fill" fails on its capital although
  // "1" is fine. The last case has six elements for five members.
  const std::vector<std::string> cases = {
      R"({"gravities": {"1": "fill", "2": "Fill"}})",
      R"({"speeds": {"/a.mp4": "1.0"}})",
      R"({"audio": {"/a.mp4": 1}})",
      R"({"per_screen": {"1": {"path": "/a.mp4"}}})",
      R"({"per_screen": null})",
      R"({"current": null, "current": null})",
      R"([null, {}, {}, {}, {}, 1])",
  };
  for (const auto& text : cases) {
    // Each case needs a new directory because the pinned clock gives every backup the same name.
    TempDir d;
    write_file(d / "wallpaper.json", text);
    auto loaded = WallpaperState::load(d.path(), apps);
    EXPECT_EQ(loaded.record, WallpaperState{}) << text;
    ASSERT_TRUE(loaded.report) << text;
    EXPECT_EQ(loaded.report->backup_path, d / "wallpaper.corrupt-42.json");
  }
}

TEST_F(WallpaperStateTest, MigrateBundlePath) {
  // Each bundle holds a different file, so a migrated path shows which name was chosen. The
  // a/b.mp4 here also exists for the unchanged paths under Sub, Elsewhere and relative, so their
  // location alone keeps them from moving.
  const std::string corvane = make_resource("Corvane", "a/b.mp4");
  const std::string kestara_present = make_resource("Kestara", "here.mp4");
  make_resource("Kestara", "back.mp4");
  make_resource("Other", "x.mp4");
  // Missing under the former name: moved to the present one, and back the other way.
  EXPECT_EQ(migrate(resource("Kestara", "a/b.mp4")), corvane);
  EXPECT_EQ(migrate(resource("Corvane", "back.mp4")), resource("Kestara", "back.mp4"));
  // Left alone: existing files, unknown bundles, no Resources segment, nowhere to go, other roots.
  const std::vector<std::string> unchanged = {
      kestara_present,
      resource("Other", "x.mp4"),
      apps + "/Kestara.app/Contents/x.mp4",
      resource("Kestara", "nowhere.mp4"),
      apps + "/Sub/Kestara.app/Contents/Resources/a/b.mp4",
      root / "Elsewhere/Kestara.app/Contents/Resources/a/b.mp4",
      "relative/Kestara.app/Contents/Resources/a/b.mp4",
  };
  for (const auto& p : unchanged) EXPECT_EQ(migrate(p), p);
}

TEST_F(WallpaperStateTest, MigrateFollowsSymbolicLinks) {
  const std::string target = make_resource("Corvane", "x.mp4");
  std::filesystem::create_directories(resource("Kestara", ""));
  // The link's target is not created, so the entry exists but following it finds nothing.
  std::filesystem::create_symlink(root / "nowhere", resource("Kestara", "x.mp4"));
  EXPECT_EQ(migrate(resource("Kestara", "x.mp4")), target);  // a dangling link is a missing file
}

TEST_F(WallpaperStateTest, LoadRepairsItemsAndPathKeysButNotScreens) {
  const std::string fresh = make_resource("Corvane", "x.mp4");
  const std::string stale = resource("Kestara", "x.mp4");
  const std::string stale_y = resource("Kestara", "y.mp4");  // nowhere to go
  WallpaperState s;
  // An mp4 marked as Image shows that repair changes the path and leaves the kind as stored.
  s.current = WallpaperItem{stale, MediaKind::Image};
  s.per_screen = {{"1", {stale, MediaKind::Video}}, {"2", {stale_y, MediaKind::Video}}};
  s.speeds = {{stale, 1.5}, {stale_y, 2.0}};
  s.audio = {{stale, true}};
  // This key is a stale path too, but gravities are keyed by screen, so it must come back
  // unchanged.
  s.gravities = {{stale, FitMode::Stretch}};
  auto loaded = save_and_load(s);
  const WallpaperState& r = loaded.record;
  EXPECT_EQ(r.current, (WallpaperItem{fresh, MediaKind::Image}));
  EXPECT_EQ(r.per_screen.at("1"), (WallpaperItem{fresh, MediaKind::Video}));
  EXPECT_EQ(r.per_screen.at("2").path, stale_y);
  EXPECT_EQ(r.speeds, (std::map<std::string, double>{{fresh, 1.5}, {stale_y, 2.0}}));
  EXPECT_EQ(r.audio, (std::map<std::string, bool>{{fresh, true}}));
  EXPECT_EQ(r.gravities, s.gravities);
  // The load does not write the repaired state back.
  EXPECT_NE(read_file(data / "wallpaper.json").find(stale), std::string::npos);
}

TEST_F(WallpaperStateTest, RepairedKeyYieldsToOneAlreadyUsingTheNewPath) {
  const std::string fresh = make_resource("Corvane", "x.mp4");
  WallpaperState s;
  // Both keys end up as the Corvane path. The entry already there keeps 1.25 and the repaired one,
  // 0.5, is dropped.
  s.speeds = {{resource("Kestara", "x.mp4"), 0.5}, {fresh, 1.25}};
  EXPECT_EQ(save_and_load(s).record.speeds, (std::map<std::string, double>{{fresh, 1.25}}));
}

TEST_F(WallpaperStateTest, OfOldKeysRepairingToOneKeyTheFirstInOrderWins) {
  const std::string fresh = make_resource("Corvane", "x.mp4");
  // Kestara is listed before Beta here, so the result shows that key order in the map decides, not
  // the order of names.
  constexpr std::array<std::string_view, 3> names = {"Corvane", "Kestara", "Beta"};
  WallpaperState s;
  s.audio = {{resource("Kestara", "x.mp4"), false}, {resource("Beta", "x.mp4"), true}};
  // Called directly because load takes no list of names.
  s.migrate_bundle_paths(apps, names);
  EXPECT_EQ(s.audio, (std::map<std::string, bool>{{fresh, true}}));  // "Beta" sorts first
}

}  // namespace
