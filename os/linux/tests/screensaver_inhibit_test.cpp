// The desktop power manager's inhibition over a private session bus (dbus-daemon started by the
// test) with a stand-in org.freedesktop.ScreenSaver: one cookie asked under the reason and given
// back, and nothing held without the service or without a bus.

#include "os/linux/screensaver_inhibit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os/linux/tests/stand_in_bus.h"

namespace {

using bus_testing::PrivateBus;
using bus_testing::StandInScreenSaver;
using os::linux_bus::ScreenSaverInhibit;

TEST(ScreenSaverInhibit, OneCookieHeldUnderTheReasonAndGivenBack) {
  PrivateBus bus;
  StandInScreenSaver saver(bus.address());
  ASSERT_TRUE(saver.serves());
  {
    ScreenSaverInhibit inhibit(bus.address());
    inhibit.hold("Kestara pomodoro \u2014 study mode");
    inhibit.hold("held already: no second cookie");
    EXPECT_TRUE(inhibit.held());
    inhibit.release();
    inhibit.release();
    EXPECT_FALSE(inhibit.held());
    inhibit.hold("again");
  }  // dropped while held: given back
  EXPECT_EQ(saver.calls(),
            (std::vector<std::string>{"Inhibit kestarad / Kestara pomodoro \u2014 study mode",
                                      "UnInhibit 41", "Inhibit kestarad / again", "UnInhibit 42"}));
}

TEST(ScreenSaverInhibit, NoServiceOrNoBusHoldsNothing) {
  PrivateBus bus;
  const std::optional<std::string> addresses[] = {
      bus.address(), "unix:path=/nonexistent/kestara-bus", std::nullopt};
  for (const auto& address : addresses) {
    ScreenSaverInhibit inhibit(address);
    inhibit.hold("study");
    EXPECT_FALSE(inhibit.held()) << address.value_or("no bus");
    inhibit.release();
  }
}

}  // namespace
