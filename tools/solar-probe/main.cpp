// Prints the solar schedule for each input line, for comparison with independent calculators.
//
//   input:  <year> <month> <day> <utc offset minutes> <latitude> <longitude east>
//   output: normal <sunrise> <solar noon> <sunset>
//           polar_day <solar noon>
//           polar_night <solar noon>
//           error <text>             (a line that does not parse)
// Times are minutes after local midnight of the date, printed with full precision.

#include <fmt/format.h>

#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>
#include <variant>

#include "engine/core/schedule.h"

namespace {

std::string describe(const schedule::SolarDay& day) {
  if (const auto* n = std::get_if<schedule::Normal>(&day))
    return fmt::format("normal {} {} {}", n->sunrise, n->solar_noon, n->sunset);
  if (const auto* d = std::get_if<schedule::PolarDay>(&day))
    return fmt::format("polar_day {}", d->solar_noon);
  return fmt::format("polar_night {}", std::get<schedule::PolarNight>(day).solar_noon);
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    schedule::LocalDate date;
    std::int32_t offset = 0;
    double latitude = 0;
    double longitude = 0;
    std::string rest;
    if (!(in >> date.year >> date.month >> date.day >> offset >> latitude >> longitude) ||
        (in >> rest)) {
      std::cout << "error cannot read line: " << line << '\n';
      continue;
    }
    std::cout << describe(schedule::solar_times(date, offset, latitude, longitude)) << '\n';
  }
  return 0;
}
