/*
 * Checks how a rotation record is read, written and applied. The file tests put text in a
 * temporary directory, where load_rotation turns it into a record plus an optional error report
 * and save_rotation writes the record back in one fixed form. The remaining tests work in memory:
 * the socket form with sorted members, the parameters that set a new rotation, the config picked
 * for a screen, and the replacement of items by dark variants. The file tests share the
 * process-wide store seams, which the fixture changes before each test and restores afterwards.
 */
#include "engine/core/rotation_spec.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/json/reader.h"
#include "common/json/tests/json_testing.h"
#include "common/json/writer.h"
#include "engine/core/tests/wallpaper_items.h"

namespace fs = std::filesystem;

namespace {

class RotationStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the trailing XXXXXX in place, so the template has to be a mutable string
    // and not a temporary path.
    std::string tmpl = (fs::temp_directory_path() / "rotation-spec-XXXXXX").string();
    dir_ = mkdtemp(tmpl.data());
    // A fixed clock makes the backup name predictable: a quarantined file becomes
    // rotation.corrupt-1234.json.
    store::seams().now_ms = [] { return std::int64_t{1234}; };
  }
  void TearDown() override {
    // The seams outlive the fixture object, so without this reset later tests in the same process
    // would keep the fixed clock.
    store::reset_seams();
    fs::remove_all(dir_);
  }

  fs::path file() const { return fs::path(dir_) / "rotation.json"; }
  // The temporary stream truncates the file on opening and closes at the end of the statement, so
  // the text is on disk before the next load and nothing remains of the previous case.
  void write(std::string_view text) const { std::ofstream(file()) << text; }
  std::string read(const fs::path& path) const {
    std::stringstream s;
    // Streaming an empty buffer sets the fail bit on s, but str() still returns "". The quarantine
    // case with empty text relies on this; a missing file would read the same way, so existence is
    // checked separately.
    s << std::ifstream(path).rdbuf();
    return s.str();
  }

  std::string dir_;
};

TEST_F(RotationStore, MissingFileGivesDefaultsAndCreatesNothing) {
  const auto loaded = rotation::load_rotation(dir_);
  EXPECT_EQ(loaded.record, RotationSpec{});
  EXPECT_EQ(loaded.record.version, 1u);
  EXPECT_FALSE(loaded.report);
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(RotationStore, ReadableFormsLoad) {
  // Expected from two spellings: the positional array [items, interval_ms], where the dark
  // variants may be left off, and the older form, where they are dropped.
  const RotationConfig one{{image("/p/a.png")}, 5000, {}};
  // An absent version gives 1, a repeated one takes the last value (2 then 7 gives 7), and unknown
  // members are skipped.
  const struct {
    const char* text;
    RotationSpec expected;
  } cases[] = {
      {"{}", RotationSpec{}},
      {R"({"default": null, "other": true})", RotationSpec{}},
      {R"({"version": 2, "version": 7, "per_screen": {}})", RotationSpec{7, std::nullopt, {}}},
      {R"({"version": 2, "default": {"items": [{"path": "/p/a.png", "kind": "Image"}],
           "interval_ms": 5000, "dark_variants": [null, {"path": "/d/b.mov", "kind": "Video"}]},
          "per_screen": {"9": {"items": [], "interval_ms": 0},
                         "1": [[["/p/a.png", "Image"]], 5000]}})",
       RotationSpec{2,
                    RotationConfig{{image("/p/a.png")}, 5000, {std::nullopt, video("/d/b.mov")}},
                    {{"1", one}, {"9", RotationConfig{}}}}},
      // The older single-rotation form: its dark variants and any other member are dropped.
      {R"({"items": [{"path": "/p/a.png", "kind": "Image"}], "interval_ms": 5000,
           "dark_variants": [{"path": "/d/a.png", "kind": "Image"}], "per_screen": {"1": 3}})",
       RotationSpec{1, one, {}}},
  };
  for (const auto& c : cases) {
    write(c.text);
    const auto loaded = rotation::load_rotation(dir_);
    EXPECT_EQ(loaded.record, c.expected) << c.text;
    EXPECT_FALSE(loaded.report) << c.text;
    // A successful load leaves the file where it was; only unusable text is moved away.
    EXPECT_TRUE(fs::exists(file())) << c.text;
  }
}

TEST_F(RotationStore, UnusableFilesAreQuarantinedWithTheReason) {
  // A top-level "items" member selects the legacy reader, even when interval_ms is absent, and its
  // errors carry no position. For the current form the column is where the offending value starts,
  // or the opening brace when a field is missing: in {"version": -1} the minus sign is character
  // 13. 4294967296 is 2^32, one more than a u32 holds.
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"items": [], "dark_variants": []})",
       "invalid legacy rotation config: invalid type: null, expected u64"},
      {R"({"items": [{"path": "/a.png"}], "interval_ms": 1})",
       "invalid legacy rotation config: missing field `kind`"},
      {R"({"items": {}, "interval_ms": 1})",
       "invalid legacy rotation config: invalid type: map, expected a sequence"},
      {R"({"version": -1})",
       "invalid rotation spec: invalid value: integer `-1`, expected u32 at line 1 column 13"},
      {R"({"version": 4294967296})",
       "invalid rotation spec: invalid value: integer `4294967296`, expected u32 at line 1 column "
       "13"},
      {R"({"per_screen": null})",
       "invalid rotation spec: invalid type: null, expected a map at line 1 column 16"},
      {R"({"default": {"items": [], "interval_ms": 1, "dark_variants": null}})",
       "invalid rotation spec: invalid type: null, expected a sequence at line 1 column 62"},
      {R"({"default": {"items": [], "interval_ms": 5000.0}})",
       "invalid rotation spec: invalid type: floating point `5000.0`, expected u64 at line 1 "
       "column 42"},
      {R"({"per_screen": {"1": {"items": [], "interval_ms": -1}}})",
       "invalid rotation spec: invalid value: integer `-1`, expected u64 at line 1 column 51"},
      {R"({"per_screen": {"1": {"interval_ms": 1}}})",
       "invalid rotation spec: missing field `items` at line 1 column 22"},
      {R"({"default": "x"})",
       "invalid rotation spec: invalid type: string \"x\", expected struct RotationConfig at line "
       "1 column 13"},
      {"7",
       "invalid rotation spec: invalid type: integer `7`, expected struct RotationSpec at line 1 "
       "column 1"},
  };
  // With the clock fixed, every case gets this same backup name, so each quarantine must replace
  // the backup left by the case before.
  const fs::path backup = fs::path(dir_) / "rotation.corrupt-1234.json";
  for (const auto& c : cases) {
    write(c.text);
    const auto loaded = rotation::load_rotation(dir_);
    EXPECT_EQ(loaded.record, RotationSpec{}) << c.text;
    // An assertion that stops the test, because the lines below dereference the report.
    ASSERT_TRUE(loaded.report) << c.text;
    EXPECT_EQ(loaded.report->parse_error, c.error);
    EXPECT_EQ(loaded.report->backup_path, backup.string());
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_EQ(read(backup), c.text);
  }
}

TEST_F(RotationStore, SavesTheCurrentFormInDeclaredOrder) {
  // Keys are inserted as 9, a, 10 but written as 10, 9, a: they are ordered as strings, not as
  // numbers. Empty dark variants are left out, while a null inside a non-empty list is kept
  // because positions matter.
  RotationSpec spec{3, std::nullopt, {}};
  spec.per_screen["9"] = RotationConfig{{image("/p/a.png")}, 0, {}};
  spec.per_screen["a"] = RotationConfig{{}, 1, {std::nullopt, video("/d/b.mov")}};
  spec.per_screen["10"] = RotationConfig{};
  ASSERT_TRUE(rotation::save_rotation(spec, dir_));
  EXPECT_EQ(read(file()), R"({
  "version": 3,
  "default": null,
  "per_screen": {
    "10": {
      "items": [],
      "interval_ms": 0
    },
    "9": {
      "items": [
        {
          "path": "/p/a.png",
          "kind": "Image"
        }
      ],
      "interval_ms": 0
    },
    "a": {
      "items": [],
      "interval_ms": 1,
      "dark_variants": [
        null,
        {
          "path": "/d/b.mov",
          "kind": "Video"
        }
      ]
    }
  }
})");
  // No temporary file may stay behind after a successful save.
  EXPECT_FALSE(fs::exists(fs::path(dir_) / "rotation.json.tmp"));
  EXPECT_EQ(rotation::load_rotation(dir_).record, spec);
}

TEST_F(RotationStore, LegacyFileIsRewrittenInTheCurrentFormOnSave) {
  write(R"({"items": [{"path": "/m/a.mp4", "kind": "Video"}], "interval_ms": 60000,
            "dark_variants": [{"path": "/m/b.mp4", "kind": "Video"}]})");
  // The legacy reader drops the dark variant, so /m/b.mp4 is already gone from the record before
  // the save, and the version becomes 1.
  const auto loaded = rotation::load_rotation(dir_);
  ASSERT_TRUE(rotation::save_rotation(loaded.record, dir_));
  EXPECT_EQ(read(file()), R"({
  "version": 1,
  "default": {
    "items": [
      {
        "path": "/m/a.mp4",
        "kind": "Video"
      }
    ],
    "interval_ms": 60000
  },
  "per_screen": {}
})");
}

TEST_F(RotationStore, PathThatIsNotUtf8CannotBeSavedAndLeavesTheFile) {
  write("{}");
  // The byte 0xFF cannot occur in UTF-8, so this path has no JSON form. The failure passes from
  // the config up to the whole spec, and the save gives up with the old file intact.
  const RotationSpec spec{1, RotationConfig{{image("/p/\xff.png")}, 1, {}}, {}};
  EXPECT_FALSE(rotation::save_rotation(spec, dir_));
  EXPECT_EQ(read(file()), "{}");
  EXPECT_FALSE(spec.default_->to_value());
  EXPECT_FALSE(spec.to_value());
}

TEST(RotationSocketForm, MembersComeOutSorted) {
  RotationSpec spec{1,
                    RotationConfig{{image("/p/a.png")}, 5000, {std::nullopt, video("/d/b.mov")}},
                    {{"1", RotationConfig{}}}};
  // Here members are sorted by name, unlike the file, which keeps declared order. Empty dark
  // variants are left out in both.
  EXPECT_EQ(*json::write_compact(*spec.to_value()),
            R"({"default":{"dark_variants":[null,{"kind":"Video","path":"/d/b.mov"}],)"
            R"("interval_ms":5000,"items":[{"kind":"Image","path":"/p/a.png"}]},)"
            R"("per_screen":{"1":{"interval_ms":0,"items":[]}},"version":1})");
  EXPECT_EQ(*json::write_compact(*RotationSpec{}.to_value()),
            R"({"default":null,"per_screen":{},"version":1})");
  EXPECT_EQ(*RotationConfig::from_value(*spec.default_->to_value()), *spec.default_);
}

TEST(SetRotation, ShapesGiveTheNewSpec) {
  // The single-rotation shape matches the legacy file, but here its dark variants survive. Its
  // "version": 4 is ignored, so the result has version 1.
  const struct {
    const char* params;
    RotationSpec expected;
  } cases[] = {
      // One rotation: dark variants kept, every other member ignored, per-screen rotations cleared.
      {R"({"items": [{"path": "/p/a.png", "kind": "Image"}, {"path": "/p/b.png", "kind": "Image"}],
           "interval_ms": 5000, "dark_variants": [null, {"path": "/d/b.png", "kind": "Image"}],
           "version": 4, "per_screen": {"1": {"items": [], "interval_ms": 1}}})",
       RotationSpec{
           1,
           RotationConfig{
               {image("/p/a.png"), image("/p/b.png")}, 5000, {std::nullopt, image("/d/b.png")}},
           {}}},
      {R"({"per_screen": {"1": {"items": [], "interval_ms": 1000}}})",
       RotationSpec{1, std::nullopt, {{"1", RotationConfig{{}, 1000, {}}}}}},
      {R"({"default": null, "version": 2})", RotationSpec{2, std::nullopt, {}}},
  };
  for (const auto& c : cases) {
    const auto parsed = rotation::parse_set_rotation(json::testing::parse_strict(c.params));
    ASSERT_TRUE(parsed) << c.params << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.expected) << c.params;
  }
}

TEST(SetRotation, OtherShapesFail) {
  // Something must be set: {} is refused here although load_rotation reads it as defaults, whereas
  // an explicit "default": null is accepted. A single rotation needs both items and interval_ms.
  for (const char* params :
       {"null", "[]", "\"items\"", "{}", R"({"interval_ms": 5000})", R"({"items": []})",
        R"({"items": [], "interval_ms": 1, "dark_variants": null})", R"({"per_screen": null})",
        R"({"default": {"items": []}})"})
    EXPECT_FALSE(rotation::parse_set_rotation(json::testing::parse_strict(params))) << params;
}

TEST(RotationChoice, ScreenOwnRotationWinsEvenWhenEmpty) {
  const RotationConfig fallback{{image("/p/a.png")}, 1, {}};
  const RotationSpec spec{1, fallback, {{"1", RotationConfig{}}}};
  // The results are compared by address because config_for_screen returns pointers into the spec,
  // which must therefore outlive them.
  EXPECT_EQ(rotation::config_for_screen(spec, "1"), &spec.per_screen.at("1"));
  EXPECT_EQ(rotation::config_for_screen(spec, "2"), &*spec.default_);
  EXPECT_EQ(rotation::config_for_screen(RotationSpec{}, "2"), nullptr);
}

TEST(EffectiveItems, DarkVariantsReplaceByPosition) {
  const RotationConfig config{
      {image("/p/a.png"), image("/p/b.png"), image("/p/c.png")}, 1, {video("/d/a.mp4")}};
  // Only index 0 has a variant, so items 1 and 2 stay as they are.
  EXPECT_EQ(rotation::effective_items(config, true),
            (std::vector{video("/d/a.mp4"), image("/p/b.png"), image("/p/c.png")}));
  EXPECT_EQ(rotation::effective_items(config, false), config.items);

  // A null entry keeps the item; entries past the items are never used.
  const RotationConfig longer{{image("/p/a.png"), image("/p/b.png")},
                              1,
                              {std::nullopt, image("/d/b.png"), image("/d/c.png")}};
  // Index 0 is null and keeps a.png, index 1 becomes /d/b.png, and /d/c.png at index 2 has no item
  // to replace.
  EXPECT_EQ(rotation::effective_items(longer, true),
            (std::vector{image("/p/a.png"), image("/d/b.png")}));
}

}  // namespace
