/*
 * Checks how JSON parameters become the typed records behind creating and updating a playlist.
 * Each test parses a text, hands the value to from_value and looks at either the resulting record
 * or the refusal. The two records treat null differently: create refuses it for name, items and
 * displays, while update reads it as "leave unchanged". Type and integer range are judged here,
 * whereas limits such as a blank name or a zero interval pass through to the request that uses the
 * record.
 */
#include "engine/protocol/playlist_params.h"

#include <gtest/gtest.h>

#include <string_view>

#include "common/json/reader.h"
#include "common/json/tests/json_testing.h"
#include "engine/core/tests/wallpaper_items.h"

namespace {

using json::testing::parse;

// --- create ------------------------------------------------------------------------------------

TEST(PlaylistCreateParams, AcceptedForms) {
  struct Case {
    std::string_view params;
    PlaylistCreateParams expected;
  };
  // The expected members stand in the order name, items, displays, interval, rule. An interval of
  // 0 must stay apart from an absent one, and 4294967295 is the largest value 32 unsigned bits
  // hold.
  const Case cases[] = {
      {R"({"name":"Evening"})", {"Evening", {}, {}, std::nullopt, std::nullopt}},
      // Null interval and rule count as absent; unknown members are ignored.
      {R"({"name":"E","interval_min":null,"rule":null,"active":true})",
       {"E", {}, {}, std::nullopt, std::nullopt}},
      // Values are not judged here: a blank name and a zero interval are the request's to refuse.
      {R"({"name":"","interval_min":0})", {"", {}, {}, 0u, std::nullopt}},
      {R"({"name":"E","interval_min":4294967295})", {"E", {}, {}, 4'294'967'295u, std::nullopt}},
      {R"({"name":"E","items":[{"path":"/a.png","kind":"Image"}],"displays":["1","2"],)"
       R"("interval_min":15,"rule":{"kind":"weather","condition":"rain"}})",
       {"E",
        {image("/a.png")},
        {"1", "2"},
        15u,
        SmartRule{SmartRule::Weather{WeatherCondition::Rain}}}},
      // A key given twice: the parsed value holds the last one.
      {R"({"name":"first","interval_min":5,"name":"last","interval_min":null})",
       {"last", {}, {}, std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) {
    const Result<PlaylistCreateParams> got = PlaylistCreateParams::from_value(parse(c.params));
    // This has to be fatal, since the next line dereferences the result.
    ASSERT_TRUE(got) << c.params << ": " << got.error();
    EXPECT_EQ(*got, c.expected) << c.params;
  }
}

TEST(PlaylistCreateParams, RejectedForms) {
  // Numbers are judged by their written form as well as their value: 30.0 is refused although 15
  // is accepted above. 4294967296 is one more than 32 bits can hold and must be refused rather
  // than wrap to 0.
  const std::string_view cases[] = {
      R"({})",
      R"({"items":[]})",
      R"({"name":null})",
      R"({"name":5})",
      R"({"name":"E","items":null})",
      R"({"name":"E","displays":null})",
      R"({"name":"E","displays":[1]})",
      R"({"name":"E","interval_min":-5})",
      R"({"name":"E","interval_min":2.5})",
      R"({"name":"E","interval_min":30.0})",
      R"({"name":"E","interval_min":4294967296})",
      R"({"name":"E","interval_min":"30"})",
      R"({"name":"E","rule":{"kind":"sometimes"}})",
      // One bad element fails the whole record.
      R"({"name":"E","items":[{"path":"/a.png","kind":"Image"},{"path":"/b.png"}]})",
      // Parameters come as an object only.
      R"(["E"])",
      R"("E")",
      "null",
  };
  for (const std::string_view c : cases)
    EXPECT_FALSE(PlaylistCreateParams::from_value(parse(c))) << c;
}

// --- update ------------------------------------------------------------------------------------

TEST(PlaylistUpdateParams, AbsentAndNullLeaveEverythingUnchanged) {
  const std::string_view cases[] = {
      R"({"id":"custom-1"})",
      R"({"id":"custom-1","name":null,"items":null,"slot_items":null,"schedule":null,)"
      R"("displays":null,"interval_min":null,"active":null})",
  };
  for (const std::string_view c : cases) {
    const Result<PlaylistUpdateParams> got = PlaylistUpdateParams::from_value(parse(c));
    ASSERT_TRUE(got) << c << ": " << got.error();
    // Equality with an empty record also shows that the id leaves no mark in it; the update
    // request receives the id as a separate argument.
    EXPECT_EQ(*got, PlaylistUpdateParams{}) << c;
  }
}

TEST(PlaylistUpdateParams, GivenMembersAreRead) {
  // The empty list, the 0 and the false are chosen because they are easily confused with "not
  // given". Each must arrive as a set value, or an update could not clear the items or switch a
  // playlist off.
  const Result<PlaylistUpdateParams> got = PlaylistUpdateParams::from_value(parse(
      R"({"id":"time-of-day","name":"Day","items":[],"slot_items":{"night":[{"path":"/n.png",)"
      R"("kind":"Image"}]},"schedule":[{"id":"dawn","window":{"start_minutes":300,)"
      R"("end_minutes":420}}],"displays":["3"],"interval_min":0,"active":false})"));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->name, "Day");
  EXPECT_EQ(got->items, std::vector<WallpaperItem>{});
  ASSERT_TRUE(got->slot_items);
  // The pools stand in the order morning, afternoon, night. The two that were not named stay
  // unset, which differs from being given as empty.
  EXPECT_EQ(*got->slot_items, (SlotItems{std::nullopt, std::nullopt, {{image("/n.png")}}}));
  // A slot needs its id and window; a missing label reads as an empty string and missing items as
  // an empty list. The window runs from 05:00 to 07:00.
  EXPECT_EQ(got->schedule,
            (std::vector<TimeSlot>{TimeSlot{"dawn", "", DayWindow{300, 420}, {}}}));
  EXPECT_EQ(got->displays, std::vector<ScreenId>{"3"});
  EXPECT_EQ(got->interval_min, 0u);
  EXPECT_EQ(got->active, false);
}

TEST(PlaylistUpdateParams, LastRepeatedKeyWins) {
  // On its own "yes" would be refused, but only the last value of a repeated key is judged. In the
  // same way the final null wipes out the 9 and leaves the interval unset.
  const Result<PlaylistUpdateParams> got = PlaylistUpdateParams::from_value(
      parse(R"({"id":"x","active":"yes","interval_min":9,"active":true,"interval_min":null})"));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->active, true);
  EXPECT_EQ(got->interval_min, std::nullopt);
}

TEST(PlaylistUpdateParams, RejectedForms) {
  // Update is lenient about null but not about types: 1 and "true" are no booleans, and a single
  // display must still come as a list.
  const std::string_view cases[] = {
      R"({"id":"x","active":1})",
      R"({"id":"x","active":"true"})",
      R"({"id":"x","interval_min":-1})",
      R"({"id":"x","interval_min":1.5})",
      R"({"id":"x","interval_min":4294967296})",
      R"({"id":"x","name":7})",
      R"({"id":"x","items":{}})",
      R"({"id":"x","displays":"1"})",
      R"({"id":"x","slot_items":[[{"path":"/a.png","kind":"Picture"}]]})",
      R"({"id":"x","slot_items":{"morning":"all"}})",
      R"({"id":"x","schedule":[{"label":"no id or window"}]})",
      R"(["x"])",
      "5",
  };
  for (const std::string_view c : cases)
    EXPECT_FALSE(PlaylistUpdateParams::from_value(parse(c))) << c;
}

}  // namespace
