#pragma once
// Power sources and the platform profile from sysfs ("<root>/class/power_supply",
// "<root>/firmware/acpi/platform_profile"). The root is "/sys" on a real system, a fake tree in
// tests.

#include <optional>
#include <string>

#include "os/api/system_info.h"

namespace os::linux_sysfs {

// None when there is no power_supply directory. On battery when a system battery (type
// "Battery", scope not "Device") is "Discharging" and no mains, USB or wireless supply is online;
// the system batteries in name order, each with the first of energy, charge or capacity that it
// reports.
std::optional<PowerSources> power_sources(const std::string& root);

// The platform profile reads "low-power".
bool low_power_mode(const std::string& root);

}  // namespace os::linux_sysfs
