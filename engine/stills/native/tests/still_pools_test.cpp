// The still renderer, its windows and the standalone overlay windows on the model world, through
// the pump.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "engine/core/tests/temp_dir.h"
#include "engine/process/native/main_thread.h"
#include "engine/stills/native/desktop_picture.h"
#include "engine/stills/native/overlay_windows.h"
#include "engine/stills/native/static_renderer.h"
#include "os/model/world.h"

namespace {

using os::model::test_world;
using testing::ElementsAre;

class StillPools : public testing::Test {
 protected:
  void SetUp() override {
    test_world().world.set_screens({os::Screen{7, {0, 0, 800, 600}, 1, "A", 60},
                                    os::Screen{9, {800, 0, 640, 480}, 2, "B", 60}});
    test_world().desktop_pictures.reset();
    test_world().layers.clear_log();
    // A picture by its content: the decoder does not go by the name.
    picture_ = dir_.path() + "/p.png";
    std::ofstream(picture_, std::ios::binary) << "P6\n4 2\n255\n" << std::string(24, '\x7f');
  }
  void TearDown() override {
    pool_->stop_all();
    test_world().desktop_pictures.reset();
  }

  Result<void, RenderError> apply(const std::string& path, std::vector<ScreenId> screens = {}) {
    return renderer_.apply(ApplyRequest{WallpaperItem{path, MediaKind::Image}, std::move(screens)});
  }
  // The error text of a failing apply.
  std::string refused(const std::string& path, std::vector<ScreenId> screens = {}) {
    auto result = apply(path, std::move(screens));
    return result ? "applied" : result.error().message;
  }
  static std::vector<os::WindowId> shown() { return test_world().world.stacking(); }

  TempDir dir_;
  std::string picture_;
  std::shared_ptr<NativeStaticWindowPool> pool_ = std::make_shared<NativeStaticWindowPool>();
  StaticRenderer renderer_{pool_};
};

TEST_F(StillPools, AnApplySetsTheDesktopPictureAndShowsOneWindowPerScreen) {
  ASSERT_TRUE(apply(picture_, {"9", "7", "9"}));
  // The desktop picture in the system's screen order, each with its fit (fill when unset).
  EXPECT_THAT(test_world().desktop_pictures.log(), ElementsAre("set " + picture_ + " 7:0 9:0"));
  const auto first = shown();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(test_world().world.window(first[0])->frame, (os::Rect{800, 0, 640, 480}));
  EXPECT_THAT(test_world().world.window(first[0])->settings,
              testing::Contains("collection_behavior 81"));

  // A second picture keeps the windows; a fit recorded without windows reaches both.
  renderer_.set_gravity("7", FitMode::Center);
  ASSERT_TRUE(apply(picture_));
  EXPECT_THAT(shown(), testing::UnorderedElementsAreArray(first));
  EXPECT_EQ(test_world().desktop_pictures.log().back(), "set " + picture_ + " 7:3 9:0");
  const auto desktop = workspace::desktop_images({"9", "7", "5"});
  ASSERT_TRUE(desktop);
  EXPECT_EQ(desktop->origin, os::DesktopOrigin::Engine);
  EXPECT_THAT(desktop->screens,
              ElementsAre(std::pair<ScreenId, std::optional<std::string>>{"7", picture_},
                          std::pair<ScreenId, std::optional<std::string>>{"9", picture_}));

  // A fit change with windows re-lays the picture at once.
  test_world().layers.clear_log();
  renderer_.set_gravity("9", FitMode::Stretch);
  EXPECT_THAT(test_world().layers.log(), testing::ElementsAre(testing::StartsWith("fit ")));

  // A moved screen gets a new window; an unplugged one loses its window at the next apply.
  test_world().world.set_screens({os::Screen{7, {0, 0, 1024, 768}, 1, "A", 60}});
  ASSERT_TRUE(apply(picture_, {"7"}));
  ASSERT_EQ(shown().size(), 1u);
  EXPECT_NE(shown()[0], first[1]);
  EXPECT_NE(shown()[0], first[0]);

  pool_->stop_screens({"7"});
  EXPECT_TRUE(shown().empty());
}

TEST_F(StillPools, APictureThatCannotShowChangesNothing) {
  const std::string corrupt = dir_.path() + "/bad.png";
  std::ofstream(corrupt, std::ios::binary) << "\x89PNG\r\n\x1a\n garbage";
  EXPECT_EQ(refused(corrupt), "could not decode image: " + corrupt);
  EXPECT_EQ(refused(dir_.path() + "/none.png"),
            "wallpaper file not found: " + dir_.path() + "/none.png");
  EXPECT_EQ(refused(picture_, {"7", "4"}),
            "screen(s) not found: 4 (available: 7, 9); the display may "
            "have been unplugged");
  test_world().desktop_pictures.fail_with("setting the desktop picture failed: BadAlloc");
  EXPECT_EQ(refused(picture_), "setting the desktop picture failed: BadAlloc");
  EXPECT_TRUE(test_world().desktop_pictures.log().empty());
  EXPECT_TRUE(shown().empty());
  EXPECT_EQ(workspace::set_desktop_image(picture_, {"5", "6"}, {}).error(),
            "no screen matched the request (targets: 5, 6); the display may have been unplugged");
}

OverlayFrame big_timer(std::optional<ScreenId> target) {
  OverlayFrame frame;
  frame.overlay.variant = Overlay::BigTimer{BigTimerStyle::Digits, 0.0};
  frame.target_screen = std::move(target);
  frame.phase_total_secs = 60;
  frame.remaining_secs = 30;
  return frame;
}

TEST_F(StillPools, OverlayWindowsComeAndGoWithTheFrameAndSayItOncePerFlip) {
  NativeOverlayWindowPool overlays;
  testing::internal::CaptureStderr();
  overlays.sync(big_timer(std::nullopt), {});
  ASSERT_EQ(shown().size(), 1u);  // no target: the main screen only
  const os::WindowId window = shown()[0];
  EXPECT_EQ(test_world().world.window(window)->frame, (os::Rect{0, 0, 800, 600}));
  overlays.sync(big_timer(std::nullopt), {});
  EXPECT_EQ(shown(), std::vector<os::WindowId>{window});  // reused

  // A still on the screen becomes the backdrop; a screen whose video draws it gets none.
  ASSERT_TRUE(apply(picture_, {"7"}));
  overlays.sync(big_timer(std::nullopt), {});
  EXPECT_THAT(test_world().layers.log(), testing::Contains(testing::StartsWith("backdrop ")));
  overlays.sync(big_timer("9"), {"9"});
  overlays.sync(std::nullopt, {});
  overlays.sync(std::nullopt, {});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "kestarad: standalone overlay windows over a backdrop (no compositor)\n"
            "kestarad: standalone overlay windows mounted\n"
            "kestarad: standalone overlay windows cleared\n");
  ASSERT_EQ(shown().size(), 1u);  // the still window alone
  EXPECT_NE(shown()[0], window);
}

}  // namespace
