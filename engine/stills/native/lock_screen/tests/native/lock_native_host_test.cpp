// The engine's lock-screen host over the model world's lock screen, through the pump.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "engine/process/native/testing/pump_main.h"
#include "engine/stills/native/lock_screen/native_host.h"
#include "os/api/picture.h"
#include "os/linux/ffmpeg_jpeg.h"
#include "os/model/world.h"

// Has external linkage, unlike the tests below, so that code in another source file can call it.
// The tests get the same world from test_world, so what one of them changes is seen by the next.
void install_test_backend() { os::model::test_world(); }

namespace {

using os::model::test_world;
using testing::Contains;
using testing::ElementsAre;

// The refused attempt leaves no entry in the saver's log, which is why only the first show and the
// release are listed at the end.
TEST(LockNativeHost, TheSaverShowsTheDesktopPictureUnlessAnotherProgramHoldsIt) {
  auto& saver = test_world().lock_screen;
  lock_screen::NativeHost host;
  ASSERT_TRUE(host.show_desktop_picture());
  saver.set_taken_by_other(true);
  auto refused = host.show_desktop_picture();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the X screen saver belongs to another program");
  // Given back before the release, and so that later tests find the saver free again.
  saver.set_taken_by_other(false);
  host.release_saver();
  EXPECT_THAT(saver.log(), ElementsAre("show desktop picture", "release"));
}

// A missing extension is not an error for the caller: both calls succeed although nothing is
// shown. Only the first one writes the message.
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
  // The world outlives this test, so the extension has to be there again for the others.
  saver.set_available(true);
}

// The host does not keep a frame for later. One handed over while the saver is off is dropped, and
// the same frame has to be given again once the saver is on.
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
  // One screen is set up, so one overlay is expected, with the screen's width of 320.
  ASSERT_EQ(overlays.size(), 1u);
  EXPECT_EQ(overlays[0].screen.width, 320);
  EXPECT_FALSE(overlays[0].image.picture.pixels.empty());

  // An empty frame takes the timer away while the saver itself stays on.
  host.show_overlay(std::nullopt);
  EXPECT_TRUE(saver.overlays().empty());
  saver.set_saver_on(false);
  host.release_saver();
}

TEST(LockNativeHost, TheDesktopTheEngineDidNotMakeIsReportedCopiedAndCleared) {
  auto& desktop = test_world().desktop_pictures;
  // Clears the log and the pictures other tests may have left, since the whole log is compared at
  // the end.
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
  // With no picture on the desktop there is nothing to copy. The call fails and leaves no trace in
  // the log.
  EXPECT_FALSE(host.save_other_desktop("/lock"));

  desktop.set_other();
  images = host.desktop_images(*ids);
  ASSERT_TRUE(images);
  EXPECT_EQ(images->front().origin, DesktopOrigin::Other);
  // The process id keeps test runs going on at the same time out of each other's folders.
  const auto dir =
      std::filesystem::temp_directory_path() / ("lock-native-copy-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto copy = host.save_other_desktop(dir.string());
  ASSERT_TRUE(copy);
  EXPECT_EQ(*copy, (dir / "original-root-0.png").string());
  // The model writes no copy; a picture of 8x6 stands for it (found by its content).
  auto jpeg =
      os::ffmpeg::encode_jpeg(os::Picture{8, 6, 32, std::vector<std::uint8_t>(192, 0xff)}, 3);
  // The picture encoded here has 8 x 6 pixels of 4 bytes, which makes 32 bytes a row and 192 in
  // all.
  ASSERT_TRUE(jpeg);
  std::ofstream(*copy, std::ios::binary) << *jpeg;
  // Put back as it is while it lives; once it is gone the copy goes across the desktop, and
  // without the copy nothing can come back.
  ASSERT_TRUE(host.put_back_desktop(*copy));
  // Clearing ends the other program's picture, so the same call takes two routes: before it the
  // log says "put back other 8x6", after it "set whole".
  ASSERT_TRUE(host.put_back_desktop(std::nullopt));
  ASSERT_TRUE(host.put_back_desktop(*copy));
  std::filesystem::remove_all(dir);
  // The copy was the last source for the picture. The failed decoding stops the call before it
  // reaches the desktop, so the log gains nothing.
  auto gone = host.put_back_desktop(*copy);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "could not decode image: " + *copy);
  EXPECT_THAT(desktop.log(), ElementsAre("save other " + dir.string(), "put back other 8x6",
                                         "clear", "set whole"));
}

TEST(LockNativeHost, AVideoStillIsTheFrameSourcesUprightFrameAsJpeg) {
  auto& playback = test_world().playback;
  playback.reset();
  // Portrait and upright as the frame source hands it out: red above blue.
  os::Picture frame{16, 32, 64, std::vector<std::uint8_t>(16 * 32 * 4)};
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 16; ++x) {
      // Rows follow each other without padding: pixel (3, 2) is number 2 * 16 + 3 = 35 and starts
      // at byte 140.
      std::uint8_t* p = &frame.pixels[static_cast<std::size_t>(y * 16 + x) * 4];
      // The bytes of a pixel run blue, green, red, alpha. Rows 0 to 15 get byte 2 and become red,
      // the rows below get byte 0 and become blue, and byte 3 makes each pixel opaque.
      p[y < 16 ? 2 : 0] = p[3] = 0xff;
    }
  playback.script_frame(frame);
  const auto dir =
      std::filesystem::temp_directory_path() / ("lock-native-host-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string still = (dir / "still.jpg").string();

  lock_screen::NativeHost host;
  // Given up, it writes nothing.
  auto cancelled = host.write_video_still("/clips/portrait.mp4", still, [] { return true; });
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), "cancelled");
  EXPECT_FALSE(std::filesystem::exists(still));
  ASSERT_TRUE(host.write_video_still("/clips/portrait.mp4", still, [] { return false; }));
  EXPECT_THAT(playback.log(), Contains("frame_at /clips/portrait.mp4 1 0x0"));
  auto written = os::decode_picture(still);
  // Removed before the assertions, because a failing ASSERT leaves the test at once and would
  // leave the folder behind. The decoded picture is already in memory.
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(written) << written.error();
  ASSERT_EQ(written->width, 16);
  ASSERT_EQ(written->height, 32);
  // JPEG is lossy, so each colour channel may be off by up to 12. The shifts leave out the top
  // byte, which holds alpha. A pixel of 0xfe0102 passes for 0xff0000, with differences of 1, 1 and
  // 2.
  const auto near = [](std::uint32_t pixel, std::uint32_t want) {
    for (const int shift : {0, 8, 16})
      if (std::abs(static_cast<int>((pixel >> shift) & 0xff) -
                   static_cast<int>((want >> shift) & 0xff)) > 12)
        return false;
    return true;
  };
  // Rows 4 and 28 lie well away from the change of colour at row 16, where the coding may blend
  // the two. A frame turned upside down would fail both checks.
  EXPECT_TRUE(near(written->at(8, 4), 0xff0000));
  EXPECT_TRUE(near(written->at(8, 28), 0x0000ff));
}

}  // namespace
