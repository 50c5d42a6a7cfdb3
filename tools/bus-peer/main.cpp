// bus-peer: stand-ins of desktop services on a session bus, for end-to-end tests (the stand-ins of
// the module tests).
//   bus-peer screensaver: the power manager's org.freedesktop.ScreenSaver on the bus of
//     DBUS_SESSION_BUS_ADDRESS. Prints "ready" once it owns the name, then one line for each call it
//     hears ("Inhibit <application> / <reason>", "UnInhibit <cookie>").
//   bus-peer portal SCHEME: starts a session bus of its own, serves the portal's colour scheme
//     SCHEME on it (0 no preference, 1 dark, 2 light) and prints the bus's address. Each line read
//     then is the new scheme, announced as the portal does.
// Either ends when its standard input closes.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "os/linux/tests/stand_in_bus.h"

namespace {

int serve_screensaver() {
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

int serve_portal(std::uint32_t scheme) {
  bus_testing::PrivateBus bus;
  bus_testing::StandInPortal portal(bus.address(), scheme, true);
  if (!portal.serves()) {
    std::fputs("bus-peer: no bus\n", stderr);
    return 1;
  }
  std::cout << bus.address() << std::endl;
  for (std::string line; std::getline(std::cin, line);)
    if (!line.empty()) portal.change(static_cast<std::uint32_t>(std::stoul(line)));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "screensaver") == 0) return serve_screensaver();
  if (argc == 3 && std::strcmp(argv[1], "portal") == 0)
    return serve_portal(static_cast<std::uint32_t>(std::stoul(argv[2])));
  std::fputs("usage: bus-peer screensaver | bus-peer portal SCHEME\n", stderr);
  return 2;
}
