/*
 * Checks the store of smart playlists from the first start to the saved file. start_up loads
 * smart_playlists.json from a directory, falls back to the defaults if the file is absent or
 * corrupt, adds the presets that are missing, saves, and reports through a callback whose lines
 * are compared whole. Saved text is held byte for byte against golden files. Loading does not
 * apply the rules of validate, so names, intervals and schedules are checked in tests of their
 * own.
 */
#include "engine/core/smart.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/json/reader.h"
#include "common/json/tests/json_testing.h"
#include "common/json/writer.h"
#include "engine/core/tests/fixed_clock.h"
#include "engine/core/tests/temp_dir.h"
#include "engine/core/tests/wallpaper_items.h"

namespace {

using json::testing::compact;
namespace fs = std::filesystem;

// Reads from the source tree under KESTARA_SOURCE_DIR, so the golden files need not be copied
// beside the test program.
std::string golden(std::string_view name) {
  return read_file((fs::path(KESTARA_SOURCE_DIR) / "engine/core/tests/golden" / name).string());
}

// Unwraps the result without a check, so it is meant only for values that can be written.
std::string pretty(const json::Ordered& v) { return *json::write_pretty(v); }

std::vector<std::string> ids(const SmartStore& store) {
  std::vector<std::string> out;
  for (const SmartPlaylist& p : store.playlists) out.push_back(p.id);
  return out;
}

// Leaves the other members at their defaults: not active, no preset, no rule, no items or
// displays, and an interval of 30 minutes.
SmartPlaylist playlist(std::string id, std::string name = "Mine") {
  SmartPlaylist p;
  p.id = std::move(id);
  p.name = std::move(name);
  return p;
}

// Runs the start-up and collects its standard-error lines.
std::vector<std::string> start(const std::string& dir, SmartStore& out) {
  // The lines are copied into strings, because the callback receives views that need not outlive
  // the call.
  std::vector<std::string> lines;
  out = smart::start_up(dir, [&](std::string_view l) { lines.emplace_back(l); });
  return lines;
}

// The order counts: seeding an empty store appends the presets in just this sequence, and the ids
// are compared as a list.
const std::vector<std::string> kPresetIds{"time-of-day", "rainy", "snow", "sunny", "focus-hours"};
constexpr std::string_view kSeededFive = "kestarad: seeded 5 smart-playlist presets (inactive)";

// --- presets and start-up ----------------------------------------------------------------------

TEST(SmartPresets, FiveInOrderAsTheGoldenFileHoldsThem) {
  const std::vector<SmartPlaylist> presets = smart::preset_playlists();
  ASSERT_EQ(presets.size(), 5u);
  EXPECT_EQ(presets[3].name, "playlists.sunny");
  // The sunny preset asks for Clear, as the weather conditions have no "sunny" among them.
  EXPECT_EQ(presets[3].rule, (SmartRule{SmartRule::Weather{WeatherCondition::Clear}}));
  for (const SmartPlaylist& p : presets) {
    EXPECT_TRUE(p.preset && !p.active && p.items.empty() && p.displays.empty()) << p.id;
    EXPECT_EQ(p.interval_min, 30u) << p.id;
    // The presets have to meet the same rules as other playlists; their interval of 30 lies within
    // the allowed 1 to 1440.
    EXPECT_TRUE(p.validate()) << p.id;
  }

  SmartStore store;
  EXPECT_EQ(store.seed_presets(), 5u);
  EXPECT_EQ(ids(store), kPresetIds);
  EXPECT_EQ(pretty(store.to_json()), golden("smart_playlists.presets.json"));

  // Seeding again adds nothing.
  const SmartStore before = store;
  // The return value counts the presets added. One is taken as present by its id alone, so an
  // edited preset is neither doubled nor reset.
  EXPECT_EQ(store.seed_presets(), 0u);
  EXPECT_EQ(store, before);
}

TEST(SmartStartUp, WithoutAFileSeedsAndWritesThePresets) {
  TempDir dir;
  SmartStore store;
  // An absent file is a normal first start: the count is the only line, with no word of
  // corruption.
  EXPECT_EQ(start(dir.path(), store), std::vector<std::string>{std::string(kSeededFive)});
  EXPECT_EQ(store.version, 1u);
  EXPECT_EQ(store.windows, DayWindows{});
  EXPECT_EQ(ids(store), kPresetIds);
  EXPECT_FALSE(store.weather_location);
  EXPECT_EQ(read_file(dir / "smart_playlists.json"), golden("smart_playlists.presets.json"));
  // Saving leaves nothing else behind in the directory, neither a temporary file nor a backup.
  EXPECT_EQ(dir.names(), std::set<std::string>{"smart_playlists.json"});

  // The next start finds every preset: nothing is printed and the store comes back as saved.
  SmartStore again;
  EXPECT_TRUE(start(dir.path(), again).empty());
  EXPECT_EQ(again, store);
}

TEST(SmartStartUp, AnEmptyObjectLoadsAsTheDefaults) {
  TempDir dir;
  write_file(dir / "smart_playlists.json", "{}");
  // load by itself adds no presets, so the result equals a default store with an empty list of
  // playlists. They come in only with start_up below, which finds the file still holding "{}".
  const auto [loaded, report] = SmartStore::load(dir.path());
  EXPECT_FALSE(report);
  EXPECT_EQ(loaded, SmartStore{});

  SmartStore store;
  EXPECT_EQ(start(dir.path(), store), std::vector<std::string>{std::string(kSeededFive)});
  EXPECT_EQ(read_file(dir / "smart_playlists.json"), golden("smart_playlists.presets.json"));
}

TEST(SmartStartUp, PutsBackARemovedPresetAndKeepsEditedOnes) {
  TempDir dir;
  // Only snow is missing here. The edited rainy has no preset flag, which reads as false, but its
  // id still marks that preset as present.
  write_file(dir / "smart_playlists.json", R"({"playlists": [
    {"id": "custom-1", "name": "Mine", "interval_min": 10},
    {"id": "rainy", "name": "Rain!", "items": [{"path": "/r.png", "kind": "Image"}],
     "rule": {"kind": "weather", "condition": "rain"}, "active": true, "interval_min": 3},
    {"id": "time-of-day", "name": "playlists.timeOfDay", "interval_min": 30, "preset": true},
    {"id": "sunny", "name": "playlists.sunny", "interval_min": 30, "preset": true},
    {"id": "focus-hours", "name": "playlists.focusHours", "interval_min": 30, "preset": true}]})");
  SmartStore store;
  EXPECT_EQ(start(dir.path(), store),
            std::vector<std::string>{"kestarad: seeded 1 smart-playlist presets (inactive)"});
  // The restored preset goes to the end. The playlists of the file keep their order, which differs
  // from that of kPresetIds.
  EXPECT_EQ(ids(store), (std::vector<std::string>{"custom-1", "rainy", "time-of-day", "sunny",
                                                  "focus-hours", "snow"}));
  const SmartPlaylist* rainy = store.find("rainy");
  ASSERT_NE(rainy, nullptr);
  EXPECT_EQ(rainy->name, "Rain!");
  EXPECT_EQ(rainy->items, std::vector<WallpaperItem>{image("/r.png")});
  EXPECT_TRUE(rainy->active);
  EXPECT_FALSE(rainy->preset);  // kept exactly as stored
  // The file gives this playlist no rule, and seeding does not complete a preset that is already
  // there.
  EXPECT_FALSE(store.find("time-of-day")->rule);

  // Loads again to make sure that start-up wrote the restored preset to disk and did not only add
  // it in memory.
  const auto [saved, report] = SmartStore::load(dir.path());
  EXPECT_FALSE(report);
  EXPECT_EQ(saved, store);
}

TEST(SmartStartUp, ACorruptFileIsMovedAsideAndTheDefaultsSeeded) {
  TempDir dir;
  // The fixed value reappears in the name of the backup file, so the clock must be in place before
  // start-up runs.
  const FixedClock clock(1700000000123);
  // This is well-formed JSON, but its one playlist lacks the required interval_min. That fails the
  // whole file; the playlist is not dropped on its own. Column 16 in the message is the opening
  // brace of that playlist.
  constexpr std::string_view bad = R"({"playlists": [{"id": "x", "name": "n"}]})";
  write_file(dir / "smart_playlists.json", bad);
  SmartStore store;
  EXPECT_EQ(start(dir.path(), store),
            (std::vector<std::string>{
                "kestarad: smart playlists were corrupt, starting clean (backup: " +
                    (dir / "smart_playlists.corrupt-1700000000123.json") +
                    ", parse error: missing field `interval_min` at line 1 column 16)",
                std::string(kSeededFive)}));
  EXPECT_EQ(ids(store), kPresetIds);
  // The backup holds the old bytes unchanged, so the user's playlists can still be recovered by
  // hand.
  EXPECT_EQ(read_file(dir / "smart_playlists.corrupt-1700000000123.json"), bad);
  EXPECT_EQ(read_file(dir / "smart_playlists.json"), golden("smart_playlists.presets.json"));
}

TEST(SmartStartUp, AFailedSaveIsReportedBeforeTheCount) {
  TempDir dir;
  // In a directory that does not exist, loading finds no file and takes it as a first start, so
  // only the save fails. The count is printed all the same, because it tells what was added to the
  // store in memory.
  const std::string missing = dir / "no-such-dir";
  SmartStore store;
  EXPECT_EQ(start(missing, store),
            (std::vector<std::string>{"kestarad: saving the seeded smart playlists to " + missing +
                                          " failed: No such file or directory",
                                      std::string(kSeededFive)}));
  EXPECT_EQ(ids(store), kPresetIds);  // kept in memory
}

TEST(SmartStore, SaveAfterChangeLogsOnlyAFailure) {
  TempDir dir;
  std::vector<std::string> lines;
  const auto log = [&](std::string_view l) { lines.emplace_back(l); };
  SmartStore store;
  store.playlists.push_back(playlist("custom-1"));
  smart::save_after_change(store, dir.path(), log);
  EXPECT_TRUE(lines.empty());
  // Silence alone would not prove that anything was written, so the file is read back.
  EXPECT_EQ(SmartStore::load(dir.path()).record, store);

  smart::save_after_change(store, dir / "gone", log);
  EXPECT_EQ(lines, std::vector<std::string>{"kestarad: saving smart playlists to " +
                                            (dir / "gone") + " failed: No such file or directory"});
}

// --- the file form -----------------------------------------------------------------------------

// The store that "smart_playlists.full.json" holds: every member away from its default, windows
// and playlists that a request would refuse but a file may hold.
SmartStore full_store() {
  SmartStore s;
  s.version = 7;
  // The afternoon, 600 to 600, is empty, and the night ends at 1500, past the 1440 minutes of a
  // day.
  s.windows = {{300, 600}, {600, 600}, {1320, 1500}};
  SmartPlaylist beach = playlist("custom-1", "Beach");
  beach.items = {{"/media/wave.mp4", MediaKind::Video}, image("/media/sand.heic")};
  beach.displays = {"screen-1", "screen-2"};
  beach.active = true;
  beach.interval_min = 5;
  SmartPlaylist day = playlist("time-of-day", "  ");
  // The slot "late" wraps midnight, from 23:00 to 01:00. The quotes in its label and the accented
  // letter in the path take escaping and UTF-8 through both reading and writing.
  day.rule = SmartRule{SmartRule::TimeOfDay{
      {image("/media/dawn.jpg")},
      {},
      {},
      {TimeSlot{" lunch ", "", {720, 780}, {{"/media/caf\u00e9.webm", MediaKind::Video}}},
       TimeSlot{"late", "Late \"night\"", {1380, 60}, {}}}}};
  day.interval_min = 0;
  day.preset = true;
  SmartPlaylist focus = playlist("custom-2", "Focus");
  focus.rule = SmartRule{SmartRule::FocusHours{}};
  // The largest u32, the upper edge of what the reader accepts; validate would stop at 1440.
  focus.interval_min = 4294967295u;
  s.playlists = {beach, day, focus};
  s.weather_location = WeatherCoordinates{52.52, -13.0};
  return s;
}

TEST(SmartStore, FullFileLoadsAndSavesByteForByte) {
  TempDir dir;
  write_file(dir / "smart_playlists.json", golden("smart_playlists.full.json"));
  const auto [loaded, report] = SmartStore::load(dir.path());
  EXPECT_FALSE(report);
  EXPECT_EQ(loaded, full_store());

  // Saves a store built in code, not the loaded one, so a member lost in loading cannot hide here.
  ASSERT_TRUE(full_store().save(dir.path()));
  EXPECT_EQ(read_file(dir / "smart_playlists.json"), golden("smart_playlists.full.json"));
  EXPECT_EQ(dir.names(), std::set<std::string>{"smart_playlists.json"});
}

TEST(SmartStore, ReadingRules) {
  // Goes from text straight to the store, so the errors carry a line and a column, which those
  // from json::decode on a parsed value do not.
  const auto parse = [](std::string_view text) {
    return store::parse_text(text, read_smart_store);
  };
  // Wraps the given members into a store with a single playlist; doubled braces in the format
  // stand for single ones. If reading fails, the error is recorded and a default playlist
  // returned, so the caller can go on without touching a failed result.
  const auto one = [&](std::string_view members) {
    auto r = parse(fmt::format(R"({{"playlists": [{{{}}}]}})", members));
    EXPECT_TRUE(r) << members << ": " << r.error();
    return r && r->playlists.size() == 1 ? r->playlists[0] : SmartPlaylist{};
  };

  // Only id, name and interval_min are required; null is no rule; extra keys are skipped.
  SmartPlaylist expected = playlist("x", "n");
  expected.interval_min = 9;
  EXPECT_EQ(one(R"("id": "x", "name": "n", "interval_min": 9)"), expected);
  EXPECT_EQ(one(R"("id": "x", "extra": {"a": 1}, "rule": null, "name": "n", "interval_min": 9)"),
            expected);
  EXPECT_EQ(
      one(R"("id": "x", "name": "n", "interval_min": 9, "rule": {"kind": "focus_hours", "x": 1})")
          .rule,
      (SmartRule{SmartRule::FocusHours{}}));
  // A playlist may also be an array of its members in order.
  EXPECT_EQ(parse(R"({"playlists": [["x", "n", [], null, [], false, 9]]})")->playlists[0],
            expected);

  // Nothing is validated on load.
  const SmartPlaylist blank = one(R"("id": "x", "name": "   ", "interval_min": 0,
      "rule": {"kind": "time_of_day", "schedule": [{"id": "", "window": {"start_minutes": 5, "end_minutes": 5}}]})");
  // The playlist loads although its name is blank, its interval is 0 and its slot has neither an
  // id nor a usable window. Only validate objects.
  EXPECT_FALSE(blank.validate());

  // A null weather location is none; a present one is read.
  EXPECT_FALSE(parse(R"({"weather_location": null})")->weather_location);
  // The members may come in either order, and the integer 2 is read as 2.0.
  EXPECT_EQ(
      parse(R"({"weather_location": {"longitude_east": 2, "latitude": -1.5}})")->weather_location,
      (WeatherCoordinates{-1.5, 2.0}));

  // Columns count from 1 and point at the first character of the refused value: in {"version": -1}
  // the minus sign is column 13. For a missing field they point at the opening brace of the object
  // that lacks it, so a window without its end is reported at column 25, inside windows, and not
  // at the outer brace.
  const std::pair<std::string_view, std::string_view> unparsable[] = {
      {R"({"playlists": [{"id": "x", "name": "n"}]})", "missing field `interval_min` at line 1 column 16"},
      {R"({"playlists": [{"name": "n", "interval_min": 1}]})",
       "missing field `id` at line 1 column 16"},
      {R"({"playlists": [{"id": "x", "interval_min": 1}]})",
       "missing field `name` at line 1 column 16"},
      {R"({"playlists": [{"id": "x", "name": "n", "interval_min": 1, "items": null}]})",
       "invalid type: null, expected a sequence at line 1 column 69"},
      {R"({"playlists": [{"id": "x", "name": "n", "interval_min": 1, "displays": null}]})",
       "invalid type: null, expected a sequence at line 1 column 72"},
      {R"({"playlists": [{"id": "x", "name": "n", "interval_min": 1, "active": null}]})",
       "invalid type: null, expected a boolean at line 1 column 70"},
      {R"({"playlists": [{"id": "x", "name": "n", "interval_min": 1, "preset": null}]})",
       "invalid type: null, expected a boolean at line 1 column 70"},
      {R"({"playlists": [{"id": "x", "name": "n", "interval_min": 1, "displays": [1]}]})",
       "invalid type: integer `1`, expected a string at line 1 column 73"},
      {R"({"playlists": [{"id": "x", "name": "n", "interval_min": 4294967296}]})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 57"},
      {R"({"playlists": [{"id": "x", "name": "n", "interval_min": 1.5}]})",
       "invalid type: floating point `1.5`, expected u32 at line 1 column 57"},
      {R"({"playlists": [{"id": "x", "name": "n", "interval_min": 1, "rule": {"kind": "sunny"}}]})",
       "unknown variant `sunny`, expected one of `time_of_day`, `weather`, `focus_hours` at line 1 "
       "column 77"},
      {R"({"playlists": [{"id": "x", "name": "n", "interval_min": 1, "items": [{"path": "/a"}]}]})",
       "missing field `kind` at line 1 column 70"},
      {R"({"playlists": null})", "invalid type: null, expected a sequence at line 1 column 15"},
      {R"({"version": -1})", "invalid value: integer `-1`, expected u32 at line 1 column 13"},
      {R"({"version": null})", "invalid type: null, expected u32 at line 1 column 13"},
      {R"({"windows": null})",
       "invalid type: null, expected struct DayWindows at line 1 column 13"},
      {R"({"windows": {"morning": {"start_minutes": 1, "end_minutes": 2},
                       "afternoon": {"start_minutes": 1, "end_minutes": 2}}})",
       "missing field `night` at line 1 column 13"},
      {R"({"windows": {"morning": {"start_minutes": 1}, "afternoon": {"start_minutes": 1, "end_minutes": 2},
                       "night": {"start_minutes": 1, "end_minutes": 2}}})",
       "missing field `end_minutes` at line 1 column 25"},
      {R"({"weather_location": {"latitude": 1}})",
       "missing field `longitude_east` at line 1 column 22"},
  };
  for (const auto& [text, message] : unparsable) {
    const auto r = parse(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), message) << text;
  }
  // The reader's own failures carry a position.
  EXPECT_EQ(parse(R"({"version": 1, "version": 2})")
                .error()
                .rfind("duplicate field `version` at line 1", 0),
            0u);
  // Text after the closing brace is refused, and so is an empty text: unlike "{}", it does not
  // load as the defaults.
  EXPECT_FALSE(parse("{} x"));
  EXPECT_FALSE(parse(""));
}

TEST(SmartStore, UnknownKeysAreDroppedAtTheNextSave) {
  TempDir dir;
  write_file(
      dir / "smart_playlists.json",
      R"({"future": 1, "playlists": [{"id": "x", "name": "n", "interval_min": 2, "colour": "red"}]})");
  auto [store, report] = SmartStore::load(dir.path());
  ASSERT_FALSE(report);
  ASSERT_TRUE(store.save(dir.path()));
  const std::string text = read_file(dir / "smart_playlists.json");
  EXPECT_EQ(text.find("future"), std::string::npos);
  EXPECT_EQ(text.find("colour"), std::string::npos);
  // The two optional members differ in the file: a missing location is written as null, a missing
  // rule leaves no key.
  EXPECT_NE(text.find("\"weather_location\": null"), std::string::npos);
  EXPECT_EQ(text.find("\"rule\""), std::string::npos);  // no rule, no key
}

// --- lookups, validation, errors ---------------------------------------------------------------

TEST(SmartStore, FindsTheFirstPlaylistWithTheExactId) {
  SmartStore store;
  // The store itself does not keep ids unique, so a lookup has to settle on one of them: the
  // search runs from the front and finds "first", never "second".
  store.playlists = {playlist("a", "first"), playlist("b"), playlist("a", "second")};
  ASSERT_NE(store.find("a"), nullptr);
  EXPECT_EQ(store.find("a")->name, "first");
  EXPECT_EQ(store.find("A"), nullptr);
  EXPECT_EQ(store.find(""), nullptr);

  // Points at the playlist inside the store, so the write below shows in playlists[1]. The pointer
  // must not be kept once that playlist is removed.
  SmartPlaylist* b = store.find_mut("b");
  ASSERT_NE(b, nullptr);
  b->active = true;
  EXPECT_TRUE(store.playlists[1].active);
  EXPECT_EQ(store.find_mut("c"), nullptr);
}

TEST(SmartPlaylist, ValidateReturnsTheFirstFailure) {
  const auto with = [](std::string name, std::uint32_t interval, std::optional<SmartRule> rule) {
    SmartPlaylist p = playlist("x", std::move(name));
    p.interval_min = interval;
    p.rule = std::move(rule);
    return p;
  };
  // Slot a is valid, so the error has to name index 1, the slot with the empty window 600 to 600.
  const SmartRule bad_schedule{SmartRule::TimeOfDay{
      {}, {}, {}, {TimeSlot{"a", "", {0, 60}, {}}, TimeSlot{"b", "", {600, 600}, {}}}}};
  const std::string name_error = "playlist name must not be empty";
  const std::string interval_error = "interval_min must be between 1 and 1440 minutes";
  struct Case {
    SmartPlaylist playlist;
    std::string error;  // empty: valid
  };
  // The name is checked first, then the interval, then the rule. A blank name with interval 0 and
  // a bad schedule reports the name only; with a good name the interval is next. Both limits, 1
  // and 1440, are allowed. Unicode white space such as U+2003 makes a name blank too.
  const Case cases[] = {
      {with("Mine", 1, std::nullopt), ""},
      {with("Mine", 1440, std::nullopt), ""},
      {with("   ", 30, std::nullopt), name_error},
      {with("", 30, std::nullopt), name_error},
      {with("\u2003\n", 30, std::nullopt), name_error},
      {with("Mine", 0, std::nullopt), interval_error},
      {with("Mine", 1441, std::nullopt), interval_error},
      {with(" ", 0, bad_schedule), name_error},
      {with("Mine", 0, bad_schedule), interval_error},
      {with("Mine", 30, bad_schedule), "schedule[1].window (600\u2013600) is invalid"},
      {with("Mine", 30, SmartRule{SmartRule::Weather{WeatherCondition::Snow}}), ""},
      {with("Mine", 30, SmartRule{SmartRule::FocusHours{}}), ""},
  };
  for (const Case& c : cases) {
    const Result<void> r = c.playlist.validate();
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.playlist.name << " " << c.playlist.interval_min << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.error;
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(SmartPlaylistError, Texts) {
  EXPECT_EQ(to_string({SmartPlaylistError::NeedsWeather{}}),
            "this playlist needs the weather: turn on weather in settings first");
  EXPECT_EQ(to_string({SmartPlaylistError::UnknownPlaylist{"custom-9"}}),
            "unknown playlist: custom-9");
  EXPECT_EQ(to_string({SmartPlaylistError::PresetNotDeletable{"rainy"}}),
            "playlist rainy is a preset: edit it, do not delete it");
  // This text passes through with nothing added, so the user sees the very message that validate
  // gives.
  EXPECT_EQ(
      to_string({SmartPlaylistError::Invalid{"interval_min must be between 1 and 1440 minutes"}}),
      "interval_min must be between 1 and 1440 minutes");
}

TEST(SmartPlaylist, SocketFormIsSorted) {
  SmartPlaylist p = playlist("custom-1", "Rain");
  p.items = {image("/r.png")};
  p.rule = SmartRule{SmartRule::Weather{WeatherCondition::Rain}};
  p.displays = {"b", "a"};
  // Sorting concerns member names only: displays keeps its order of b before a, as array elements
  // are not moved.
  EXPECT_EQ(compact(p.to_value()),
            R"({"active":false,"displays":["b","a"],"id":"custom-1","interval_min":30,)"
            R"("items":[{"kind":"Image","path":"/r.png"}],"name":"Rain","preset":false,)"
            R"("rule":{"condition":"rain","kind":"weather"}})");
  // As in the file, a playlist with no rule has no rule key here, not a null one.
  EXPECT_FALSE(playlist("x").to_value().contains("rule"));
}

TEST(SmartStore, WeatherLocationsFillEachOther) {
  const WeatherCoordinates here{1.0, 2.0};
  const WeatherCoordinates there{3.0, 4.0};
  using Loc = std::optional<WeatherCoordinates>;
  struct Case {
    Loc store, setting, store_after, setting_after;
  };
  // Each side is filled from the other only where it is empty. When both are set, neither wins:
  // there and here stay as they were, although they differ.
  const Case cases[] = {
      {std::nullopt, here, here, here},
      {there, std::nullopt, there, there},
      {there, here, there, here},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SmartStore store;
    store.weather_location = c.store;
    // A copy, because the call below changes both of its arguments in place while the table row is
    // const.
    Loc setting = c.setting;
    smart::reconcile_weather_location(store, setting);
    EXPECT_EQ(store.weather_location, c.store_after);
    EXPECT_EQ(setting, c.setting_after);
  }
}

}  // namespace
