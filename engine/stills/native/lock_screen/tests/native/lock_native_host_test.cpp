// The engine's lock-screen host over the model world's lock screen, through the pump.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/process/native/testing/pump_main.h"
#include "engine/stills/native/lock_screen/native_host.h"
#include "os/model/world.h"

void install_test_backend() { os::model::test_world(); }

namespace {

using os::model::test_world;
using testing::ElementsAre;

TEST(LockNativeHost, TheSaverShowsTheDesktopPictureUnlessAnotherProgramHoldsIt) {
  auto& saver = test_world().lock_screen;
  lock_screen::NativeHost host;
  ASSERT_TRUE(host.show_desktop_picture());
  saver.set_taken_by_other(true);
  auto refused = host.show_desktop_picture();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the X screen saver belongs to another program");
  saver.set_taken_by_other(false);
  host.release_saver();
  EXPECT_THAT(saver.log(), ElementsAre("show desktop picture", "release"));
}

TEST(LockNativeHost, WithoutAScreenSaverExtensionItSaysSoOnce) {
  auto& saver = test_world().lock_screen;
  saver.set_available(false);
  lock_screen::NativeHost host;
  EXPECT_FALSE(host.saver_available());
  testing::internal::CaptureStderr();
  EXPECT_TRUE(host.show_desktop_picture());
  EXPECT_TRUE(host.show_desktop_picture());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "kestarad: the X server has no screen-saver extension; the lock screen shows nothing "
            "of the engine's\n");
  saver.set_available(true);
}

TEST(LockNativeHost, TheTimerIsPaintedOverTheSaverWhileItShows) {
  auto& saver = test_world().lock_screen;
  test_world().world.set_screens({os::Screen{1, {0, 0, 320, 240}, 1, "Built-in", 60}});
  lock_screen::NativeHost host;
  ASSERT_TRUE(host.show_desktop_picture());
  OverlayFrame frame;
  frame.phase_total_secs = 1500;
  frame.remaining_secs = 700;
  frame.long_every = 4;
  frame.overlay.variant = Overlay::BigTimer{BigTimerStyle::WithPhase, 0.3};

  host.show_overlay(frame);
  EXPECT_TRUE(saver.overlays().empty());  // the saver is off
  saver.set_saver_on(true);
  host.show_overlay(frame);
  const auto overlays = saver.overlays();
  ASSERT_EQ(overlays.size(), 1u);
  EXPECT_EQ(overlays[0].screen.width, 320);
  EXPECT_FALSE(overlays[0].image.picture.pixels.empty());

  host.show_overlay(std::nullopt);
  EXPECT_TRUE(saver.overlays().empty());
  saver.set_saver_on(false);
  host.release_saver();
}

TEST(LockNativeHost, TheDesktopTheEngineDidNotMakeIsReportedCopiedAndCleared) {
  auto& desktop = test_world().desktop_pictures;
  desktop.reset();
  test_world().world.set_screens({os::Screen{1, {0, 0, 320, 240}, 1, "Built-in", 60}});
  lock_screen::NativeHost host;
  auto ids = host.screen_ids();
  ASSERT_TRUE(ids);
  using lock_screen::DesktopOrigin;
  auto images = host.desktop_images(*ids);
  ASSERT_TRUE(images);
  EXPECT_THAT(*images, ElementsAre(lock_screen::DesktopImage{ids->front(), std::nullopt,
                                                             DesktopOrigin::Nobody}));
  EXPECT_FALSE(host.save_other_desktop("/lock"));

  desktop.set_other();
  images = host.desktop_images(*ids);
  ASSERT_TRUE(images);
  EXPECT_EQ(images->front().origin, DesktopOrigin::Other);
  auto copy = host.save_other_desktop("/lock");
  ASSERT_TRUE(copy);
  EXPECT_EQ(*copy, "/lock/original-root-0.png");
  ASSERT_TRUE(host.put_back_desktop(std::nullopt));
  EXPECT_THAT(desktop.log(), ElementsAre("save other /lock", "clear"));
}

}  // namespace
