/*
 * Checks how a smart rule is read from JSON, judged against a context and written back. A
 * time-of-day rule takes its items from its own schedule when it has one, otherwise from the day
 * windows of the context, while weather and focus rules answer with a status and no pool. Reading
 * accepts schedules that validate_schedule refuses, so the two are tested apart. The two written
 * forms are held against each other: to_json keeps a fixed member order for the file, to_value
 * sorts the members for the socket.
 */
#include "engine/core/smart_rule.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/json/reader.h"
#include "common/json/tests/json_testing.h"
#include "common/json/writer.h"
#include "engine/core/store.h"
#include "engine/core/tests/wallpaper_items.h"

namespace {

using json::testing::parse;
using json::testing::compact;

using namespace std::chrono_literals;

// Sets an empty label, which sits second in the struct and has no parameter here. The item list
// defaults to empty, so cases about ids or windows can leave it out.
TimeSlot slot(std::string id, std::uint32_t start, std::uint32_t end,
              std::vector<WallpaperItem> items = {}) {
  return TimeSlot{std::move(id), "", DayWindow{start, end}, std::move(items)};
}

// Passing nullopt stands for an unknown local time, which is not the same as midnight, 0.0.
RuleContext context_at(std::optional<double> minutes) {
  RuleContext c;
  c.local_minutes = minutes;
  return c;
}

// Fixes the time at 600 minutes, that is 10:00. The time does not sway a weather rule:
// StatusAndPool gets the same match for rain without any time.
RuleContext with_weather(WeatherReading weather) {
  RuleContext c = context_at(600);
  c.weather = weather;
  return c;
}

// Disabled and Unavailable stay apart because a weather rule turns them into different statuses:
// the first means that weather is turned off, the second that no recent condition is known.
const WeatherReading kDisabled{WeatherReading::Disabled{}};
const WeatherReading kUnavailable{WeatherReading::Unavailable{}};
WeatherReading known(WeatherCondition c) { return {WeatherReading::Known{c}}; }

// --- windows -----------------------------------------------------------------------------------

TEST(DayWindow, HalfOpenWrappingAndEmpty) {
  struct Case {
    DayWindow window;
    // Minutes since midnight with a fraction, so that 359.99 can be told from the bound 360.
    double t;
    bool inside;
  };
  // A start above the end wraps past midnight: 1320 to 360 runs from 22:00 to 06:00, so 1439.9 and
  // 0 both lie inside. The start counts and the end does not, hence 360.0 is outside. Equal bounds
  // make an empty window, not a whole day, so 360 to 360 does not even hold 360.
  const Case cases[] = {
      {{1320, 360}, 1320.0, true},
      {{1320, 360}, 1439.9, true},
      {{1320, 360}, 0.0, true},
      {{1320, 360}, 359.99, true},
      {{1320, 360}, 360.0, false},
      {{1320, 360}, 1319.99, false},
      {{360, 360}, 360.0, false},
      {{360, 360}, 0.0, false},
      {{600, 600}, 600.0, false},
      {{1080, 1440}, 1439.5, true},
      {{1080, 1440}, 1080.0, true},
      {{1080, 1440}, 1079.99, false},
      {{600, 900}, 600.0, true},
      {{600, 900}, 900.0, false},
      // Out-of-range values from a file are compared as they are.
      {{1320, 1500}, 1439.0, true},
      {{1320, 1500}, 0.0, false},
      {{2000, 100}, 50.0, true},
  };
  // The out-of-range rows follow from the same comparisons. 1500 is not folded back to 01:00, so
  // 1320 to 1500 does not wrap and 0 is outside, whereas 2000 to 100 has its start above its end
  // and therefore takes in 50.
  for (const Case& c : cases)
    EXPECT_EQ(c.window.contains(c.t), c.inside)
        << c.window.start_minutes << "-" << c.window.end_minutes << " at " << c.t;
}

TEST(DayWindow, DefaultWindowsCoverTheDay) {
  // The default windows meet without gap or overlap. At 720 and at 1140 both neighbours are asked,
  // since the end of one window is the start of the next. Night runs from 1140 to 360 and wraps,
  // which is why 359 belongs to it.
  const DayWindows w;
  EXPECT_TRUE(w.night.contains(359.0));  // 05:59
  EXPECT_FALSE(w.morning.contains(359.0));
  EXPECT_TRUE(w.morning.contains(360.0));    // 06:00
  EXPECT_TRUE(w.afternoon.contains(720.0));  // 12:00
  EXPECT_FALSE(w.morning.contains(720.0));
  EXPECT_TRUE(w.night.contains(1140.0));  // 19:00
  EXPECT_FALSE(w.afternoon.contains(1140.0));
}

TEST(DayWindow, ReadsBothMembersAsU32) {
  // Reading takes the whole u32 range, far past the 1440 minutes of a day. The unknown member x is
  // skipped even though it is null, and the order of the members does not matter.
  EXPECT_EQ(*json::decode(parse(R"({"end_minutes": 5, "x": null, "start_minutes": 4294967295})"),
                          read_day_window),
            (DayWindow{4294967295u, 5}));
  // 4294967296 is one above the largest u32 and is refused, not cut down to 0. 1.0 is refused for
  // its type although its value is whole.
  const std::pair<std::string_view, std::string_view> bad[] = {
      {R"({"start_minutes": 1})", "missing field `end_minutes`"},
      {R"({"start_minutes": -1, "end_minutes": 1})", "invalid value: integer `-1`, expected u32"},
      {R"({"start_minutes": 1.0, "end_minutes": 1})",
       "invalid type: floating point `1.0`, expected u32"},
      {R"({"start_minutes": 4294967296, "end_minutes": 1})",
       "invalid value: integer `4294967296`, expected u32"},
  };
  for (const auto& [text, message] : bad) {
    const auto r = json::decode(parse(text), read_day_window);
    // The error is read next, which makes sense only for a failed result, so an accepted text has
    // to stop the test here.
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), message);
  }
  // Sorting applies at both levels: afternoon stands before morning, and end_minutes before
  // start_minutes.
  EXPECT_EQ(compact(DayWindows{}.to_value()),
            R"({"afternoon":{"end_minutes":1140,"start_minutes":720},)"
            R"("morning":{"end_minutes":720,"start_minutes":360},)"
            R"("night":{"end_minutes":360,"start_minutes":1140}})");
}

// --- the schedule check --------------------------------------------------------------------------

TEST(ValidateSchedule, FirstFailureInSlotOrder) {
  struct Case {
    std::vector<TimeSlot> schedule;
    std::string error;  // empty: valid
  };
  // Windows may overlap: day and wrap share 1320 to 1440. 1440 is allowed as an end but not as a
  // start, and 1441 is past the limit. Ids are compared after trimming, so " a " repeats "a" and
  // the message shows the trimmed form. The index in a message counts from 0.
  const Case cases[] = {
      {{}, ""},
      {{slot("day", 1080, 1440), slot("wrap", 1320, 360), slot("first", 0, 1)}, ""},
      {{slot("a", 360, 360)}, "schedule[0].window (360\u2013360) is invalid"},
      {{slot("a", 1440, 60)}, "schedule[0].window (1440\u201360) is invalid"},
      {{slot("a", 0, 60), slot("b", 10, 1441)}, "schedule[1].window (10\u20131441) is invalid"},
      {{slot("a", 0, 60), slot(" a ", 60, 120)}, "schedule slot id 'a' is duplicated"},
      {{slot("a", 0, 60), slot("b", 60, 120), slot("   ", 120, 180)},
       "schedule[2].id must not be empty"},
      {{slot("a", 0, 60), slot("b", 60, 120), slot("", 120, 180)},
       "schedule[2].id must not be empty"},
      // Unicode white space counts as blank too (no-break space, ideographic space).
      {{slot("\u00a0\u3000", 0, 60)}, "schedule[0].id must not be empty"},
      // The id is checked before the window, the duplicate before the window.
      {{slot(" ", 5, 5)}, "schedule[0].id must not be empty"},
      {{slot("x", 0, 60), slot("x", 5, 5)}, "schedule slot id 'x' is duplicated"},
      // Ids compare byte for byte: case differs, so no duplicate.
      {{slot("a", 0, 60), slot("A", 60, 120)}, ""},
  };
  for (const Case& c : cases) {
    const Result<void> r = smart::validate_schedule(c.schedule);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r) << c.error;
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(ValidateSchedule, UsesTheEnDash) {
  const Result<void> r = smart::validate_schedule({slot("a", 360, 360)});
  ASSERT_FALSE(r);
  // The three bytes are the UTF-8 form of U+2013. The literal is split after them because a hex
  // escape takes every hex digit that follows: unsplit, \x93 would run on into 360.
  EXPECT_EQ(r.error(),
            "schedule[0].window (360\xE2\x80\x93"
            "360) is invalid");
  // The rest of the message has no hyphen, so finding one would mean that the two bounds were
  // joined with the ASCII sign.
  EXPECT_EQ(r.error().find('-'), std::string::npos);
}

// --- evaluation ----------------------------------------------------------------------------------

TEST(SmartRule, StatusAndPool) {
  // The afternoon list is empty, so at 800 the rule matches and still has no pool: status and pool
  // are separate answers.
  const SmartRule day_windows{SmartRule::TimeOfDay{{image("m")}, {}, {image("n")}, {}}};
  // The first two slots overlap from 650 to 700. At 660 the first one decides and, being empty,
  // gives no pool although the second has an item; at 750 only the second fits. The day lists are
  // filled so that a fall-back to them would show: at 400 the morning window would match, but a
  // rule with a schedule does not look at it.
  const SmartRule schedule{
      SmartRule::TimeOfDay{{image("m")},
                           {image("a")},
                           {image("n")},
                           {slot("empty-first", 600, 700), slot("later", 650, 800, {image("x")}),
                            slot("never", 360, 360, {image("y")})}}};
  const SmartRule rain{SmartRule::Weather{WeatherCondition::Rain}};
  const SmartRule focus{SmartRule::FocusHours{}};
  // Only the afternoon has items. At 700 the morning window decides first and its empty list is
  // final, with no move on to the afternoon; at 950 the morning window, 300 to 900, is over and
  // the afternoon's item comes out.
  const SmartRule afternoon_only{SmartRule::TimeOfDay{{}, {image("a")}, {}, {}}};

  RuleContext overlapping = context_at(700);  // in both the morning and the afternoon window
  overlapping.windows.morning = {300, 900};
  overlapping.windows.afternoon = {600, 1000};
  RuleContext overlapping_late = overlapping;
  overlapping_late.local_minutes = 950;
  RuleContext empty_windows = context_at(600);
  // The time of this context, 600, equals both bounds of the morning window, and still no window
  // holds it.
  empty_windows.windows = {{600, 600}, {0, 0}, {1440, 1440}};
  // The focus rule goes by the flag alone, so it matches even with no local time.
  RuleContext focusing = context_at(std::nullopt);
  focusing.focus_active = true;
  RuleContext off_weather = context_at(400);
  off_weather.weather = kDisabled;

  struct Case {
    const char* name;
    // Refers to one of the rules above, which must therefore outlive the table.
    const SmartRule& rule;
    RuleContext context;
    RuleStatus status;
    std::optional<std::string> first;  // path of the first pooled item; none: no pool
  };
  const Case cases[] = {
      {"morning", day_windows, context_at(400), RuleStatus::Matching, "m"},
      {"afternoon list empty", day_windows, context_at(800), RuleStatus::Matching, std::nullopt},
      {"night after midnight", day_windows, context_at(10), RuleStatus::Matching, "n"},
      {"no local time", day_windows, context_at(std::nullopt), RuleStatus::NotMatching,
       std::nullopt},
      {"weather off does not matter", day_windows, off_weather, RuleStatus::Matching, "m"},
      {"first window decides", afternoon_only, overlapping, RuleStatus::Matching, std::nullopt},
      {"second window alone", afternoon_only, overlapping_late, RuleStatus::Matching, "a"},
      {"empty windows", day_windows, empty_windows, RuleStatus::NotMatching, std::nullopt},
      {"first slot decides", schedule, context_at(660), RuleStatus::Matching, std::nullopt},
      {"later slot", schedule, context_at(750), RuleStatus::Matching, "x"},
      {"schedule ignores day windows", schedule, context_at(400), RuleStatus::NotMatching,
       std::nullopt},
      {"empty slot window", schedule, context_at(360), RuleStatus::NotMatching, std::nullopt},
      {"schedule without time", schedule, context_at(std::nullopt), RuleStatus::NotMatching,
       std::nullopt},
      {"weather off", rain, with_weather(kDisabled), RuleStatus::WeatherDisabled, std::nullopt},
      {"weather unknown", rain, with_weather(kUnavailable), RuleStatus::WeatherUnavailable,
       std::nullopt},
      {"own condition", rain, with_weather(known(WeatherCondition::Rain)), RuleStatus::Matching,
       std::nullopt},
      {"other condition", rain, with_weather(known(WeatherCondition::Clouds)),
       RuleStatus::NotMatching, std::nullopt},
      {"weather without time", rain,
       [] {
         // with_weather always sets a time, so this context is put together by hand to leave the
         // time unknown.
         RuleContext c = context_at(std::nullopt);
         c.weather = known(WeatherCondition::Rain);
         return c;
       }(),
       RuleStatus::Matching, std::nullopt},
      {"focus running", focus, focusing, RuleStatus::Matching, std::nullopt},
      {"focus not running", focus, context_at(600), RuleStatus::NotMatching, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.rule.status(c.context), c.status) << c.name;
    // A list that is chosen but empty also comes back as null, not as a pointer to an empty
    // vector, so callers have one test for "nothing to show".
    const std::vector<WallpaperItem>* pool = c.rule.pool_at(c.context);
    if (c.first) {
      // Both checks must stop the test, because front() needs a pool that exists and holds an
      // item.
      ASSERT_NE(pool, nullptr) << c.name;
      ASSERT_FALSE(pool->empty()) << c.name;
      EXPECT_EQ(pool->front().path, *c.first) << c.name;
    } else {
      EXPECT_EQ(pool, nullptr) << c.name;
    }
  }
}

TEST(SmartRule, PoolIsAViewIntoTheRule) {
  const SmartRule rule{SmartRule::TimeOfDay{{image("m")}, {}, {}, {}}};
  // Compares addresses, not contents: pool_at hands out the rule's own list and makes no copy. The
  // pointer is good only while the rule lives.
  EXPECT_EQ(rule.pool_at(context_at(400)), &rule.time_of_day()->morning);
  const SmartRule scheduled{SmartRule::TimeOfDay{{}, {}, {}, {slot("s", 0, 60, {image("s")})}}};
  // This pointer leads into an element of the schedule vector, so it is lost as soon as that
  // vector reallocates, not only when the rule goes away.
  EXPECT_EQ(scheduled.pool_at(context_at(30)), &scheduled.time_of_day()->schedule[0].items);
}

TEST(WeatherReading, FreshForLessThan900Seconds) {
  // A fixed instant instead of the real clock keeps the ages exact, so 899 s and 900 s fall
  // reliably on the two sides of the limit.
  const auto now = std::chrono::system_clock::time_point{} + 1'000'000s;
  const auto rain = WeatherCondition::Rain;
  struct Case {
    bool enabled;
    std::optional<WeatherCondition> condition;
    std::chrono::seconds age;
    WeatherReading reading;
  };
  // Turned-off weather wins even over a condition learned just now. The limit itself is already
  // too old: 899 s is fresh, 900 s is not. An age of -60 s puts the time of learning one minute
  // ahead of now, and a negative age is below the limit.
  const Case cases[] = {
      {false, rain, 0s, kDisabled},    {true, std::nullopt, 0s, kUnavailable},
      {true, rain, 899s, known(rain)}, {true, rain, 900s, kUnavailable},
      {true, rain, -60s, known(rain)},  // learned "after" now: fresh
  };
  const SmartRule rain_rule{SmartRule::Weather{rain}};
  // Runs parallel to cases, one status per row. The loop is bounded by cases alone, so a row added
  // there needs its status here at the same place.
  const RuleStatus statuses[] = {RuleStatus::WeatherDisabled, RuleStatus::WeatherUnavailable,
                                 RuleStatus::Matching, RuleStatus::WeatherUnavailable,
                                 RuleStatus::Matching};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const WeatherReading r = smart::weather_reading(c.enabled, c.condition, now - c.age, now);
    EXPECT_EQ(r, c.reading) << i;
    EXPECT_EQ(rain_rule.status(with_weather(r)), statuses[i]) << i;
  }
  // A reading 899 seconds old judged against another condition.
  const WeatherReading clouds =
      smart::weather_reading(true, WeatherCondition::Clouds, now - 899s, now);
  // At 899 s the reading still counts, so clouds are compared with rain and the answer is
  // NotMatching, not WeatherUnavailable.
  EXPECT_EQ(rain_rule.status(with_weather(clouds)), RuleStatus::NotMatching);
}

// --- reading -----------------------------------------------------------------------------------

TEST(SmartRule, ReadsEveryForm) {
  const std::string item = R"({"path": "/p.png", "kind": "Image"})";
  struct Case {
    // Owns its text, because some rows join it with item, and a view of such a temporary would
    // dangle.
    std::string text;
    SmartRule rule;
  };
  // The kind may stand anywhere in the object, and a condition may be a plain string or a map with
  // a null, such as {"clouds": null}. Focus hours skip their other members unread, even the
  // condition "fog", which a weather rule refuses. In the array form the trailing lists may be
  // left out, and slots and windows may be arrays too: [1, 2] is the window from 1 to 2.
  const Case cases[] = {
      {R"({"kind": "time_of_day"})", {SmartRule::TimeOfDay{}}},
      {R"({"condition": "snow", "extra": [1], "kind": "weather"})",
       {SmartRule::Weather{WeatherCondition::Snow}}},
      {R"({"kind": "weather", "condition": {"clouds": null}})",
       {SmartRule::Weather{WeatherCondition::Clouds}}},
      {R"({"active": true, "kind": "focus_hours", "interval_min": "x", "condition": "fog"})",
       {SmartRule::FocusHours{}}},
      {R"({"night": [)" + item + R"(], "kind": "time_of_day", "schedule": [{"id": "s",
          "window": {"start_minutes": 1, "end_minutes": 2}}]})",
       {SmartRule::TimeOfDay{{}, {}, {image("/p.png")}, {slot("s", 1, 2)}}}},
      // The array form: the tag, then the members in order.
      {R"(["weather", "clear"])", {SmartRule::Weather{WeatherCondition::Clear}}},
      {R"(["time_of_day"])", {SmartRule::TimeOfDay{}}},
      {R"(["time_of_day", [)" + item + R"(], [], [], [["s", "L", [1, 2], []]]])",
       {SmartRule::TimeOfDay{{image("/p.png")}, {}, {}, {TimeSlot{"s", "L", {1, 2}, {}}}}}},
      {R"(["focus_hours", 1, {"a": 2}])", {SmartRule::FocusHours{}}},
  };
  for (const Case& c : cases) {
    const Result<SmartRule> r = SmartRule::from_value(parse(c.text));
    ASSERT_TRUE(r) << c.text << ": " << r.error();
    EXPECT_EQ(*r, c.rule) << c.text;
  }
}

TEST(SmartRule, RefusesBadRules) {
  // Leaving a list out is fine, but giving it as null is a type error. A label may be absent but
  // not null in the same way. Variant names are matched exactly, so "Rain" fails where "rain" is
  // read. In the array form the tag is not counted in the length: ["weather"] has length 0 and
  // ["weather", "rain", "x"] has length 2.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"condition": "rain"})", "missing field `kind`"},
      {R"({"kind": "sunny"})",
       "unknown variant `sunny`, expected one of `time_of_day`, `weather`, `focus_hours`"},
      {R"({"kind": 5})", "invalid type: integer `5`, expected variant identifier"},
      {R"({"kind": "weather"})", "missing field `condition`"},
      {R"({"kind": "weather", "condition": "fog"})",
       "unknown variant `fog`, expected one of `rain`, `snow`, `clear`, `clouds`"},
      {R"({"kind": "weather", "condition": "Rain"})",
       "unknown variant `Rain`, expected one of `rain`, `snow`, `clear`, `clouds`"},
      {R"("weather")",
       R"(invalid type: string "weather", expected internally tagged enum SmartRule)"},
      {"7", "invalid type: integer `7`, expected internally tagged enum SmartRule"},
      {"true", "invalid type: boolean `true`, expected internally tagged enum SmartRule"},
      {"null", "invalid type: null, expected internally tagged enum SmartRule"},
      {R"({"kind": "time_of_day", "morning": null})", "invalid type: null, expected a sequence"},
      {R"({"kind": "time_of_day", "schedule": null})", "invalid type: null, expected a sequence"},
      {R"({"kind": "time_of_day", "afternoon": [{"path": "/a"}]})", "missing field `kind`"},
      {R"({"kind": "time_of_day", "schedule": [5]})",
       "invalid type: integer `5`, expected struct TimeSlot"},
      {R"({"kind": "time_of_day", "schedule": [{"id": "a"}]})", "missing field `window`"},
      {R"({"kind": "time_of_day", "schedule": [{"window": {"start_minutes": 0, "end_minutes": 1}}]})",
       "missing field `id`"},
      {R"({"kind": "time_of_day", "schedule": [{"id": "a", "label": null,
          "window": {"start_minutes": 0, "end_minutes": 1}}]})",
       "invalid type: null, expected a string"},
      {R"({"kind": "time_of_day", "schedule": [{"id": "a",
          "window": {"start_minutes": 0, "end_minutes": -1}}]})",
       "invalid value: integer `-1`, expected u32"},
      {"[]", "invalid length 0, expected internally tagged enum SmartRule"},
      {"[5]", "invalid type: integer `5`, expected variant identifier"},
      {R"(["weather"])",
       "invalid length 0, expected struct variant SmartRule::Weather with 1 element"},
      {R"(["weather", "rain", "x"])", "invalid length 2, expected fewer elements in array"},
      {R"(["time_of_day", 5])", "invalid type: integer `5`, expected a sequence"},
  };
  for (const auto& [text, message] : cases) {
    const Result<SmartRule> r = SmartRule::from_value(parse(text));
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), message) << text;
  }
}

TEST(SmartRule, RepeatedMemberFailsInAFileAndCountsOnceOnTheSocket) {
  // Reading from text meets both conditions and refuses the second. Going through a parsed value,
  // only the later one is left when the rule is read, so the result is snow and no error is seen.
  constexpr std::string_view text =
      R"({"kind": "weather", "condition": "rain", "condition": "snow"})";
  const auto from_file = store::parse_text(text, read_smart_rule);
  ASSERT_FALSE(from_file);
  // Searches for the text instead of comparing the whole message, since an error from a text goes
  // on with its position.
  EXPECT_NE(from_file.error().find("duplicate field `condition`"), std::string::npos)
      << from_file.error();
  EXPECT_EQ(*SmartRule::from_value(parse(text)),
            (SmartRule{SmartRule::Weather{WeatherCondition::Snow}}));

  // The check for repeats also holds inside nested objects: here it is a slot, not the rule, that
  // names its id twice.
  const auto slot_twice = store::parse_text(
      R"({"kind": "time_of_day", "schedule": [{"id": "a", "id": "b",
          "window": {"start_minutes": 0, "end_minutes": 1}}]})",
      read_smart_rule);
  ASSERT_FALSE(slot_twice);
  EXPECT_NE(slot_twice.error().find("duplicate field `id`"), std::string::npos);
}

TEST(SmartRule, ReadingKeepsIdsLabelsAndWindowsAsWritten) {
  // validate_schedule would refuse this schedule for the window 5000 to 5000 and for the repeated
  // id. Reading keeps both slots, with the spaces in ids and labels, and takes an absent label as
  // empty.
  const Result<SmartRule> r = SmartRule::from_value(parse(R"({"kind": "time_of_day", "schedule": [
      {"id": " x ", "window": {"start_minutes": 5000, "end_minutes": 5000}},
      {"id": " x ", "label": "  L ", "window": {"start_minutes": 0, "end_minutes": 1}}]})"));
  ASSERT_TRUE(r) << r.error();
  const auto& schedule = r->time_of_day()->schedule;
  ASSERT_EQ(schedule.size(), 2u);
  EXPECT_EQ(schedule[0], (TimeSlot{" x ", "", {5000, 5000}, {}}));
  EXPECT_EQ(schedule[1].label, "  L ");
}

// --- writing -----------------------------------------------------------------------------------

TEST(SmartRule, FileAndSocketForms) {
  const SmartRule rule{SmartRule::TimeOfDay{
      {image("/m.png")}, {}, {}, {TimeSlot{"s", "", {1, 2}, {{"/v.mp4", MediaKind::Video}}}}}};
  // The slot's label is written even when it is empty, unlike an empty schedule, which is left
  // out.
  EXPECT_EQ(
      compact(rule.to_json()),
      R"({"kind":"time_of_day","morning":[{"path":"/m.png","kind":"Image"}],)"
      R"("afternoon":[],"night":[],"schedule":[{"id":"s","label":"",)"
      R"("window":{"start_minutes":1,"end_minutes":2},"items":[{"path":"/v.mp4","kind":"Video"}]}]})");
  EXPECT_EQ(compact(rule.to_value()),
            R"({"afternoon":[],"kind":"time_of_day","morning":[{"kind":"Image","path":"/m.png"}],)"
            R"("night":[],"schedule":[{"id":"s","items":[{"kind":"Video","path":"/v.mp4"}],)"
            R"("label":"","window":{"end_minutes":2,"start_minutes":1}}]})");

  // The same members on both roads, and the file form reads back to the same rule.
  EXPECT_EQ(json::sorted(rule.to_json()), rule.to_value());
  EXPECT_EQ(*json::decode(parse(compact(rule.to_json())), read_smart_rule), rule);

  // With no slots the schedule key is missing while the three empty day lists are still written.
  // Reading restores the same rule, because an absent schedule reads as an empty one.
  const SmartRule empty{SmartRule::TimeOfDay{}};
  EXPECT_EQ(compact(empty.to_json()),
            R"({"kind":"time_of_day","morning":[],"afternoon":[],"night":[]})");

  const SmartRule weather{SmartRule::Weather{WeatherCondition::Clear}};
  EXPECT_EQ(compact(weather.to_json()), R"({"kind":"weather","condition":"clear"})");
  EXPECT_EQ(compact(weather.to_value()), R"({"condition":"clear","kind":"weather"})");
  EXPECT_EQ(compact(SmartRule{SmartRule::FocusHours{}}.to_json()), R"({"kind":"focus_hours"})");
}

TEST(SmartRule, ValueBuildersMakeTheSocketForm) {
  const std::vector<TimeSlot> schedule{TimeSlot{"b", "Lunch", {720, 780}, {image("/l.jpg")}},
                                       slot("a", 0, 1)};
  const SmartRule rule{SmartRule::TimeOfDay{{}, {image("/x.png")}, {}, schedule}};

  // Builds the object member by member. The empty morning and night lists have to be put in as
  // well, since to_value writes them and the comparison covers every key.
  json::Value built = json::Value::object();
  json_value::insert_kind_tag(built, rule.kind());
  built["morning"] = json::Value::array();
  built["afternoon"] = json::Value::array({*image("/x.png").to_value()});
  built["night"] = json::Value::array();
  json_value::insert_schedule(built, schedule);
  EXPECT_EQ(built, rule.to_value());
  EXPECT_EQ(built["schedule"][0]["id"], "b");  // schedule order, not sorted by id

  json::Value weather = json::Value::object();
  // The tag can be given as plain text, so a caller needs no rule at hand to build the object.
  json_value::insert_kind_tag(weather, "weather");
  weather["condition"] = to_value(WeatherCondition::Clouds);
  EXPECT_EQ(weather, (SmartRule{SmartRule::Weather{WeatherCondition::Clouds}}.to_value()));

  // These are the lower-case names that the reader accepts for a condition.
  EXPECT_EQ(compact(json::Value::array(
                {to_value(WeatherCondition::Rain), to_value(WeatherCondition::Snow),
                 to_value(WeatherCondition::Clear), to_value(WeatherCondition::Clouds)})),
            R"(["rain","snow","clear","clouds"])");
}

// --- slot items --------------------------------------------------------------------------------

TEST(SlotItems, ReplacesOnlyTheGivenListsOfATimeOfDayRule) {
  // An empty list and no list mean different things: [] is kept as a list and will clear the
  // morning, while a null night and an absent afternoon both become nullopt and leave those lists
  // alone.
  const Result<SlotItems> given =
      SlotItems::from_value(parse(R"({"morning": [], "night": null, "other": 1})"));
  ASSERT_TRUE(given) << given.error();
  EXPECT_EQ(*given, (SlotItems{std::vector<WallpaperItem>{}, std::nullopt, std::nullopt}));

  const SmartRule before{SmartRule::TimeOfDay{
      {image("m")}, {image("a")}, {image("n")}, {slot("s", 0, 60, {image("s")})}}};
  SmartRule rule = before;
  // Only the morning is emptied. The schedule comes through untouched, items included.
  given->apply_to(rule);
  EXPECT_EQ(rule, (SmartRule{SmartRule::TimeOfDay{
                      {}, {image("a")}, {image("n")}, {slot("s", 0, 60, {image("s")})}}}));

  SlotItems night_only{std::nullopt, std::nullopt, std::vector<WallpaperItem>{image("z")}};
  // Works on the rule as already changed above, so the afternoon surviving both calls shows that
  // each replaces just what it was given.
  night_only.apply_to(rule);
  EXPECT_EQ(rule.time_of_day()->night, std::vector<WallpaperItem>{image("z")});
  EXPECT_EQ(rule.time_of_day()->afternoon, std::vector<WallpaperItem>{image("a")});

  // A weather rule has no lists to replace, so it stays as it was and is not turned into a
  // time-of-day rule.
  SmartRule weather{SmartRule::Weather{WeatherCondition::Snow}};
  given->apply_to(weather);
  EXPECT_EQ(weather, (SmartRule{SmartRule::Weather{WeatherCondition::Snow}}));

  // Media kinds are written with a capital, unlike the weather conditions, so "video" is refused.
  const std::pair<std::string_view, std::string_view> bad[] = {
      {R"({"morning": 5})", "invalid type: integer `5`, expected a sequence"},
      {R"({"afternoon": [{"path": "/a", "kind": "video"}]})",
       "unknown variant `video`, expected one of `Video`, `Image`"},
      {R"("x")", R"(invalid type: string "x", expected struct SlotItems)"},
  };
  for (const auto& [text, message] : bad) {
    const Result<SlotItems> r = SlotItems::from_value(parse(text));
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), message);
  }
}

TEST(Schedule, ReadsAListOfSlots) {
  // An item may also be an array of path and kind, and the slot gets an empty label when none is
  // given.
  const auto r = json::decode(
      parse(
          R"([{"id": "a", "window": {"start_minutes": 0, "end_minutes": 60}, "items": [["/i.png", "Image"]]}])"),
      read_schedule);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (std::vector<TimeSlot>{slot("a", 0, 60, {image("/i.png")})}));
  // A single slot object is not taken for a list of one.
  const auto bad = json::decode(parse(R"({"id": "a"})"), read_schedule);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid type: map, expected a sequence");
}

}  // namespace
