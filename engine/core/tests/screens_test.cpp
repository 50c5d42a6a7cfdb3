/*
 * Checks two comparisons of screen lists, each giving arrivals first and departures second. One
 * looks at ids alone, the other also at the text kept with each id.
 */
#include "engine/core/screens.h"

#include <gtest/gtest.h>

namespace {

using Ids = std::vector<ScreenId>;

TEST(DiffScreens, ListsArrivalsAndDeparturesOnceInListOrder) {
  struct Case {
    Ids before, now;
    ScreenDiff expected;
  } cases[] = {
      {{"A", "B"}, {"B", "C"}, {{"C"}, {"A"}}},
      {{}, {"A", "A"}, {{"A"}, {}}},
      {{"A"}, {}, {{}, {"A"}}},
      {{"A", "A", "B"}, {}, {{}, {"A", "B"}}},
      {{"C", "A"}, {"D", "B", "A", "D"}, {{"D", "B"}, {"C"}}},
      {{"A", "B"}, {"B", "A"}, {{}, {}}},
      {{}, {}, {{}, {}}},
  };
  // Arrivals follow the new list and departures the old one: C, A against D, B, A, D gives D, B
  // and C.
  for (const auto& c : cases) EXPECT_EQ(screens::diff_screens(c.before, c.now), c.expected);
}

TEST(DiffLayout, ChangedScreensStandInBothListsAfterRealChanges) {
  struct Case {
    ScreenLayout before, now;
    ScreenDiff expected;
  } cases[] = {
      {{{"A", "x"}, {"B", "y"}}, {{"A", "x"}, {"B", "z"}}, {{"B"}, {"B"}}},
      {{{"A", "x"}}, {{"A", "x"}, {"C", "w"}}, {{"C"}, {}}},
      {{{"A", "x"}, {"B", "y"}}, {{"B", "z"}, {"C", "w"}}, {{"C", "B"}, {"A", "B"}}},
      {{{"A", "x"}, {"B", "y"}}, {{"B", "y"}, {"A", "x"}}, {{}, {}}},
      // A repeated id is listed once however many of its entries differ.
      {{{"A", "x"}}, {{"A", "y"}, {"A", "z"}}, {{"A"}, {"A"}}},
      // Any old entry of the id with another text counts as a change.
      {{{"A", "x"}, {"A", "y"}}, {{"A", "x"}}, {{"A"}, {"A"}}},
  };
  // Changed ids come last: B stands before C in the new list, yet the arrivals read C, B.
  for (const auto& c : cases) EXPECT_EQ(screens::diff_layout(c.before, c.now), c.expected);
}

}  // namespace
