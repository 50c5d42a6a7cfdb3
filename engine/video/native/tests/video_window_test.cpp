// The desktop window on the model world, through the pump.

#include "engine/video/native/video_window.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/process/native/main_thread.h"
#include "engine/process/native/testing/pump_main.h"
#include "os/model/world.h"

void install_test_backend() { os::model::test_world(); }

namespace {

using os::model::test_world;
using testing::ElementsAre;
using video_window::MainThreadWindow;

// Each test starts with the same two screens, but SetUp doesn't clear windows made earlier, so the
// tests look a window up by the id they were given and not by how many exist.
class VideoWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    // The first screen has display id 4242 and is asked for as "4242"; the second has display id
    // 0, so its id comes from its index in this list, "screen-1". Reordering the list would change
    // that id.
    world().set_screens({os::Screen{4242, {0, 0, 1512, 982}, 2, "Built-in", 120},
                         os::Screen{0, {1512, 0, 1920, 1080}, 1, "Side", 60}});
  }

  static os::model::World& world() { return test_world().world; }

  // Builds the window in a pump job, since desktop_window must run on the main thread. The result
  // is nested: the outer one tells whether the job ran, the inner one whether the window was made.
  // The window comes back without an owner, so a test that wants it closed must put it in a
  // MainThreadWindow.
  static video_window::DesktopWindow make(const ScreenId& screen) {
    auto made = main_thread::run_on_main([&] { return video_window::desktop_window(screen); });
    EXPECT_TRUE(made && *made) << screen;
    return made->value();
  }
};

TEST_F(VideoWindowTest, SettingsInOrderAndHiddenUntilOrderedFront) {
  const auto made = make("4242");
  EXPECT_EQ(made.frame, (os::Rect{0, 0, 1512, 982}));
  EXPECT_EQ(made.scale, 2);
  const auto state = world().window(made.window);
  ASSERT_TRUE(state);
  const int level = os::level_for_key(18) - 1;
  // ElementsAre also fixes the order and rejects extra entries, so a setting added to or moved
  // within desktop_window has to be changed here too.
  EXPECT_THAT(state->settings,
              ElementsAre(fmt::format("level {}", level), "ignores_mouse true", "has_shadow false",
                          "collection_behavior 17", "hides_on_deactivate false",
                          fmt::format("content_view {}", made.view)));
  EXPECT_EQ(world().view_frame(made.view), (os::Rect{0, 0, 1512, 982}));
  EXPECT_FALSE(state->shown);

  MainThreadWindow holder(made.window);
  ASSERT_TRUE(video_window::order_front(holder));
  EXPECT_EQ(holder.get(), made.window);
  EXPECT_TRUE(world().window(made.window)->shown);
  EXPECT_EQ(world().stacking().back(), made.window);
}

TEST_F(VideoWindowTest, AScreenWithoutADisplayIdByItsPosition) {
  const auto made = make("screen-1");
  EXPECT_EQ(made.frame, (os::Rect{1512, 0, 1920, 1080}));
  MainThreadWindow holder(made.window);
}

TEST_F(VideoWindowTest, UnknownScreenGivesTheNotFoundText) {
  // Calls desktop_window directly because make() expects success.
  auto made = main_thread::run_on_main([] { return video_window::desktop_window("99"); });
  ASSERT_TRUE(made);
  ASSERT_FALSE(*made);
  EXPECT_EQ(made->error(),
            "screen ScreenId(\"99\") not found; the display may have been unplugged");
}

TEST(NotFoundText, EscapesTheIdAsADebugString) {
  // The fourth case passes its length, 8, because a plain literal would end at the NUL and the \0
  // escape would go untested. In the last one, the bytes c2 85 become one escape while é is copied
  // as it is.
  const std::pair<ScreenId, std::string> cases[] = {
      {"a\"b", R"(ScreenId("a\"b"))"},
      {"back\\slash", R"(ScreenId("back\\slash"))"},
      {"it's", R"(ScreenId("it's"))"},
      {std::string("n\nr\rt\tz\0", 8), R"(ScreenId("n\nr\rt\tz\0"))"},
      {"\x1b\x7f", R"(ScreenId("\u{1b}\u{7f}"))"},
      {"\xc2\x85 é", R"(ScreenId("\u{85} é"))"},
  };
  for (const auto& [id, quoted] : cases)
    EXPECT_EQ(video_window::not_found_text(id),
              "screen " + quoted + " not found; the display may have been unplugged");
}

TEST_F(VideoWindowTest, OrderFrontOnTheMainThreadFailsAndClosesTheWindow) {
  const auto made = make("4242");
  // Running order_front inside a job puts it on the main thread, which it refuses. The holder is
  // checked in there too, as it is destroyed when the job ends.
  auto result = main_thread::run_on_main([&] {
    MainThreadWindow holder(made.window);
    auto shown = video_window::order_front(holder);
    EXPECT_FALSE(holder.get());
    return shown;
  });
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error(), RenderError::decode(main_thread::kOnMainThread));
  EXPECT_TRUE(world().window(made.window)->released);
}

TEST_F(VideoWindowTest, DroppedHolderClosesOnTheMainThread) {
  const auto off_main = make("4242");
  { MainThreadWindow holder(off_main.window); }  // dropped on this test thread: through the pump
  EXPECT_TRUE(world().window(off_main.window)->released);

  const auto on_main = make("4242");
  // The inner braces destroy the holder before `released` is read, so the close must have happened
  // directly and not as a job queued behind this one.
  ASSERT_TRUE(main_thread::run_on_main([&] {
                { MainThreadWindow holder(on_main.window); }
                return world().window(on_main.window)->released;  // at once, inside this job
              }).value());
}

}  // namespace
