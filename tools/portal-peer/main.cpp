// portal-peer SCHEME: starts a session bus, serves the portal's colour scheme SCHEME on it (0 no
// preference, 1 dark, 2 light) and prints the bus's address. Each line read then is the new
// scheme, announced as the portal does; the end of input ends the bus.

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>

#include "os/linux/tests/stand_in_portal.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: portal-peer SCHEME\n");
    return 2;
  }
  portal_testing::PrivateBus bus;
  portal_testing::StandInPortal portal(bus.address(),
                                       static_cast<std::uint32_t>(std::stoul(argv[1])), true);
  if (!portal.serves()) {
    std::fprintf(stderr, "portal-peer: no bus\n");
    return 1;
  }
  std::cout << bus.address() << std::endl;
  for (std::string line; std::getline(std::cin, line);)
    if (!line.empty()) portal.change(static_cast<std::uint32_t>(std::stoul(line)));
  return 0;
}
