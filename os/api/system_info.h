#pragma once
// What the system reports about itself: power sources, low-power mode, appearance, user idle
// time, CPU ticks, the on-screen windows with the display rectangles, and the assertion that keeps
// the display awake. Any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "os/api/geometry.h"

namespace os {

inline constexpr const char* kBatteryPower = "Battery Power";
inline constexpr const char* kAcPower = "AC Power";

// One power source's charge; either figure is absent when the source does not report it.
struct PowerSourceCharge {
  std::optional<double> current;
  std::optional<double> maximum;

  bool operator==(const PowerSourceCharge&) const = default;
};

struct PowerSources {
  std::string providing_type;              // kBatteryPower, kAcPower, ...
  std::vector<PowerSourceCharge> sources;  // in the system's order

  bool operator==(const PowerSources&) const = default;
};

// The cumulative CPU ticks of the whole system.
struct CpuTicks {
  std::uint64_t user = 0;
  std::uint64_t system = 0;
  std::uint64_t idle = 0;
  std::uint64_t nice = 0;

  bool operator==(const CpuTicks&) const = default;
};

// One on-screen window, in global coordinates with y down.
struct WindowInfo {
  std::string owner;  // the owning application's name
  std::string name;
  Rect bounds;
  double alpha = 1;
  int layer = 0;  // 0 for ordinary windows; below 0 for the desktop, above for floating ones
  // Where the system tells them (empty otherwise): the owning process's name and the window's
  // role within its application.
  std::string process = {};
  std::string role = {};

  bool operator==(const WindowInfo&) const = default;
};

class SystemInfo {
 public:
  virtual ~SystemInfo() = default;

  // None when the system has no power-source information at all.
  virtual std::optional<PowerSources> power_sources() = 0;
  virtual bool low_power_mode() = 0;
  // The user's interface style ("Dark"); none when unset.
  virtual std::optional<std::string> appearance_style() = 0;
  // Seconds since the last user input event; may be negative or none when unknown.
  virtual std::optional<double> seconds_since_input() = 0;
  virtual std::optional<CpuTicks> cpu_ticks() = 0;
  // The on-screen windows, front to back; none when the list cannot be read.
  virtual std::optional<std::vector<WindowInfo>> on_screen_windows() = 0;
  // The online displays' rectangles in the windows' coordinates; none on an error.
  virtual std::optional<std::vector<Rect>> display_bounds() = 0;
  // Keeps the display from sleeping on idleness under the assertion `name`: its id, or the
  // system's non-zero result code.
  virtual Result<std::uint32_t, int> create_display_assertion(const std::string& name) = 0;
  // 0 on success, else the system's result code.
  virtual int release_display_assertion(std::uint32_t id) = 0;
};

}  // namespace os
