// The screen readers on the model world, through the pump.

#include "engine/stills/native/workspace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <thread>

#include "engine/process/native/main_thread.h"
#include "os/model/world.h"

namespace {

using os::model::test_world;
using testing::ElementsAre;
using testing::Pair;

// The published-list test expects "Built-in" and 60 back from these defaults, so changing them
// breaks it.
os::Screen screen(std::uint32_t id, os::Rect frame, double scale, int fps = 60,
                  std::string name = "Built-in") {
  return os::Screen{id, frame, scale, std::move(name), fps};
}

// A display id of 0 means the screen has none, and two such screens must still get different ids.
// The position counts the whole list, so the first of them, at index 1, is "screen-1" and not
// "screen-0".
TEST(Workspace, ScreensWithoutADisplayIdAreNamedByPosition) {
  test_world().world.set_screens({screen(69733378, {0, 0, 1512, 982}, 2),
                                  screen(0, {1512, 0, 800, 600}, 1),
                                  screen(0, {-800, 0, 800, 600}, 1)});
  auto ids = workspace::screen_ids();
  ASSERT_TRUE(ids);
  EXPECT_THAT(*ids, ElementsAre("69733378", "screen-1", "screen-2"));
}

// 1280.25 points at scale 2 are 2560.5 pixels, which round up to 2561. A rate of 0 or below is
// reported as 0: a plain cast of -5 to unsigned would give a huge number.
TEST(Workspace, InfosInDevicePixels) {
  test_world().world.set_screens({screen(1, {0, 0, 1512, 982}, 2, 120, "Built-in Retina"),
                                  screen(2, {0, 0, 1280.25, 720}, 2, 0, "Side"),
                                  screen(3, {0, 0, 10, 10}, 1, -5, "Odd")});
  EXPECT_THAT(
      workspace::screen_infos(),
      ElementsAre(ScreenInfo{"1", "Built-in Retina", 3024, 1964, 2, 120},
                  ScreenInfo{"2", "Side", 2561, 1440, 2, 0}, ScreenInfo{"3", "Odd", 10, 10, 1, 0}));
}

// 0.25 at scale 2 is the half that must go up to 1. Negative sizes and NaN both end at 0, and 1e12
// stops at the largest 32-bit value.
TEST(Workspace, PixelsRoundHalfAwayFromZeroAndClamp) {
  EXPECT_EQ(workspace::to_pixels(1280.25, 2), 2561u);
  EXPECT_EQ(workspace::to_pixels(0.25, 2), 1u);
  EXPECT_EQ(workspace::to_pixels(-3, 2), 0u);
  EXPECT_EQ(workspace::to_pixels(1e12, 1), std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(workspace::to_pixels(std::numeric_limits<double>::quiet_NaN(), 1), 0u);
}

TEST(Workspace, LayoutTextsUseTheShortestNumbers) {
  test_world().world.set_screens(
      {screen(7, {0, 0, 1512, 982}, 2), screen(0, {-1920, 120.5, 1920, 1080}, 1)});
  auto layout = workspace::screen_layout();
  ASSERT_TRUE(layout);
  EXPECT_THAT(*layout, ElementsAre(Pair("7", "0,0 1512x982 @2"),
                                   Pair("screen-1", "-1920,120.5 1920x1080 @1")));
  // Sixteen zeros must be written out, since the layout text has no exponent form.
  const auto [id, text] = workspace::screen_layout_entry(screen(9, {0.1, 1e16, 3, 4}, 1.5), 0);
  EXPECT_EQ(text, "0.1,10000000000000000 3x4 @1.5");
}

// A job that waited here for another main-thread job would never end, as it holds the thread
// itself. The two readers with a Result give the error; screen_infos can only give an empty list.
TEST(Workspace, ReadersOnTheMainThreadFailAtOnce) {
  auto results = main_thread::run_on_main([] {
    return std::make_tuple(workspace::screen_ids(), workspace::screen_infos(),
                           workspace::screen_layout());
  });
  ASSERT_TRUE(results);
  const auto& [ids, infos, layout] = *results;
  const auto refused = RenderError::decode(main_thread::kOnMainThread);
  ASSERT_FALSE(ids);
  EXPECT_EQ(ids.error(), refused);
  EXPECT_TRUE(infos.empty());
  ASSERT_FALSE(layout);
  EXPECT_EQ(layout.error(), refused);
}

TEST(Workspace, PublishedInfosFollowScreenChanges) {
  test_world().world.set_screens({screen(1, {0, 0, 100, 50}, 1)});
  ASSERT_TRUE(main_thread::run_on_main(workspace::publish_screens));
  EXPECT_THAT(workspace::published_screen_infos(),
              ElementsAre(ScreenInfo{"1", "Built-in", 100, 50, 1, 60}));
  test_world().world.set_screens({screen(2, {0, 0, 200, 100}, 2)});
  // The change is handled as an event on the main thread; a job after it sees it done.
  for (int i = 0; i < 1000 && workspace::published_screen_infos().front().id != "2"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The loop above gives up after 1000 tries, so a change that was never handled fails here
  // instead of hanging the test.
  EXPECT_THAT(workspace::published_screen_infos(),
              ElementsAre(ScreenInfo{"2", "Built-in", 400, 200, 2, 60}));
}

}  // namespace
