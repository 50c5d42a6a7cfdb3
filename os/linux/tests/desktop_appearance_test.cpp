// The appearance from both sources at once on a private Xvfb: the theme that xsettingsd publishes
// and a stand-in portal on a private bus. A portal's preference wins; "no preference" leaves it
// to the theme; every change of the answer reaches the listener on the loop's thread.

// GoogleTest and GLib before Xlib, whose macros (None, Bool) would break them.
// clang-format off
#include <gtest/gtest.h>
#include "os/linux/tests/stand_in_bus.h"
#include "os/linux/desktop_appearance.h"
// clang-format on

#include <filesystem>
#include <fstream>

#include "os/linux/tests/xvfb_fixture.h"
#include "os/linux/x11_backend.h"

namespace {

using namespace std::chrono_literals;
using os::linux_x11::DesktopAppearance;

// xsettingsd on `display` publishing one theme name; waits until it owns the selection.
class Xsettingsd {
 public:
  Xsettingsd(Display* display, const std::string& display_name, const std::string& theme) {
    char dir[] = "/tmp/kestara-xsettings-XXXXXX";
    dir_ = ::mkdtemp(dir);
    const std::string config = dir_ + "/xsettingsd.conf";
    std::ofstream(config) << "Net/ThemeName \"" << theme << "\"\n";
    ::setenv("DISPLAY", display_name.c_str(), 1);
    char* argv[] = {const_cast<char*>("xsettingsd"), const_cast<char*>("-c"),
                    const_cast<char*>(config.c_str()), nullptr};
    if (::posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv, environ) != 0) pid_ = 0;
    const Atom selection = XInternAtom(display, "_XSETTINGS_S0", False);
    for (int i = 0; i < 500 && pid_ && XGetSelectionOwner(display, selection) == 0; ++i)
      std::this_thread::sleep_for(10ms);
  }
  ~Xsettingsd() {
    if (pid_) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove_all(dir_);
  }

 private:
  std::string dir_;
  pid_t pid_ = 0;
};

TEST(DesktopAppearance, APortalPreferenceWinsAndNoPreferenceLeavesItToTheTheme) {
  XInitThreads();
  xvfb::Server server;
  os::linux_x11::X11Backend backend(XOpenDisplay(server.display().c_str()));
  ASSERT_NE(backend.display(), nullptr);
  Xsettingsd manager(backend.display(), server.display(), "Adwaita-dark");
  bus_testing::PrivateBus bus;
  bus_testing::StandInPortal portal(bus.address(), 2, true);  // prefers light
  ASSERT_TRUE(portal.serves());
  DesktopAppearance appearance(backend, bus.address());
  int told = 0;
  appearance.on_change([&] { ++told; });
  EXPECT_FALSE(appearance.dark());
  // Runs the loop until the listener was told `count` times in all, at most 3 s.
  const auto told_after = [&](int count) {
    for (int i = 0; i < 60 && told < count; ++i) backend.wait_and_dispatch(50ms);
    return told == count;
  };
  portal.change(0);
  EXPECT_TRUE(told_after(1));
  EXPECT_TRUE(appearance.dark());
  portal.change(1);  // dark either way: nothing to tell
  for (int i = 0; i < 10; ++i) backend.wait_and_dispatch(50ms);
  EXPECT_EQ(told, 1);
  portal.change(2);
  EXPECT_TRUE(told_after(2));
  EXPECT_FALSE(appearance.dark());
}

}  // namespace
