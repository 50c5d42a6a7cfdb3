// The libmpv host with the real libmpv on a private Xvfb, in process: what reaches the screen.

// GoogleTest before Xlib, whose macros (None, Bool) would break it.
// clang-format off
#include <gmock/gmock.h>
#include <gtest/gtest.h>
// clang-format on

#include <X11/Xutil.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <thread>

#include "engine/process/native/testing/pump_main.h"
#include "engine/video/native/mpv_host.h"
#include "os/linux/tests/x11_test_backend.h"

void install_test_backend() { xvfb::test_backend(); }

// libmpv and Mesa keep allocations for the life of the process; only theirs are suppressed.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libmpv.so\nleak:libGLX_mesa.so\nleak:libgallium\nleak:swrast_dri.so\n"
         "leak:libLLVM\nleak:libavcodec.so\nleak:libavformat.so\nleak:libavutil.so\n"
         "leak:libavfilter.so\nleak:libX11.so\nleak:libdrm.so\nleak:libglapi.so\n";
}

namespace {

using namespace std::chrono_literals;

constexpr unsigned long kRootColour = 0x0000ff;

// The clips the test_media fixture made beside the bin folder.
std::string media(const char* name) {
  const auto bin = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  return (bin.parent_path() / "test-media" / name).string();
}

struct Rgb {
  int r = 0, g = 0, b = 0;
};

class MpvHostX11 : public testing::Test {
 protected:
  void SetUp() override {
    probe.emplace(kRootColour);
    display = probe->display();
    root = probe->root();
    const auto screens = host.screens();
    ASSERT_EQ(screens.size(), 1u);
    screen = screens.front();
  }

  std::unique_ptr<VideoWindow> play(const char* clip) {
    auto made = host.create(screen, media(clip), 30);
    EXPECT_TRUE(made) << (made ? "" : to_string(made.error()));
    if (!made) return nullptr;
    host.show(**made);
    return std::move(*made);
  }

  std::vector<unsigned long> grab() {
    XImage* image = XGetImage(display, root, 0, 0, 320, 240, AllPlanes, ZPixmap);
    std::vector<unsigned long> pixels;
    for (int y = 0; y < 240; y += 4)
      for (int x = 0; x < 320; x += 4) pixels.push_back(XGetPixel(image, x, y));
    XDestroyImage(image);
    return pixels;
  }

  Rgb centre() {
    const unsigned long p = probe->pixel(160, 120);
    return {static_cast<int>(p >> 16 & 0xff), static_cast<int>(p >> 8 & 0xff),
            static_cast<int>(p & 0xff)};
  }

  static bool red(Rgb c) { return c.r > 200 && c.g < 50 && c.b < 50; }

  // Polls `done` for at most 5 s.
  template <class F>
  bool soon(F done) {
    for (int i = 0; i < 100; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  std::optional<xvfb::RootProbe> probe;
  Display* display = nullptr;
  Window root = 0;
  ScreenId screen;
  video_window::AppKitHost host;
};

TEST_F(MpvHostX11, TheRedClipFillsTheScreen) {
  auto window = play("red.mp4");
  ASSERT_TRUE(window);
  EXPECT_TRUE(soon([&] { return red(centre()); }))
      << centre().r << " " << centre().g << " " << centre().b;
}

TEST_F(MpvHostX11, AMovingClipMovesAndAPausedOneStands) {
  auto window = play("motion.webm");
  ASSERT_TRUE(window);
  // The test pattern's many colours are on the screen.
  ASSERT_TRUE(soon([&] {
    const auto pixels = grab();
    return std::set<unsigned long>(pixels.begin(), pixels.end()).size() > 8;
  }));
  const auto first = grab();
  std::this_thread::sleep_for(200ms);
  EXPECT_NE(grab(), first);

  host.set_paused(*window, true);
  std::this_thread::sleep_for(300ms);
  const auto paused = grab();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(grab(), paused);
}

TEST_F(MpvHostX11, ACorruptFileFailsAndLeavesNoWindowMapped) {
  auto made = host.create(screen, media("random.mp4"), 30);
  ASSERT_FALSE(made);
  EXPECT_THAT(made.error().message,
              testing::StartsWith("mpv failed to play " + media("random.mp4")));
  Window parent = 0, unused = 0;
  Window* children = nullptr;
  unsigned count = 0;
  XSync(display, False);
  XQueryTree(display, root, &unused, &parent, &children, &count);
  for (unsigned i = 0; i < count; ++i) {
    // The player's own connection may still be taking a window down: one gone since the tree was
    // read is not mapped either.
    XWindowAttributes attributes{};
    const int gone = os::linux_x11::first_error_of(
        display, [&] { XGetWindowAttributes(display, children[i], &attributes); });
    if (gone == BadWindow) continue;
    EXPECT_NE(attributes.map_state, IsViewable) << "window " << children[i];
  }
  if (children) XFree(children);
}

TEST_F(MpvHostX11, AfterTeardownTheRootShowsAgain) {
  auto window = play("red.mp4");
  ASSERT_TRUE(window);
  ASSERT_TRUE(soon([&] { return red(centre()); }));
  window.reset();
  EXPECT_TRUE(soon([&] { return centre().b == 0xff && centre().r == 0; }));
}

}  // namespace
