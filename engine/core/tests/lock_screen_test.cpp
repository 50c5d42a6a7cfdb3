/*
 * Checks how the lock screen record is read, written and rejected, and how screens are gathered
 * into groups that show the same item. The file tests put text into a temporary directory, load it
 * through the store and compare both the record and the report about a bad file. The store's clock
 * is shared state, so the fixture pins it before a test and resets it afterwards. The group tests
 * are plain calls on tables and touch no file.
 */
#include "engine/core/lock_screen.h"

#include <gtest/gtest.h>

#include "common/json/reader.h"
#include "common/json/writer.h"
#include "engine/core/tests/temp_dir.h"

namespace {

using lock_screen::lock_still_groups;
using lock_screen::LockStillGroup;

const WallpaperItem kVideo{"/m/v.mp4", MediaKind::Video};
const WallpaperItem kPicture{"/m/p.png", MediaKind::Image};

class LockScreenTest : public ::testing::Test {
 protected:
  // The backup name carries this time, so a clock fixed at 9 gives the predictable name
  // lockscreen.corrupt-9.json.
  void SetUp() override {
    store::seams().now_ms = [] { return std::int64_t{9}; };
  }
  void TearDown() override { store::reset_seams(); }

  store::Loaded<LockScreenSpec> load_text(const std::string& text) {
    write_file(data / "lockscreen.json", text);
    return lock_screen::load_lock_screen(data.path());
  }

  TempDir data;
};

TEST_F(LockScreenTest, DefaultsAndVersionRoundTrip) {
  auto empty = load_text("{}");
  EXPECT_EQ(empty.record, LockScreenSpec{});
  EXPECT_FALSE(empty.report);

  auto v3 = load_text(R"({"version": 3})");
  EXPECT_EQ(v3.record, (LockScreenSpec{3, {}}));
  ASSERT_TRUE(lock_screen::save_lock_screen(v3.record, data.path()));
  EXPECT_EQ(read_file(data / "lockscreen.json"), "{\n  \"version\": 3,\n  \"per_screen\": {}\n}");

  // The record and its items may also be arrays read by position: version then screens, and path
  // then kind.
  EXPECT_EQ(load_text(R"([0, {"1": ["/m/p.png", "Image"]}])").record,
            (LockScreenSpec{0, {{"1", kPicture}}}));
  // 4294967295 is the largest u32 and must survive unchanged; the next test refuses the number
  // after it.
  EXPECT_EQ(load_text(R"({"version": 4294967295})").record.version, 4294967295u);
}

TEST_F(LockScreenTest, BadVersionsAndDuplicatesAreQuarantined) {
  // One bad part spoils the whole record: the result is the defaults plus a report, never a
  // half-read record. 1.0 is refused although its value is whole, and the kind must be spelled
  // Image, with a capital.
  for (const std::string text :
       {R"({"version": -1})", R"({"version": 4294967296})", R"({"version": 1.0})",
        R"({"version": null})", R"({"version": 1, "version": 1})",
        R"({"per_screen": {"1": {"path": "/a", "kind": "image"}}})", "[1, {}, 2]"}) {
    // A new directory for each text is needed because the pinned clock gives every backup the same
    // name.
    TempDir d;
    write_file(d / "lockscreen.json", text);
    auto loaded = lock_screen::load_lock_screen(d.path());
    EXPECT_EQ(loaded.record, LockScreenSpec{}) << text;
    ASSERT_TRUE(loaded.report) << text;
    EXPECT_EQ(loaded.report->backup_path, d / "lockscreen.corrupt-9.json");
  }
}

TEST_F(LockScreenTest, FileAndReplyFormsOrderMembersDifferently) {
  const LockScreenSpec spec{2, {{"b", kVideo}, {"a", kPicture}}};
  ASSERT_TRUE(lock_screen::save_lock_screen(spec, data.path()));
  EXPECT_EQ(read_file(data / "lockscreen.json"), R"({
  "version": 2,
  "per_screen": {
    "a": {
      "path": "/m/p.png",
      "kind": "Image"
    },
    "b": {
      "path": "/m/v.mp4",
      "kind": "Video"
    }
  }
})");
  const auto value = spec.to_value();
  ASSERT_TRUE(value);
  EXPECT_EQ(
      *json::write_compact(*value),
      R"({"per_screen":{"a":{"kind":"Image","path":"/m/p.png"},"b":{"kind":"Video","path":"/m/v.mp4"}},"version":2})");

  // The byte 0xFF cannot occur in UTF-8, so the record has no JSON form and both conversion and
  // save must fail.
  const LockScreenSpec bad{1, {{"a", {"/m/\xFF.png", MediaKind::Image}}}};
  EXPECT_FALSE(bad.to_value());
  EXPECT_FALSE(lock_screen::save_lock_screen(bad, data.path()));
}

TEST(LockScreenSpecFromValue, LastDuplicateWinsOnTheSocket) {
  // The file loader quarantines a repeated version, while this parse mode keeps the later value,
  // here 5.
  const auto v =
      json::parse(R"({"version": 1, "version": 5, "per_screen": {}})", json::Duplicates::LastWins);
  ASSERT_TRUE(v);
  const auto spec = LockScreenSpec::from_value(*v);
  ASSERT_TRUE(spec);
  EXPECT_EQ(spec->version, 5u);
}

TEST(LockStillGroups, Scenarios) {
  const WallpaperItem kPictureAsVideo{"/m/p.png", MediaKind::Video};
  struct Case {
    std::string name;
    std::map<ScreenId, WallpaperItem> per_screen;
    std::vector<ScreenId> screens;
    std::vector<LockStillGroup> groups;
  };
  // Groups come in the order their first screen has in the list, not in map order. Screens without
  // an entry take the fallback kVideo. Under "equal as paths" B is listed first, so the group
  // keeps B's spelling /m//p.png/.
  const std::vector<Case> cases = {
      {"no entries", {}, {"A", "B", "C"}, {{kVideo, {"A", "B", "C"}}}},
      {"shared picture",
       {{"A", kPicture}, {"C", kPicture}},
       {"A", "B", "C"},
       {{kPicture, {"A", "C"}}, {kVideo, {"B"}}}},
      {"kinds differ",
       {{"A", kPicture}, {"B", kPictureAsVideo}},
       {"A", "B"},
       {{kPicture, {"A"}}, {kPictureAsVideo, {"B"}}}},
      {"equal as paths",
       {{"A", kPicture}, {"B", {"/m//p.png/", MediaKind::Image}}},
       {"B", "A"},
       {{{"/m//p.png/", MediaKind::Image}, {"B", "A"}}}},
      {"entry equal to fallback", {{"B", kVideo}}, {"A", "B"}, {{kVideo, {"A", "B"}}}},
      {"repeated screen", {}, {"A", "A"}, {{kVideo, {"A", "A"}}}},
      {"no screens", {{"A", kPicture}}, {}, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(lock_still_groups(c.per_screen, kVideo, c.screens), c.groups) << c.name;
}

}  // namespace
