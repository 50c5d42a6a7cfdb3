#pragma once
// The system facts on Linux: power from sysfs, CPU ticks from procfs, idle time, windows and
// displays from X, the appearance from the desktop's settings ("Dark" when dark, else none). The
// display stays awake by the X screen saver's suspension and, where the session bus has one, the
// desktop power manager's inhibition. The sysfs and procfs roots are arguments so that tests can
// use fake trees.

#include <string>

#include "os/api/system_info.h"
#include "os/linux/desktop_appearance.h"
#include "os/linux/screensaver_inhibit.h"
#include "os/linux/x11_queries.h"

namespace os::linux_x11 {

class LinuxSystem final : public SystemInfo {
 public:
  // `bus_address`: the session bus, none for no bus.
  LinuxSystem(X11Queries& x, const DesktopAppearance& appearance,
              std::optional<std::string> bus_address = std::nullopt, std::string sys_root = "/sys",
              std::string proc_root = "/proc")
      : x_(x),
        appearance_(appearance),
        inhibit_(std::move(bus_address)),
        sys_root_(std::move(sys_root)),
        proc_root_(std::move(proc_root)) {}

  std::optional<PowerSources> power_sources() override;
  bool low_power_mode() override;
  std::optional<std::string> appearance_style() override;
  std::optional<double> seconds_since_input() override { return x_.seconds_since_input(); }
  std::optional<CpuTicks> cpu_ticks() override;
  std::optional<std::vector<WindowInfo>> on_screen_windows() override;
  std::optional<std::vector<Rect>> display_bounds() override { return x_.monitors(); }
  // The one suspension of this connection has the id 1; -1 without a display. `name` is the
  // inhibition's reason.
  Result<std::uint32_t, int> create_display_assertion(const std::string& name) override;
  int release_display_assertion(std::uint32_t id) override;

 private:
  X11Queries& x_;
  const DesktopAppearance& appearance_;
  linux_bus::ScreenSaverInhibit inhibit_;
  std::string sys_root_;
  std::string proc_root_;
};

}  // namespace os::linux_x11
