/*
 * Checks how the active scene is chosen and how the rules behind that choice are stored. App rules
 * and time rules each turn the current state into a scene id, those ids are gathered as signals,
 * and resolve picks the first one that names a listed scene, with the base as a last resort. Time
 * rules rest on hour windows or on the sun's period at a location, computed from a UTC instant and
 * an offset. The chosen scene can also cancel some pause reasons. The last tests cover
 * scene_config.json: its exact text, the lenient forms it accepts, and the quarantine and logging
 * of bad files.
 */
#include "engine/core/scene_rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/json/writer.h"
#include "engine/core/tests/temp_dir.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The id is copied before it is moved into the name. In the other order s.id would be taken from a
// moved-from string.
Scene scene(std::string id, PauseOverrides pause = {}) {
  Scene s;
  s.id = id;
  s.name = std::move(id);
  s.pause = pause;
  return s;
}

// --- resolution --------------------------------------------------------------------------------

TEST(Resolve, PicksTheFirstSignalNamingAListedSceneThenTheBase) {
  // The order of this list does not decide between different scenes; the order of the signals
  // does. The ids "break", "gone" and "deleted" used below are absent on purpose.
  const std::vector<Scene> scenes{scene("meeting"), scene("focus"), scene("coding"), scene("night"),
                                  scene("calm")};
  // Signals are given by position: screen share, camera, timer, open app, time of day. For
  // example, {{}, {}, "break", "coding", {}} has a timer scene that is not listed, so the search
  // goes on and the app's "coding" wins with AppOpen.
  struct Case {
    const char* what;
    SceneSignals signals;
    std::optional<std::string> base;
    const char* id;  // nullptr: nothing
    SceneVia via;
  } cases[] = {
      {"sharing and camera",
       {"meeting", "meeting", "focus", "coding", "night"},
       "calm",
       "meeting",
       SceneVia::ScreenShare},
      {"camera over timer",
       {{}, "meeting", "focus", "coding", "night"},
       "calm",
       "meeting",
       SceneVia::Camera},
      {"timer over app", {{}, {}, "focus", "coding", "night"}, "calm", "focus", SceneVia::Timer},
      {"app over time", {{}, {}, {}, "coding", "night"}, "calm", "coding", SceneVia::AppOpen},
      {"time over base", {{}, {}, {}, {}, "night"}, "calm", "night", SceneVia::TimeOfDay},
      {"base alone", {}, "calm", "calm", SceneVia::Base},
      {"missing timer scene passed over",
       {{}, {}, "break", "coding", {}},
       {},
       "coding",
       SceneVia::AppOpen},
      {"every signal missing, base wins",
       {"gone", "gone", "gone", "gone", "gone"},
       "calm",
       "calm",
       SceneVia::Base},
      {"missing base", {}, "deleted", nullptr, SceneVia::None},
      {"nothing at all", {}, {}, nullptr, SceneVia::None},
      {"ids compare case-sensitively", {{}, {}, "Focus", {}, {}}, "NIGHT", nullptr, SceneVia::None},
  };
  for (const auto& c : cases) {
    const auto got = scene::resolve(c.signals, scenes, c.base);
    // When nothing matches, resolve returns an empty result and not one marked None, so the via
    // column of those rows is not compared.
    if (c.id == nullptr) {
      EXPECT_FALSE(got) << c.what;
      continue;
    }
    ASSERT_TRUE(got) << c.what;
    EXPECT_EQ(got->scene->id, c.id) << c.what;
    EXPECT_EQ(got->via, c.via) << c.what;
  }
}

TEST(Resolve, EmptyListGivesNothingAndRepeatedIdsGiveTheFirst) {
  // Neither signals nor a base can yield a scene that is not in the list, so an empty list always
  // gives nothing.
  EXPECT_FALSE(scene::resolve({"meeting", "meeting", "focus", "a", "b"}, {}, "calm"));

  std::vector<Scene> scenes{scene("x"), scene("x")};
  scenes[1].name = "second";
  const auto got = scene::resolve({}, scenes, "x");
  ASSERT_TRUE(got);
  // The result points at the caller's own element, so the vector must stay alive and must not
  // reallocate while the result is in use. With two scenes called "x" it is the first element.
  EXPECT_EQ(got->scene, &scenes[0]);
}

TEST(SceneSignals, DebouncedKindsSelectWhatTakesPart) {
  // Camera, timer and time of day are set. asking() reports the kinds that name a scene, without
  // looking at whether that scene exists.
  const SceneSignals raw{{}, "meeting", "focus", {}, "night"};
  EXPECT_EQ(raw.asking(), (std::set<SceneSignal>{SceneSignal::Camera, SceneSignal::Timer,
                                                 SceneSignal::TimeOfDay}));
  EXPECT_EQ(SceneSignals{}.asking(), std::set<SceneSignal>{});

  // The camera has not been on long enough yet: the timer decides.
  const SceneSignals settled = raw.only({SceneSignal::Timer, SceneSignal::TimeOfDay});
  // only() empties the kinds left out of the set and keeps the rest: "meeting" from the camera is
  // gone, while "focus" and "night" stay.
  EXPECT_EQ(settled, (SceneSignals{{}, {}, "focus", {}, "night"}));
  const std::vector<Scene> scenes{scene("meeting"), scene("focus"), scene("night")};
  const auto got = scene::resolve(settled, scenes, std::nullopt);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->scene->id, "focus");
  EXPECT_EQ(got->via, SceneVia::Timer);
  // A kind that is effective but names no scene stays empty.
  EXPECT_EQ(raw.only({SceneSignal::ScreenShare}), SceneSignals{});
}

TEST(SceneVia, WordsInPrecedenceOrder) {
  // The words are compared as a sequence so that both the spelling and the order of precedence are
  // fixed, from screen sharing down to none.
  std::vector<std::string_view> words;
  for (auto v : {SceneVia::ScreenShare, SceneVia::Camera, SceneVia::Timer, SceneVia::AppOpen,
                 SceneVia::TimeOfDay, SceneVia::Base, SceneVia::None})
    words.push_back(to_string(v));
  EXPECT_EQ(words, (std::vector<std::string_view>{"screen_share", "camera", "timer", "app_open",
                                                  "time_of_day", "base", "none"}));
  // A signal and the via it maps to must share one word, since the two enums have separate
  // to_string functions that could drift apart.
  for (const SceneSignal s : kSceneSignals) EXPECT_EQ(to_string(via(s)), to_string(s));
}

TEST(EffectivePauseReasons, DropsOnlyWhatTheSceneIgnores) {
  using R = PauseReason;
  const PauseReasons all{R::LowBattery, R::LowPowerMode, R::FullscreenApp, R::ScreenLocked,
                         R::Idle,       R::Busy,         R::User};
  const Scene plain = scene("plain");
  // The first override ignores Idle and the second ignores Busy, so {true, false} removes Idle
  // alone.
  const Scene no_idle = scene("study", {true, false});
  const Scene no_busy = scene("calls", {false, true});
  const Scene neither = scene("quiet", {true, true});
  // A null active scene means that no scene applies, and then the given reasons come back
  // unchanged. Even a scene with both overrides drops just Idle and Busy: of the seven reasons in
  // "all", five remain.
  struct Case {
    PauseReasons given;
    const Scene* active;
    PauseReasons expected;
  } cases[] = {
      {{R::Idle, R::Busy, R::User}, &no_idle, {R::Busy, R::User}},
      {{R::Idle, R::Busy, R::User}, nullptr, {R::Idle, R::Busy, R::User}},
      {{R::Idle, R::Busy, R::User}, &plain, {R::Idle, R::Busy, R::User}},
      {{R::Idle, R::Busy}, &no_busy, {R::Idle}},
      {all, &neither, {R::LowBattery, R::LowPowerMode, R::FullscreenApp, R::ScreenLocked, R::User}},
      {{}, &neither, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(scene::effective_pause_reasons(c.given, c.active), c.expected);
}

// --- windows and the time-of-day signal --------------------------------------------------------

TEST(TimeWindow, HoursAreHalfOpenAndWrapPastMidnight) {
  // Times are minutes after midnight: 1320 is 22:00 and 360 is 06:00. The start is inside and the
  // end is outside. When the start is the larger number the window crosses midnight, so 1410
  // (23:30) and 0 are both in it while 360 is not. Equal ends give an empty window, and a whole
  // day has to be written as 0 to 1440.
  struct Case {
    std::uint32_t start, end;
    double t;
    bool inside;
  } cases[] = {
      {1320, 360, 1410, true},    // 23:30 in a window across midnight
      {1320, 360, 359.99, true},  // 05:59 and a bit
      {1320, 360, 360, false},    // 06:00
      {1320, 360, 1319.5, false}, {1320, 360, 1320, true},
      {1320, 360, 0, true},       {480, 480, 480, false},      // an empty window
      {480, 480, 0, false},       {540, 1020, 539.99, false},  // 09:00-17:00
      {540, 1020, 540, true},     {540, 1020, 1019.99, true},
      {540, 1020, 1020, false},   {0, 1440, 0, true},  // the whole day
      {0, 1440, 1439.99, true},
  };
  for (const auto& c : cases) {
    const TimeWindow window{TimeWindow::Hours{c.start, c.end}};
    // Hour windows are decided without a solar period, so they work when no location is known.
    EXPECT_EQ(window.contains(c.t, std::nullopt), c.inside)
        << c.start << "-" << c.end << " at " << c.t;
  }
}

TEST(TimeWindow, SolarMatchesOnlyTheCurrentPeriod) {
  const TimeWindow night{TimeWindow::Solar{SolarPeriod::Night}};
  // The minute 600 plays no part in a solar window; just the period is compared. Night and
  // PolarNight count as different periods, and an unknown period matches nothing.
  EXPECT_TRUE(night.contains(600, SolarPeriod::Night));
  EXPECT_FALSE(night.contains(600, SolarPeriod::PolarNight));
  EXPECT_FALSE(night.contains(600, std::nullopt));
}

// Unix seconds of a local wall-clock time at a UTC offset.
std::int64_t local(std::int64_t utc_midnight, int offset_min, int hh, int mm) {
  // Local time is UTC plus the offset, so the offset is subtracted. 05:26 at -240 becomes 326 +
  // 240 = 566 minutes after UTC midnight, which is 09:26 UTC.
  return utc_midnight - std::int64_t{offset_min} * 60 + (hh * 60 + mm) * 60;
}
constexpr std::int64_t k20240621 = 1718928000;  // 2024-06-21 00:00 UTC
constexpr std::int64_t k20241221 = 1734739200;  // 2024-12-21 00:00 UTC

TEST(SolarPeriod, FollowsTheSunAtTheLocation) {
  // New York on 2024-06-21 (offset -240): sunrise 05:25.2, solar noon 12:58.0, sunset 20:30.8.
  const SceneLocation ny{SceneLocation::City{"new york"}};
  const SceneLocation arctic{SceneLocation::Custom{78, 15}};
  // Rows sit on both sides of each change. Sunrise at 05:25.2 makes 05:25 Night and 05:26 Morning,
  // solar noon itself already counts as Afternoon, and sunset at 20:30.8 makes 20:31 Night.
  // Coordinates on the limit, such as -90 and 180, are valid; 91, -180.5, NaN, an unknown city and
  // no location all give no period.
  struct Case {
    SceneLocation where;
    std::int64_t day;
    int offset, hh, mm;
    std::optional<SolarPeriod> expected;
  } cases[] = {
      {ny, k20240621, -240, 0, 10, SolarPeriod::Night},
      {ny, k20240621, -240, 5, 25, SolarPeriod::Night},
      {ny, k20240621, -240, 5, 26, SolarPeriod::Morning},
      {ny, k20240621, -240, 12, 57, SolarPeriod::Morning},
      {ny, k20240621, -240, 12, 58, SolarPeriod::Afternoon},
      {ny, k20240621, -240, 20, 30, SolarPeriod::Afternoon},
      {ny, k20240621, -240, 20, 31, SolarPeriod::Night},
      {ny, k20240621, -240, 23, 59, SolarPeriod::Night},
      {arctic, k20240621, 60, 3, 0, SolarPeriod::PolarDay},
      {arctic, k20241221, 60, 12, 0, SolarPeriod::PolarNight},
      {SceneLocation{}, k20240621, 0, 12, 0, std::nullopt},
      {SceneLocation{SceneLocation::City{"Atlantis"}}, k20240621, 0, 12, 0, std::nullopt},
      {SceneLocation{SceneLocation::Custom{91, 0}}, k20240621, 0, 12, 0, std::nullopt},
      {SceneLocation{SceneLocation::Custom{-90, 180}}, k20240621, 0, 12, 0,
       SolarPeriod::PolarNight},
      {SceneLocation{SceneLocation::Custom{0, -180.5}}, k20240621, 0, 12, 0, std::nullopt},
      {SceneLocation{SceneLocation::Custom{std::numeric_limits<double>::quiet_NaN(), 0}}, k20240621,
       0, 12, 0, std::nullopt},
  };
  // The offset is used twice: to build the instant from the wall-clock time, and again as an
  // argument so that the local date can be recovered from it.
  for (const auto& c : cases)
    EXPECT_EQ(scene_rules::solar_period(c.where, local(c.day, c.offset, c.hh, c.mm), c.offset),
              c.expected)
        << c.hh << ":" << c.mm << " offset " << c.offset;
}

TEST(SolarPeriod, UsesTheLocalDate) {
  // At 78°N, 15°E with an offset of -720, local 2024-02-14 is the last polar night and 02-15 has a
  // sunrise. Local 23:00 on the 14th is already the 15th in UTC: the local date must decide.
  constexpr std::int64_t k20240214 = 1707868800;
  const SceneLocation arctic{SceneLocation::Custom{78, 15}};
  // Local 23:00 at -720 is 11:00 UTC on the 15th. The next check is only 90 minutes later but
  // falls on the local 15th, which has a sunrise, so the answer changes from PolarNight to plain
  // Night.
  EXPECT_EQ(scene_rules::solar_period(arctic, local(k20240214, -720, 23, 0), -720),
            SolarPeriod::PolarNight);
  EXPECT_EQ(scene_rules::solar_period(arctic, local(k20240214 + 86400, -720, 0, 30), -720),
            SolarPeriod::Night);
}

TEST(TimeOfDaySignal, FirstMatchingRuleInListOrder) {
  SceneRules rules;
  // The windows overlap, so the order of the list matters: "any" covers the whole day and would
  // hide the others if it came first.
  rules.time_rules = {
      {TimeWindow{TimeWindow::Solar{SolarPeriod::Night}}, "sun-night"},
      {TimeWindow{TimeWindow::Hours{1320, 360}}, "late"},
      {TimeWindow{TimeWindow::Hours{0, 1440}}, "any"},
  };
  // The lambda holds the rules by reference, so the later changes to the location and the list
  // take effect. With no offset the instant is built as if the offset were 0, but the empty
  // optional is still what gets passed on.
  const auto at = [&](int hh, int mm, std::optional<std::int32_t> offset) {
    return rules.time_of_day_scene(local(k20240621, offset.value_or(0), hh, mm), offset);
  };
  // Without a location the solar rule never matches, while the hours rules behind it still can.
  EXPECT_EQ(at(23, 30, -240), "late");
  EXPECT_EQ(at(12, 0, -240), "any");
  // Without a UTC offset no time rule is evaluated at all.
  EXPECT_EQ(at(23, 30, std::nullopt), std::nullopt);

  rules.location = SceneLocation{SceneLocation::City{"New York"}};
  // 23:30 is after sunset in New York on this date, so the solar rule now matches and comes before
  // "late", which matches too.
  EXPECT_EQ(at(23, 30, -240), "sun-night");
  // Noon is daytime and lies outside 22:00 to 06:00, so the first two rules fail and the whole-day
  // rule is reached.
  EXPECT_EQ(at(12, 0, -240), "any");

  rules.time_rules.clear();
  EXPECT_EQ(at(12, 0, -240), std::nullopt);
}

TEST(AppSignal, FirstRuleForTheFrontmostApp) {
  SceneRules rules;
  // Keynote is listed twice with different scenes. The first rule decides, so "later" is never
  // returned.
  rules.app_rules = {{"com.apple.Keynote", "focus"},
                     {"com.example.Editor", "coding"},
                     {"com.apple.Keynote", "later"}};
  EXPECT_EQ(rules.app_scene("com.apple.Keynote"), "focus");
  EXPECT_EQ(rules.app_scene("com.example.Editor"), "coding");
  // Bundle ids are compared with case, so a lower-case k does not match.
  EXPECT_EQ(rules.app_scene("com.apple.keynote"), std::nullopt);
  EXPECT_EQ(rules.app_scene(std::nullopt), std::nullopt);
  // An app with several rules is watched once.
  EXPECT_EQ(rules.watched_bundle_ids(),
            (std::vector<std::string>{"com.apple.Keynote", "com.example.Editor"}));
}

// --- "scene_config.json" -----------------------------------------------------------------------

constexpr std::string_view kDefaultsText = R"({
  "version": 1,
  "base": null,
  "location": "none",
  "app_rules": [],
  "time_rules": [],
  "meeting_apps": [
    "us.zoom.xos",
    "zoom.us",
    "com.microsoft.teams2",
    "com.microsoft.teams",
    "com.cisco.spark",
    "com.cisco.webexmeetingsapp",
    "com.tinyspeck.slackmacgap",
    "com.apple.FaceTime"
  ]
})";

// Serves as input and as the exact expected output, so indentation, member order, the float form
// 40.0 and the absence of a final newline all count.
constexpr std::string_view kFullText = R"({
  "version": 3,
  "base": "night",
  "location": {
    "custom": {
      "latitude": 40.0,
      "longitude_east": -3.5
    }
  },
  "app_rules": [
    {
      "bundle_id": "com.apple.Keynote",
      "scene": "focus"
    }
  ],
  "time_rules": [
    {
      "window": {
        "hours": {
          "start_minutes": 1320,
          "end_minutes": 360
        }
      },
      "scene": "night"
    },
    {
      "window": {
        "solar": "polar_night"
      },
      "scene": "study"
    }
  ],
  "meeting_apps": []
})";

Result<SceneRules> parse_scene_rules(std::string_view text) {
  // Runs the record reader on text alone, so results and error messages can be checked without a
  // file or a quarantine.
  return store::parse_text(text, read_scene_rules);
}

TEST(SceneRulesFile, MissingFileGivesDefaultsAndWritesNothing) {
  TempDir dir;
  const auto loaded = SceneRules::load(dir.path());
  EXPECT_FALSE(loaded.report);
  EXPECT_EQ(loaded.record, SceneRules{});
  EXPECT_EQ(loaded.record.meeting_apps, scene_rules::default_meeting_apps());
  // Loading defaults must not write them out; the file first appears with the explicit save below.
  EXPECT_TRUE(dir.names().empty());

  ASSERT_TRUE(loaded.record.save(dir.path()));
  EXPECT_EQ(read_file(dir / "scene_config.json"), kDefaultsText);
  // The set holds a single name, which also shows that saving left no temporary file.
  EXPECT_EQ(dir.names(), std::set<std::string>{"scene_config.json"});
}

TEST(SceneRulesFile, EveryFormRoundTrips) {
  TempDir dir;
  // Whole-number coordinates are read from integers too and written back as floats.
  std::string text(kFullText);
  // The input now holds the integer 40 while the comparison after the save still expects 40.0. If
  // the literal ever changed, find would return npos and replace would throw.
  text.replace(text.find("40.0"), 4, "40");
  write_file(dir / "scene_config.json", text);
  const auto loaded = SceneRules::load(dir.path());
  ASSERT_FALSE(loaded.report);
  const SceneRules& r = loaded.record;
  EXPECT_EQ(r.version, 3u);
  EXPECT_EQ(r.base, "night");
  EXPECT_EQ(r.location, (SceneLocation{SceneLocation::Custom{40.0, -3.5}}));
  EXPECT_EQ(r.app_rules, (std::vector<AppRule>{{"com.apple.Keynote", "focus"}}));
  EXPECT_EQ(r.time_rules, (std::vector<TimeRule>{
                              {TimeWindow{TimeWindow::Hours{1320, 360}}, "night"},
                              {TimeWindow{TimeWindow::Solar{SolarPeriod::PolarNight}}, "study"}}));
  EXPECT_TRUE(r.meeting_apps.empty());

  ASSERT_TRUE(r.save(dir.path()));
  EXPECT_EQ(read_file(dir / "scene_config.json"), kFullText);

  SceneRules city;
  city.location = SceneLocation{SceneLocation::City{"S\xC3\xA3o Paulo"}};
  EXPECT_EQ(*json::write_compact(city.to_json()["location"]), "{\"city\":\"S\xC3\xA3o Paulo\"}");
  EXPECT_EQ(parse_scene_rules(*json::write_compact(city.to_json()))->location, city.location);
}

TEST(SceneRulesFile, AbsentMembersTakeDefaultsAndLenientFormsAreRead) {
  struct Case {
    const char* text;
    SceneRules expected;
  };
  // An explicit empty list means no meeting apps. It must stay distinct from an absent member,
  // which brings in the default list.
  SceneRules no_meetings;
  no_meetings.meeting_apps.clear();
  // A record may also be an array in declared order, and missing elements at the end take
  // defaults: [2, "night"] sets just the version and the base.
  SceneRules from_array;
  from_array.version = 2;
  from_array.base = "night";
  // The positional form works at every level here: the app rule, the time rule and the pair of
  // minutes inside "hours".
  SceneRules nested_arrays;
  nested_arrays.app_rules = {{"com.x", "focus"}};
  nested_arrays.time_rules = {{TimeWindow{TimeWindow::Hours{1, 2}}, "a"}};
  const Case cases[] = {
      {R"({"meeting_apps": []})", no_meetings},
      {R"({})", SceneRules{}},
      {R"({"base": null, "location": {"none": null}, "extra": [1, 2]})", SceneRules{}},
      {R"([])", SceneRules{}},
      {R"([2, "night"])", from_array},
      {R"({"app_rules": [["com.x", "focus"]], "time_rules": [[{"hours": [1, 2]}, "a"]]})",
       nested_arrays},
  };
  for (const auto& c : cases) {
    const auto r = parse_scene_rules(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error();
    EXPECT_EQ(*r, c.expected) << c.text;
  }
}

TEST(SceneRulesFile, MalformedRecordsAreRefusedWithTheReadersMessages) {
  // Messages about a missing field or an unknown variant give the column of the enclosing brace:
  // in {"location": {"town": "x"}} that is character 14. Messages about a variant written as a
  // bare word have no position. Unlike a whole record, an "hours" array may not be cut short, so
  // [1] is refused.
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"location": "city"})", "invalid type: unit variant, expected newtype variant"},
      {R"({"location": "custom"})", "invalid type: unit variant, expected struct variant"},
      {R"({"location": {"town": "x"}})",
       "unknown variant `town`, expected one of `none`, `city`, `custom` at line 1 column 14"},
      {R"({"location": {"custom": {"latitude": 1}}})",
       "missing field `longitude_east` at line 1 column 25"},
      {R"({"location": {"custom": 5}})",
       "invalid type: integer `5`, expected struct variant SceneLocation::Custom at line 1 column "
       "25"},
      {R"({"app_rules": [{"bundle_id": "x"}]})", "missing field `scene` at line 1 column 16"},
      {R"({"app_rules": [5]})",
       "invalid type: integer `5`, expected struct AppRule at line 1 column 16"},
      {R"({"time_rules": [{"scene": "a"}]})", "missing field `window` at line 1 column 17"},
      {R"({"time_rules": [{"window": "hours", "scene": "a"}]})",
       "invalid type: unit variant, expected struct variant"},
      {R"({"time_rules": [{"window": "solar", "scene": "a"}]})",
       "invalid type: unit variant, expected newtype variant"},
      {R"({"time_rules": [{"window": {"solar": "noon"}, "scene": "a"}]})",
       "unknown variant `noon`, expected one of `morning`, `afternoon`, `night`, `polar_day`, "
       "`polar_night` at line 1 column 38"},
      {R"({"time_rules": [{"window": {"hours": {"start_minutes": 1}}, "scene": "a"}]})",
       "missing field `end_minutes` at line 1 column 38"},
      {R"({"time_rules": [{"window": {"hours": [1]}, "scene": "a"}]})",
       "invalid length 1, expected struct variant TimeWindow::Hours with 2 elements at line 1 "
       "column 38"},
      {R"({"time_rules": [{"window": {"hours": {"start_minutes": -1, "end_minutes": 2}}, "scene": "a"}]})",
       "invalid value: integer `-1`, expected u32 at line 1 column 56"},
      {R"({"time_rules": [5]})",
       "invalid type: integer `5`, expected struct TimeRule at line 1 column 17"},
      {R"({"version": 4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 13"},
      {R"({"base": 5})", "invalid type: integer `5`, expected a string at line 1 column 10"},
      {R"({"meeting_apps": null})", "invalid type: null, expected a sequence at line 1 column 18"},
      {R"(5)", "invalid type: integer `5`, expected struct SceneRules at line 1 column 1"},
  };
  for (const auto& c : cases) {
    const auto r = parse_scene_rules(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.message) << c.text;
  }
  // A repeated member is an error here, whereas the rotation file takes the last of two versions.
  // Only the start of the message is fixed.
  const auto twice = parse_scene_rules(R"({"base": "a", "base": "b"})");
  ASSERT_FALSE(twice);
  EXPECT_THAT(twice.error(), StartsWith("duplicate field `base`"));
}

TEST(SceneRulesFile, OneBadRuleQuarantinesTheWholeFileAndIsLogged) {
  TempDir dir;
  // The base is valid on its own, yet it is lost as well: one rule without a scene turns the whole
  // record into defaults.
  const std::string text = R"({"base": "night", "app_rules": [{"bundle_id": "x"}]})";
  write_file(dir / "scene_config.json", text);
  std::vector<std::string> lines;
  const SceneRules rules =
      scene_rules::start_up(dir.path(), [&](std::string_view l) { lines.emplace_back(l); });
  EXPECT_EQ(rules, SceneRules{});
  ASSERT_EQ(lines.size(), 1u);
  // The clock is not fixed in this test, so the number in the backup name is unknown and the line
  // is checked by its beginning and its end.
  EXPECT_THAT(lines[0], StartsWith("kestarad: scene rules were corrupt, starting clean (backup: " +
                                   dir.path() + "/scene_config.corrupt-"));
  EXPECT_THAT(lines[0],
              HasSubstr(".json, parse error: missing field `scene` at line 1 column 33)"));
  const auto names = dir.names();
  // One name remains, so the bad file was moved and not copied, and no fresh defaults were written
  // in its place.
  ASSERT_EQ(names.size(), 1u);
  EXPECT_THAT(*names.begin(), StartsWith("scene_config.corrupt-"));
  EXPECT_EQ(read_file(dir / *names.begin()), text);
}

TEST(SceneRulesFile, StartUpIsQuietForAGoodFileAndAFailedSaveIsLogged) {
  TempDir dir;
  write_file(dir / "scene_config.json", kFullText);
  std::vector<std::string> lines;
  const auto log = [&](std::string_view l) { lines.emplace_back(l); };
  // A file that loads well produces no log line, so any line at startup means that something was
  // wrong.
  SceneRules rules = scene_rules::start_up(dir.path(), log);
  EXPECT_EQ(rules.base, "night");
  EXPECT_TRUE(lines.empty());

  rules.base.reset();
  scene_rules::save_after_change(rules, dir.path(), log);
  EXPECT_TRUE(lines.empty());
  // A cleared base is written as null and not left out.
  EXPECT_THAT(read_file(dir / "scene_config.json"), HasSubstr("\"base\": null"));

  // Saving does not create the directory, so a path that does not exist makes the write fail, and
  // the system's reason ends up in the single log line.
  const std::string gone = dir / "missing";
  scene_rules::save_after_change(rules, gone, log);
  EXPECT_EQ(lines, std::vector<std::string>{"kestarad: saving scene rules to " + gone +
                                            " failed: No such file or directory"});
}

}  // namespace
