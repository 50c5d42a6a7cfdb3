/*
 * Reads small sysfs files on each call and keeps no state. A file that cannot be read becomes an
 * empty optional, which compares unequal to any text, so a missing attribute simply fails the test
 * made on it. power_sources() walks the supplies once, collecting battery charges and two flags,
 * and decides the providing type only after the last one.
 */
#include "os/linux/sysfs_power.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace os::linux_sysfs {
namespace {

namespace fs = std::filesystem;

// A sysfs value without its final newline; none when it cannot be read.
std::optional<std::string> read_value(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  std::string value = text.str();
  if (value.ends_with('\n')) value.pop_back();
  return value;
}

// The whole value must be a number: "57" gives 57, while "57%" or an empty file gives none.
std::optional<double> read_number(const fs::path& file) {
  const auto value = read_value(file);
  if (!value) return std::nullopt;
  double number = 0;
  const auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), number);
  if (error != std::errc() || end != value->data() + value->size()) return std::nullopt;
  return number;
}

// The first pair the battery reports: energy, charge, or the capacity out of 100.
PowerSourceCharge charge_of(const fs::path& battery) {
  // Both halves must come from the same pair, since energy and charge have different units. A
  // battery with energy_now but no energy_full moves on to the charge files.
  for (const auto& [now, full] :
       {std::pair{"energy_now", "energy_full"}, std::pair{"charge_now", "charge_full"}}) {
    auto current = read_number(battery / now);
    auto maximum = read_number(battery / full);
    if (current && maximum) return {current, maximum};
  }
  if (auto capacity = read_number(battery / "capacity")) return {capacity, 100.0};
  return {};
}

}  // namespace

std::optional<PowerSources> power_sources(const std::string& root) {
  const fs::path supplies = fs::path(root) / "class" / "power_supply";
  std::error_code error;
  if (!fs::is_directory(supplies, error)) return std::nullopt;
  std::vector<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(supplies, error)) entries.push_back(entry.path());
  // Directory order is unspecified; sorting keeps the batteries in the same order from call to
  // call.
  std::sort(entries.begin(), entries.end());
  bool discharging = false;
  bool external = false;
  PowerSources sources{kAcPower, {}};
  for (const auto& entry : entries) {
    const auto type = read_value(entry / "type");
    if (!type) continue;
    if (*type == "Battery") {
      // A battery without a scope file passes this test and counts as the system's.
      if (read_value(entry / "scope") == "Device") continue;  // a mouse's or a keyboard's
      if (read_value(entry / "status") == "Discharging") discharging = true;
      // A battery with no readable figures still gets its entry.
      sources.sources.push_back(charge_of(entry));
    } else if (*type == "Mains" || *type == "USB" || *type == "Wireless") {
      if (read_value(entry / "online") == "1") external = true;
    }
  }
  // Needs the whole walk: a battery may discharge while a charger is online, and that still counts
  // as external power. A machine without batteries stays on AC with an empty list.
  if (discharging && !external) sources.providing_type = kBatteryPower;
  return sources;
}

bool low_power_mode(const std::string& root) {
  // False also when the machine has no platform profile.
  return read_value(fs::path(root) / "firmware" / "acpi" / "platform_profile") == "low-power";
}

}  // namespace os::linux_sysfs
