// bus-peer: the desktop power manager's org.freedesktop.ScreenSaver on the session bus of
// DBUS_SESSION_BUS_ADDRESS (the stand-in of the module tests). Prints "ready" once it owns the
// name, then one line for each call it hears ("Inhibit <application> / <reason>", "UnInhibit
// <cookie>"); ends when its standard input closes.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "os/linux/tests/stand_in_bus.h"

int main() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr) {
    std::fputs("bus-peer: no DBUS_SESSION_BUS_ADDRESS\n", stderr);
    return 2;
  }
  bus_testing::StandInScreenSaver saver(address, [](const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  });
  if (!saver.serves()) {
    std::fprintf(stderr, "bus-peer: cannot connect to %s\n", address);
    return 1;
  }
  std::puts("ready");
  std::fflush(stdout);
  char buffer[256];
  while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
  return 0;
}
