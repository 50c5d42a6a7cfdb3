/*
 * Checks scenes and the scene store from the outside, mostly through a real scenes.json in a
 * scratch directory. A test writes or saves that file, runs scene::start_up or SceneStore::load on
 * it, and compares the resulting store, the logged lines and what is left on disk. Expected stores
 * are usually made by copying the input and altering the one member that should change, so an
 * unwanted change elsewhere fails the comparison too. Log lines and error messages are compared as
 * literal text, which makes their wording part of the contract. Validation, cleaning and JSON
 * reading are driven by case tables that print the failing case.
 */
#include "engine/core/scene.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "common/json/reader.h"
#include "common/json/tests/json_testing.h"
#include "common/json/writer.h"
#include "engine/core/tests/fixed_clock.h"

namespace {

using json::testing::parse;
using json::testing::compact;

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A fresh directory under the system's temporary folder, removed with everything in it.
class ScratchDir {
 public:
  // mkdtemp replaces the XXXXXX in place and returns a pointer to the same buffer, so it needs a
  // writable string; path_ takes its own copy before tmpl goes out of scope.
  ScratchDir() {
    std::string tmpl = (fs::temp_directory_path() / "scene_test.XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  // Each instance deletes its directory, so hand it on by reference: a copy going out of scope
  // would remove the files while the original is still in use.
  ~ScratchDir() { fs::remove_all(path_); }

  const std::string& path() const { return path_; }
  // Joins the text without touching the disk, so the name may be missing or contain subfolders.
  // Tests also compare the result with reported backup paths, which makes the plain "/" join
  // matter.
  std::string at(std::string_view name) const { return path_ + "/" + std::string(name); }

  // Creates missing parent folders, so a nested name such as
  // "Applications/Kestara.app/Contents/Resources/kept.png" works directly. An existing file is
  // replaced, and the temporary stream closes at the end of its statement, so a load right after
  // it sees the whole text.
  void write(std::string_view name, std::string_view text) const {
    fs::create_directories(fs::path(at(name)).parent_path());
    std::ofstream(at(name)) << text;
  }
  // A file that can't be opened reads as an empty string; use exists() where missing and empty
  // have to be told apart.
  std::string read(std::string_view name) const {
    std::ifstream in(at(name));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool exists(std::string_view name) const { return fs::exists(at(name)); }

 private:
  std::string path_;
};

// Keeps store order and duplicates, so ElementsAre on the result checks the order as well as the
// content.
std::vector<std::string> ids(const SceneStore& store) {
  std::vector<std::string> out;
  for (const Scene& s : store.scenes) out.push_back(s.id);
  return out;
}

// Sets only id, name and source. The rest stays at the defaults of Scene, which are also what
// reading a file without the optional members gives: no speed, overlay or audio, both pause flags
// false, not protected.
Scene user_scene(std::string id, SceneSource source = {SceneSource::Keep{}},
                 std::string name = "Mine") {
  Scene s;
  s.id = std::move(id);
  s.name = std::move(name);
  s.source = std::move(source);
  return s;
}

// The kind is Image whatever the extension of the path says.
SceneSource still(std::string path) {
  return {SceneSource::Still{WallpaperItem{std::move(path), MediaKind::Image}}};
}

// Replaces out with the started store and returns the logged lines in order, copied because the
// callback only gets views. Pass apps_dir when the outcome depends on which application bundles
// exist; otherwise the machine's own applications folder is used.
std::vector<std::string> start(const ScratchDir& dir, SceneStore& out,
                               std::string_view apps_dir = kApplicationsDir) {
  std::vector<std::string> lines;
  out = scene::start_up(
      dir.path(), [&](std::string_view l) { lines.emplace_back(l); }, apps_dir);
  return lines;
}

// The five preinstalled scenes, exactly as "scenes.json" holds them after the first save.
constexpr std::string_view kPreinstalledFile = R"({
  "version": 1,
  "scenes": [
    {
      "id": "focus",
      "name": "scenes.focus",
      "source": "Keep",
      "overlay": {
        "Ring": {
          "edge": "Top"
        }
      },
      "pause": {
        "ignore_idle": false,
        "ignore_busy": false
      },
      "protected": true
    },
    {
      "id": "break",
      "name": "scenes.break",
      "source": "Keep",
      "speed": 1.0,
      "overlay": {
        "Ring": {
          "edge": "Top"
        }
      },
      "pause": {
        "ignore_idle": false,
        "ignore_busy": false
      },
      "protected": true
    },
    {
      "id": "study",
      "name": "scenes.study",
      "source": "Keep",
      "overlay": {
        "BigTimer": {
          "style": "WithPhase",
          "dim": 0.25
        }
      },
      "pause": {
        "ignore_idle": true,
        "ignore_busy": false
      },
      "protected": true
    },
    {
      "id": "meeting",
      "name": "scenes.meeting",
      "source": "Keep",
      "pause": {
        "ignore_idle": false,
        "ignore_busy": false
      },
      "protected": true
    },
    {
      "id": "night",
      "name": "scenes.night",
      "source": "Keep",
      "pause": {
        "ignore_idle": false,
        "ignore_busy": false
      },
      "protected": true
    }
  ]
})";

// --- preinstalled scenes, seeding and start-up --------------------------------------------------

TEST(SceneStore, FirstStartSeedsTheFivePreinstalledScenesAndWritesNothing) {
  ScratchDir dir;
  SceneStore store;
  EXPECT_THAT(start(dir, store), ElementsAre());
  EXPECT_THAT(ids(store), ElementsAre("focus", "break", "study", "meeting", "night"));
  EXPECT_EQ(store.scenes, scene::preinstalled_scenes());
  // Seeding alone is no reason to save; the file appears only after the explicit save below.
  EXPECT_FALSE(dir.exists("scenes.json"));

  ASSERT_TRUE(store.save(dir.path()));
  // Compared byte for byte: indentation, member order and the missing newline at the end all
  // count. Unset optional members are left out instead of being written as null, so only "break"
  // has a speed, and "meeting" and "night" have no overlay.
  EXPECT_EQ(dir.read("scenes.json"), kPreinstalledFile);
  // Saving goes through this temporary name, and nothing may remain under it after a success.
  EXPECT_FALSE(dir.exists("scenes.json.tmp"));
}

TEST(SceneStore, SeedingAppendsOnlyMissingIdsInTableOrderAndLeavesPresentOnesAlone) {
  SceneStore store;
  Scene focus = user_scene("focus");  // a changed name, no overlay, not protected
  store.scenes = {user_scene("night"), focus};
  // Presence is decided by id alone: two of the five ids are there, so 5 - 2 = 3 are appended
  // after them, even though the present ones differ from the preinstalled scenes.
  EXPECT_EQ(store.seed_preinstalled(), 3u);
  EXPECT_THAT(ids(store), ElementsAre("night", "focus", "break", "study", "meeting"));
  EXPECT_EQ(store.scenes[0], user_scene("night"));
  EXPECT_EQ(store.scenes[1], focus);
  // A second run finds all five ids and adds nothing, so seeding can be repeated at each start.
  EXPECT_EQ(store.seed_preinstalled(), 0u);
}

TEST(SceneStore, CorruptFileIsQuarantinedAndStartUpGoesOnWithThePreinstalledScenes) {
  ScratchDir dir;
  // Has to exist before start(), since its value becomes the number in the backup's file name.
  FixedClock clock(1234);
  // One scene without a source is enough to reject the whole file; scene "a" is not kept in part.
  // Column 13 in the expected message is the "{" that opens this scene.
  dir.write("scenes.json", R"({"scenes": [{"id": "a", "name": "A"}]})");
  SceneStore store;
  const auto lines = start(dir, store);
  EXPECT_THAT(lines, ElementsAre("kestarad: scenes were corrupt, starting clean (backup: " +
                                 dir.at("scenes.corrupt-1234.json") +
                                 ", parse error: missing field `source` at line 1 column 13)"));
  EXPECT_EQ(store.scenes, scene::preinstalled_scenes());
  EXPECT_TRUE(dir.exists("scenes.corrupt-1234.json"));
  EXPECT_FALSE(dir.exists("scenes.json"));  // not saved: nothing was cleaned or migrated
}

TEST(SceneStore, StartUpSavesAndReportsWhenAStarterExampleWasCleaned) {
  ScratchDir dir;
  // Index 2 is "study" in the preinstalled order, a protected scene, which cleaning requires.
  Scene study = scene::preinstalled_scenes()[2];
  study.source = still("/Applications/Corvane.app/Contents/Resources/examples/calm-1.png");
  // Version 7 differs from the default 1, so the check further down shows that cleaning and saving
  // carry the version along instead of resetting it.
  SceneStore stored{7, {study}};
  ASSERT_TRUE(stored.save(dir.path()));

  SceneStore store;
  EXPECT_THAT(start(dir, store),
              ElementsAre("kestarad: migrated scenes (cleaned_starters=1, rebranded=false)"));
  // Only the source was changed before saving, so resetting it to Keep makes the scene equal to
  // its preinstalled form again.
  EXPECT_EQ(store.scenes[0], scene::preinstalled_scenes()[2]);
  EXPECT_EQ(store.version, 7u);
  auto reloaded = SceneStore::load(dir.path());
  // The saved file has to hold the whole store in memory, not just the cleaned scene.
  EXPECT_EQ(reloaded.record, store);
}

TEST(SceneStore, FailedSavesAreLoggedAndTheStoreInMemoryKeepsTheChange) {
  ScratchDir dir;
  Scene study = scene::preinstalled_scenes()[2];
  study.source = still("C:\\Kestara\\examples\\night-1.png");
  // This save must come before the directory below takes the temporary name, or the set-up itself
  // would fail. The extra parentheses are needed because the preprocessor splits macro arguments
  // at commas inside braces.
  ASSERT_TRUE((SceneStore{1, {study}}.save(dir.path())));
  fs::create_directory(dir.at("scenes.json.tmp"));  // the save cannot create its temporary file

  SceneStore store;
  // The migration is reported first and the failed save second; start-up still returns the cleaned
  // store.
  EXPECT_THAT(
      start(dir, store),
      ElementsAre("kestarad: migrated scenes (cleaned_starters=1, rebranded=false)",
                  "kestarad: saving migrated scenes to " + dir.path() + " failed: Is a directory"));
  EXPECT_EQ(store.scenes[0].source, SceneSource{SceneSource::Keep{}});

  std::vector<std::string> lines;
  // The same failure after an ordinary change is logged without the word "migrated" and likewise
  // only logged, not passed on to the caller.
  scene::save_after_change(store, dir.path(), [&](std::string_view l) { lines.emplace_back(l); });
  EXPECT_THAT(lines,
              ElementsAre("kestarad: saving scenes to " + dir.path() + " failed: Is a directory"));
  // The old file is untouched because the temporary file never came into being to replace it, so
  // the next start would find the same example to clean.
  EXPECT_EQ(SceneStore::load(dir.path()).record.scenes[0].source, study.source);
}

// --- validation ---------------------------------------------------------------------------------

TEST(Scene, ValidationRulesInOrder) {
  // Each case starts from a fresh valid scene, so an error can only come from the change made to
  // it.
  auto with = [](auto change) {
    Scene s = user_scene("u");
    change(s);
    return s;
  };
  struct Case {
    Scene scene;
    std::string error;  // empty: valid
  };
  // Every ordered comparison with NaN is false. A check written as "below the minimum or above the
  // maximum" would let it through; the value has to be shown to lie inside the range.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Whitespace alone counts as empty, including Unicode spaces such as U+3000 and U+2003. Both
  // ranges include their ends: speeds 0.25 and 2.0 pass while 0.24 and 2.01 fail, and dims 0.0 and
  // 0.6 pass while -0.1 and 0.61 fail.
  const Case cases[] = {
      {with([](Scene&) {}), ""},
      {with([](Scene& s) { s.id = "   "; }), "scene id must not be empty"},
      {with([](Scene& s) { s.id = "\u3000\t"; }), "scene id must not be empty"},
      {with([](Scene& s) { s.name = "\u2003"; }), "scene name must not be empty"},
      {with([](Scene& s) {
         // Three rules are broken at once and only the id is reported, because validation stops at
         // the first failure. The next case mends the id and gets the name error, still ahead of
         // the speed.
         s.id = "";
         s.name = "";
         s.speed = 9;
       }),
       "scene id must not be empty"},
      {with([](Scene& s) {
         s.name = "";
         s.speed = 9;
       }),
       "scene name must not be empty"},
      {with([](Scene& s) { s.speed = 0.25; }), ""},
      {with([](Scene& s) { s.speed = 2.0; }), ""},
      {with([](Scene& s) { s.speed = 0.24; }), "scene speed must be between 0.25 and 2"},
      {with([](Scene& s) { s.speed = 2.01; }), "scene speed must be between 0.25 and 2"},
      {with([&](Scene& s) { s.speed = nan; }), "scene speed must be between 0.25 and 2"},
      {with([&](Scene& s) {
         // Both the speed 3 and the dim 1.0 are out of range; the speed is checked first.
         s.speed = 3;
         s.overlay = Overlay{Overlay::BigTimer{BigTimerStyle::Studio, 1.0}};
       }),
       "scene speed must be between 0.25 and 2"},
      {with([](Scene& s) {
         s.overlay = Overlay{Overlay::BigTimer{BigTimerStyle::Digits, 0.6}};
       }),
       ""},
      {with([](Scene& s) {
         s.overlay = Overlay{Overlay::BigTimer{BigTimerStyle::Digits, 0.0}};
       }),
       ""},
      {with([](Scene& s) {
         s.overlay = Overlay{Overlay::BigTimer{BigTimerStyle::Digits, 0.61}};
       }),
       "overlay dim must be between 0.0 and 0.6"},
      {with([](Scene& s) {
         s.overlay = Overlay{Overlay::BigTimer{BigTimerStyle::Digits, -0.1}};
       }),
       "overlay dim must be between 0.0 and 0.6"},
      {with([&](Scene& s) {
         s.overlay = Overlay{Overlay::BigTimer{BigTimerStyle::Digits, nan}};
       }),
       "overlay dim must be between 0.0 and 0.6"},
      // Nothing else is checked: other overlays, the source, audio.
      {with([](Scene& s) { s.overlay = Overlay{Overlay::Ring{RingEdge::Left}}; }), ""},
      {with([](Scene& s) {
         s.overlay = Overlay{Overlay::Clock{ClockStyle::Digital}};
         s.source = {SceneSource::Playlist{""}};
         s.audio = "";
       }),
       ""},
  };
  for (const Case& c : cases) {
    const auto r = c.scene.validate();
    if (c.error.empty()) {
      EXPECT_TRUE(r) << compact(c.scene.to_json());
    } else {
      // Must be an ASSERT: the error is read on the next line and exists only if validation
      // failed.
      ASSERT_FALSE(r) << compact(c.scene.to_json());
      EXPECT_EQ(r.error(), c.error) << compact(c.scene.to_json());
    }
  }
}

// --- find and remove ----------------------------------------------------------------------------

TEST(SceneStore, RemoveRefusesProtectedScenesAndKeepsTheOrderOfTheRest) {
  SceneStore store;
  store.seed_preinstalled();
  const SceneStore before = store;
  EXPECT_EQ(store.remove("focus").outcome, SceneRemoval::Outcome::Refused);
  // Ids are compared with case, so "Focus" is unknown and not refused.
  EXPECT_EQ(store.remove("Focus").outcome, SceneRemoval::Outcome::Unknown);
  EXPECT_EQ(store, before);

  store.scenes = {user_scene("a"), user_scene("b"), user_scene("c")};
  const SceneRemoval r = store.remove("b");
  EXPECT_EQ(r.outcome, SceneRemoval::Outcome::Removed);
  // The removed scene is handed back whole, so a caller can still use it after it has left the
  // store.
  EXPECT_EQ(r.scene, user_scene("b"));
  EXPECT_THAT(ids(store), ElementsAre("a", "c"));

  EXPECT_EQ(scene::unknown_scene_error("x"), "unknown scene: x");
  EXPECT_EQ(scene::preinstalled_error("focus"), "scene focus is preinstalled");
}

TEST(SceneStore, DuplicateIdsLoadAsTheyAreAndFindAndRemoveUseTheFirst) {
  ScratchDir dir;
  dir.write("scenes.json", R"({"scenes": [
    {"id": "d", "name": "first", "source": "Keep"},
    {"id": "d", "name": "second", "source": "Keep", "protected": true},
    {"id": "d", "name": "third", "source": "Keep"}]})");
  // Loading neither rejects nor merges repeated ids; what that means for later calls is settled by
  // find and remove, which stop at the first match.
  SceneStore store = SceneStore::load(dir.path()).record;
  ASSERT_EQ(store.scenes.size(), 3u);
  EXPECT_EQ(store.find("d")->name, "first");
  EXPECT_EQ(store.find("D"), nullptr);
  EXPECT_EQ(store.remove("d").scene->name, "first");
  // Removal doesn't search past a protected match, so "third" stays in the store although it is
  // unprotected itself.
  EXPECT_EQ(store.remove("d").outcome, SceneRemoval::Outcome::Refused);  // now "second" is first
  EXPECT_EQ(store.scenes.size(), 2u);
}

// --- cleaning of starter examples and path migration --------------------------------------------

TEST(SceneStore, CleaningResetsOnlyProtectedPreinstalledStillsOfTheExampleFolder) {
  // The folder may be delimited by backslashes as well as by "/", and what comes before it doesn't
  // matter.
  const std::string example = "C:\\Apps\\Kestara.app\\Contents\\Resources\\examples\\calm-1.png";
  struct Case {
    std::string id;
    bool is_protected;
    SceneSource source;
    bool cleaned;
  };
  // Cleaning needs all of these together: a protected scene, a preinstalled id, a Still source,
  // and a path ending in a whole folder named examples plus a known file name. "calm-1.png" is
  // known and "calm-2.png" is not, so a user's own picture in such a folder is kept; "myexamples"
  // is a different folder.
  const Case cases[] = {
      {"study", true, still(example), true},
      {"meeting", true, still("/x/examples/motivation-1.png"), true},
      {"night", true, still("examples/space-2.png"), false},  // no "/" before the folder
      {"study", false, still(example), false},
      {"mine", true, still(example), false},
      {"study", true, {SceneSource::Wallpaper{{example, MediaKind::Image}}}, false},
      {"study", true, still("/x/examples"), false},
      {"study", true, still("/x/examples/calm-2.png"), false},
      {"study", true, still("/x/myexamples/calm-1.png"), false},
      {"focus", true, still("/x/\xff/examples/nature-1.png"), true},  // not UTF-8 before the name
  };
  for (const Case& c : cases) {
    Scene s = user_scene(c.id, c.source);
    s.protected_ = c.is_protected;
    SceneStore store{1, {s}};
    EXPECT_EQ(store.clean_starter_examples(), c.cleaned ? 1u : 0u)
        << c.id << " " << s.source.item()->path;
    // Built from the input, so the name "Mine" must survive: cleaning resets the source and does
    // not restore the preinstalled scene.
    Scene expected = s;
    if (c.cleaned) expected.source = {SceneSource::Keep{}};
    EXPECT_EQ(store.scenes[0], expected);
  }
}

TEST(SceneStore, MigrationMovesMissingBundlePathsToTheOtherBundle) {
  ScratchDir dir;
  // A made-up applications folder keeps the result independent of what is installed on the
  // machine.
  const std::string apps = dir.at("Applications");
  const std::string kestara = apps + "/Kestara.app/Contents/Resources/";
  const std::string corvane = apps + "/Corvane.app/Contents/Resources/";
  // Migration only asks whether a file exists, so empty files will do. "a/b.mp4" exists in Corvane
  // alone, "kept.png" in both bundles, and "missing.png" in neither.
  dir.write("Applications/Corvane.app/Contents/Resources/a/b.mp4", "");
  dir.write("Applications/Kestara.app/Contents/Resources/kept.png", "");
  dir.write("Applications/Corvane.app/Contents/Resources/kept.png", "");

  SceneStore store{
      1,
      {user_scene("w", {SceneSource::Wallpaper{{kestara + "a/b.mp4", MediaKind::Image}}}),
       user_scene("s", still(kestara + "a/b.mp4")), user_scene("e", still(kestara + "kept.png")),
       user_scene("m", still(kestara + "missing.png")),
       user_scene("p", {SceneSource::Playlist{kestara + "a/b.mp4"}})}};
  // Only "w" and "s" move. "e" still exists where it points, "m" has no counterpart to move to,
  // and the Playlist string of "p" is not treated as a path even though it looks like one. The
  // kind is carried over as it was: Image stays, despite the .mp4 name.
  SceneStore expected = store;
  expected.scenes[0].source = {SceneSource::Wallpaper{{corvane + "a/b.mp4", MediaKind::Image}}};
  expected.scenes[1].source = still(corvane + "a/b.mp4");

  EXPECT_TRUE(store.migrate_rebrand_paths_in(apps, kBundleNames));
  EXPECT_EQ(store, expected);
  // The moved paths now exist, so a second run changes nothing and returns false; start-up relies
  // on that result to decide whether to report and save.
  EXPECT_FALSE(store.migrate_rebrand_paths_in(apps, kBundleNames));

  // A second directory for scenes.json, used together with the bundles of the first, checks the
  // same move through start_up, including its log line and the saved file.
  ScratchDir data;
  ASSERT_TRUE((SceneStore{1, {user_scene("w", still(kestara + "a/b.mp4"))}}.save(data.path())));
  SceneStore started;
  EXPECT_THAT(start(data, started, apps),
              ElementsAre("kestarad: migrated scenes (cleaned_starters=0, rebranded=true)"));
  EXPECT_EQ(SceneStore::load(data.path()).record.scenes[0].source, still(corvane + "a/b.mp4"));
}

// --- JSON forms ---------------------------------------------------------------------------------

TEST(Scene, FileAndSocketFormsHaveTheirMemberOrders) {
  // Initialised by position, so this list depends on the field order of Scene. That is also the
  // member order of the file form and the element order when a scene is read from an array.
  Scene s{"u1",
          "Mine",
          still("/m/a.png"),
          2.0,
          Overlay{Overlay::Clock{ClockStyle::Digital}},
          {.ignore_idle = true, .ignore_busy = false},
          "/a.mp3",
          false};
  EXPECT_EQ(
      compact(s.to_json()),
      R"({"id":"u1","name":"Mine","source":{"Still":{"path":"/m/a.png","kind":"Image"}},)"
      R"("speed":2.0,"overlay":{"Clock":{"style":"Digital"}},)"
      R"("pause":{"ignore_idle":true,"ignore_busy":false},"audio":"/a.mp3","protected":false})");
  // The socket form sorts members by name at every level: "audio" comes before "id", and inside
  // the nested objects "kind" before "path" and "ignore_busy" before "ignore_idle".
  EXPECT_EQ(compact(s.to_value()),
            R"({"audio":"/a.mp3","id":"u1","name":"Mine","overlay":{"Clock":{"style":"Digital"}},)"
            R"("pause":{"ignore_busy":false,"ignore_idle":true},"protected":false,)"
            R"("source":{"Still":{"kind":"Image","path":"/m/a.png"}},"speed":2.0})");

  const json::Value list = protocol::scene_list_to_value(scene::preinstalled_scenes());
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(
      compact(list[2]),
      R"({"id":"study","name":"scenes.study","overlay":{"BigTimer":{"dim":0.25,"style":"WithPhase"}},)"
      R"("pause":{"ignore_busy":false,"ignore_idle":true},"protected":true,"source":"Keep"})");
  EXPECT_EQ(
      compact(list[4]),
      R"({"id":"night","name":"scenes.night","pause":{"ignore_busy":false,"ignore_idle":false},)"
      R"("protected":true,"source":"Keep"})");
  EXPECT_EQ(compact(protocol::scene_list_to_value({})), "[]");
}

TEST(Scene, EveryVariantSurvivesBothForms) {
  // Four sources times three overlays give 12 scenes, each with all optional members set. The
  // speeds and dims, 0.75 and 0.5, are exact in binary, so plain equality is enough after the
  // round trip.
  std::vector<Scene> scenes;
  for (const SceneSource& src :
       {SceneSource{SceneSource::Keep{}}, SceneSource{SceneSource::Playlist{"pl-1"}},
        SceneSource{SceneSource::Wallpaper{{"/v.mp4", MediaKind::Video}}}, still("/s.heic")})
    for (const Overlay& o : {Overlay{Overlay::Ring{RingEdge::Right}},
                             Overlay{Overlay::BigTimer{BigTimerStyle::Studio, 0.5}},
                             Overlay{Overlay::Clock{ClockStyle::Analog}}})
      scenes.push_back(Scene{"id", "n", src, 0.75, o, {true, true}, "/a", true});
  for (const Scene& s : scenes) {
    EXPECT_EQ(Scene::from_value(s.to_value()).value(), s);
    // The file form is sorted first to become the kind of value from_value takes, which shows that
    // reading doesn't depend on member order.
    EXPECT_EQ(Scene::from_value(json::sorted(s.to_json())).value(), s);
  }
}

TEST(Scene, ReadingAcceptsTheLenientForms) {
  struct Case {
    std::string text;
    Scene expected;
  };
  const Scene base = user_scene("a");
  auto with = [&](auto change) {
    Scene s = base;
    change(s);
    return s;
  };
  // Null stands for absent in speed, overlay and audio; unknown members are skipped; a variant
  // without content may be "Keep" or {"Keep":null}; structures may be arrays in field order, where
  // a scene needs at least its first three elements. cases[3], the one with the integer speed, is
  // used again by index after the loop, so insert new cases behind it.
  const Case cases[] = {
      {R"({"id":"a","name":"Mine","source":"Keep"})", base},
      {R"({"id":"a","name":"Mine","source":{"Keep":null},"speed":null,"overlay":null,)"
       R"("audio":null,"other":[1,2]})",
       base},
      {R"({"id":"a","name":"Mine","source":{"Playlist":""}})",
       with([](Scene& s) { s.source = {SceneSource::Playlist{""}}; })},
      {R"({"id":"a","name":"Mine","source":{"Wallpaper":["/v.mp4",{"Video":null}]},"speed":1})",
       with([](Scene& s) {
         s.source = {SceneSource::Wallpaper{{"/v.mp4", MediaKind::Video}}};
         s.speed = 1.0;
       })},
      {R"(["a","Mine","Keep",0.5,{"BigTimer":["Digits",0]},[true,false],"/x",true])",
       with([](Scene& s) {
         s.speed = 0.5;
         s.overlay = Overlay{Overlay::BigTimer{BigTimerStyle::Digits, 0.0}};
         s.pause = {true, false};
         s.audio = "/x";
         s.protected_ = true;
       })},
      {R"(["a","Mine",{"Keep":null}])", base},
      // On the socket a repeated key keeps its last value.
      {R"({"id":"a","name":"Mine","source":"Keep","speed":0.5,"speed":1.5})",
       with([](Scene& s) { s.speed = 1.5; })},
  };
  for (const Case& c : cases) {
    const auto r = Scene::from_value(parse(c.text));
    ASSERT_TRUE(r) << c.text << ": " << r.error();
    EXPECT_EQ(*r, c.expected) << c.text;
  }
  // A whole-number speed read from an integer is still written as a float.
  EXPECT_THAT(compact(Scene::from_value(parse(cases[3].text))->to_json()),
              HasSubstr(R"("speed":1.0)"));
}

TEST(Scene, ReadErrors) {
  struct Case {
    std::string scene;  // members after "id" and "name", or a whole value when it starts with "!"
    std::string error;
  };
  // Names of variants are case-sensitive, and an array longer than the eight fields is rejected,
  // unlike an object with unknown members. Null is an error for "pause" and "protected": they may
  // be left out but, unlike speed, overlay and audio, have no unset state.
  const Case cases[] = {
      {R"(!{"name":"n","source":"Keep"})", "missing field `id`"},
      {R"(!{"id":"a","source":"Keep"})", "missing field `name`"},
      {R"(!{"id":"a","name":"n"})", "missing field `source`"},
      {R"(!"scene")", "invalid type: string \"scene\", expected struct Scene"},
      {R"(!["a","n"])", "invalid length 2, expected struct Scene with 8 elements"},
      {R"(!["a","n","Keep",null,null,{"ignore_idle":true,"ignore_busy":true},null,false,1])",
       "invalid length 9, expected fewer elements in array"},
      {R"("source":"Wallpaper")", "invalid type: unit variant, expected newtype variant"},
      {R"("source":"Still")", "invalid type: unit variant, expected newtype variant"},
      {R"("source":"Playlist")", "invalid type: unit variant, expected newtype variant"},
      {R"("source":{"Playlist":5})", "invalid type: integer `5`, expected a string"},
      {R"("source":{"Keep":1})", "invalid type: integer `1`, expected unit variant"},
      {R"("source":"keep")",
       "unknown variant `keep`, expected one of `Keep`, `Wallpaper`, `Playlist`, `Still`"},
      {R"("source":{"Keep":null,"Still":null})",
       "invalid value: map, expected map with a single key"},
      {R"("source":{"Wallpaper":{"path":"/a.mp4"}})", "missing field `kind`"},
      {R"("source":{"Still":{"path":"/a.png","kind":"image"}})",
       "unknown variant `image`, expected one of `Video`, `Image`"},
      {R"("source":"Keep","pause":{"ignore_idle":true})", "missing field `ignore_busy`"},
      {R"("source":"Keep","pause":{"ignore_busy":true})", "missing field `ignore_idle`"},
      {R"("source":"Keep","pause":[true])",
       "invalid length 1, expected struct PauseOverrides with 2 elements"},
      {R"("source":"Keep","pause":null)", "invalid type: null, expected struct PauseOverrides"},
      {R"("source":"Keep","overlay":"Ring")",
       "invalid type: unit variant, expected struct variant"},
      {R"("source":"Keep","overlay":{"Ring":{}})", "missing field `edge`"},
      {R"("source":"Keep","overlay":{"Ring":null})",
       "invalid type: null, expected struct variant Overlay::Ring"},
      {R"("source":"Keep","overlay":{"Ring":{"edge":"Middle"}})",
       "unknown variant `Middle`, expected one of `Top`, `Bottom`, `Left`, `Right`"},
      {R"("source":"Keep","overlay":{"BigTimer":{"style":"Digits"}})", "missing field `dim`"},
      {R"("source":"Keep","overlay":{"BigTimer":{"dim":0.2}})", "missing field `style`"},
      {R"("source":"Keep","overlay":{"BigTimer":["Digits"]})",
       "invalid length 1, expected struct variant Overlay::BigTimer with 2 elements"},
      {R"("source":"Keep","overlay":{"BigTimer":{"style":"Big","dim":0}})",
       "unknown variant `Big`, expected one of `Digits`, `WithPhase`, `Studio`"},
      {R"("source":"Keep","overlay":{"Clock":[]})",
       "invalid length 0, expected struct variant Overlay::Clock with 1 element"},
      {R"("source":"Keep","overlay":{"Clock":{"style":"analog"}})",
       "unknown variant `analog`, expected one of `Analog`, `Digital`"},
      {R"("source":"Keep","overlay":{"Halo":{}})",
       "unknown variant `Halo`, expected one of `Ring`, `BigTimer`, `Clock`"},
      {R"("source":"Keep","speed":"fast")", "invalid type: string \"fast\", expected f64"},
      {R"("source":"Keep","audio":5)", "invalid type: integer `5`, expected a string"},
      {R"("source":"Keep","protected":null)", "invalid type: null, expected a boolean"},
  };
  for (const Case& c : cases) {
    // Without "!" the text is wrapped, so "source":"Still" becomes
    // {"id":"a","name":"n","source":"Still"}. With it, the "!" is dropped and the rest is parsed
    // as it stands, for cases where id or name is missing or the scene is no object.
    const std::string text =
        c.scene.starts_with("!") ? c.scene.substr(1) : R"({"id":"a","name":"n",)" + c.scene + "}";
    const auto r = Scene::from_value(parse(text));
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), c.error) << text;
  }
}

TEST(SceneStore, FileReadingDefaultsVersionAndOptionalMembers) {
  ScratchDir dir;
  dir.write("scenes.json", R"({"scenes": [{"id": "u", "name": "U", "source": "Keep"}]})");
  auto loaded = SceneStore::load(dir.path());
  EXPECT_FALSE(loaded.report);
  // A missing version reads as 1, and the missing pause and protected members give the defaults of
  // user_scene.
  EXPECT_EQ(loaded.record, (SceneStore{1, {user_scene("u", {SceneSource::Keep{}}, "U")}}));
  ASSERT_TRUE(loaded.record.save(dir.path()));
  // Saving writes out version, pause and protected although the input lacked them, while the unset
  // speed, overlay and audio stay absent.
  EXPECT_EQ(dir.read("scenes.json"), R"({
  "version": 1,
  "scenes": [
    {
      "id": "u",
      "name": "U",
      "source": "Keep",
      "pause": {
        "ignore_idle": false,
        "ignore_busy": false
      },
      "protected": false
    }
  ]
})");

  // The store may also be an array of version and scenes, with missing elements defaulted.
  // 4294967295 is the largest value that fits the 32-bit version; one more is rejected in the next
  // test.
  for (const auto& [text, expected] : std::vector<std::pair<std::string, SceneStore>>{
           {"{}", SceneStore{}},
           {"[]", SceneStore{}},
           {R"({"version": 7})", SceneStore{7, {}}},
           {"[4294967295, []]", SceneStore{4294967295u, {}}},
       }) {
    dir.write("scenes.json", text);
    auto r = SceneStore::load(dir.path());
    EXPECT_FALSE(r.report) << text;
    EXPECT_EQ(r.record, expected) << text;
  }
  dir.write("scenes.json", R"({"version": 7})");
  // The version read is the version written back; saving doesn't bring it to the current default.
  ASSERT_TRUE(SceneStore::load(dir.path()).record.save(dir.path()));
  EXPECT_THAT(dir.read("scenes.json"), HasSubstr(R"("version": 7,)"));
}

TEST(SceneStore, UnparsableFilesAreQuarantinedWithTheReason) {
  ScratchDir dir;
  // With the time fixed, each case gets the same backup name, although the backup of the case
  // before is already there; no suffix is added to tell them apart.
  FixedClock clock(42);
  // The file reader is stricter than the socket form about repeated keys: a second "speed" is an
  // error here, while there the last one wins. For the empty file only the position is checked.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"scenes": [{"id": "a", "name": "n", "source": "Keep", "speed": 1, "speed": 2}]})",
       "duplicate field `speed`"},
      {R"({"version": -1})", "invalid value: integer `-1`, expected u32"},
      {R"({"version": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"version": 1.0})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"scenes": null})", "invalid type: null, expected a sequence"},
      {R"({"scenes": [{"id": "a", "name": "n", "source": "Keep"}, {"id": "b", "name": "n"}]})",
       "missing field `source`"},
      {R"("scenes")", "invalid type: string \"scenes\", expected struct SceneStore"},
      {"", " at line 1 column 0"},
  };
  for (const auto& [text, error] : cases) {
    dir.write("scenes.json", text);
    auto r = SceneStore::load(dir.path());
    ASSERT_TRUE(r.report) << text;
    EXPECT_THAT(r.report->parse_error, HasSubstr(error)) << text;
    EXPECT_EQ(r.report->backup_path, dir.at("scenes.corrupt-42.json"));
    // load() itself falls back to an empty store; adding the preinstalled scenes is left to
    // start-up.
    EXPECT_EQ(r.record, SceneStore{});
    EXPECT_FALSE(dir.exists("scenes.json"));
  }
}

}  // namespace
