// The portal's colour scheme over a private session bus (dbus-daemon started by the test) with a
// stand-in portal served on a thread of the test: its first answer, its changes, the older portal
// without ReadOne, and a bus without a portal.

#include "os/linux/portal_settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "os/linux/session_bus.h"
#include "os/linux/tests/stand_in_bus.h"

namespace {

using namespace std::chrono_literals;
using bus_testing::PrivateBus;
using bus_testing::StandInPortal;
using os::linux_portal::PortalColourScheme;

// Waits until `scheme.prefers_dark()` is `expected`, at most 3 s.
bool turns(const PortalColourScheme& scheme, std::optional<bool> expected) {
  for (int i = 0; i < 300; ++i) {
    if (scheme.prefers_dark() == expected) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(PortalColourScheme, FirstAnswerThenEveryChange) {
  PrivateBus bus;
  for (const bool read_one : {true, false}) {
    SCOPED_TRACE(read_one ? "ReadOne" : "Read only");
    StandInPortal portal(bus.address(), 1, read_one);
    ASSERT_TRUE(portal.serves());
    std::atomic<int> changes{0};
    PortalColourScheme scheme(bus.address(), [&] { ++changes; });
    EXPECT_EQ(scheme.prefers_dark(), true);  // there before the constructor returned
    portal.change(2);
    EXPECT_TRUE(turns(scheme, false));
    portal.change(0);  // no preference: not an answer about dark
    EXPECT_TRUE(turns(scheme, std::nullopt));
    portal.change(1);
    EXPECT_TRUE(turns(scheme, true));
    EXPECT_GE(changes, 4);
  }
}

TEST(PortalColourScheme, NoPortalOnTheBusOrNoBusIsNoAnswer) {
  PrivateBus bus;
  PortalColourScheme no_portal(bus.address(), [] {});
  EXPECT_EQ(no_portal.prefers_dark(), std::nullopt);
  PortalColourScheme no_bus("unix:path=/nonexistent/kestara-bus", [] {});
  EXPECT_EQ(no_bus.prefers_dark(), std::nullopt);
  PortalColourScheme none(std::nullopt, [] {});
  EXPECT_EQ(none.prefers_dark(), std::nullopt);
}

TEST(PortalColourScheme, AutolaunchIsNoAddress) {
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("XDG_RUNTIME_DIR", "/nonexistent", 1);
  EXPECT_EQ(os::linux_bus::session_bus_address(), std::nullopt);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1/bus", 1);
  EXPECT_EQ(os::linux_bus::session_bus_address(), "unix:path=/run/user/1/bus");
}

}  // namespace
