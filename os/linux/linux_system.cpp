/*
 * Passes each question to the sysfs, procfs or X helper with the roots given at construction, and
 * keeps the display awake through a create and release pair that act on both X and the inhibition.
 */
#include "os/linux/linux_system.h"

#include "os/linux/proc_table.h"
#include "os/linux/sysfs_power.h"

namespace os::linux_x11 {

namespace {
constexpr int kNoDisplay = -1;
}

std::optional<PowerSources> LinuxSystem::power_sources() {
  return linux_sysfs::power_sources(sys_root_);
}

std::optional<std::string> LinuxSystem::appearance_style() {
  if (!appearance_.dark()) return std::nullopt;
  return "Dark";
}

bool LinuxSystem::low_power_mode() { return linux_sysfs::low_power_mode(sys_root_); }

std::optional<CpuTicks> LinuxSystem::cpu_ticks() { return linux_proc::cpu_ticks(proc_root_); }

std::optional<std::vector<WindowInfo>> LinuxSystem::on_screen_windows() {
  linux_proc::ProcTable processes(proc_root_);
  return x_.windows(processes);
}

Result<std::uint32_t, int> LinuxSystem::create_display_assertion(const std::string& name) {
  // X goes first: if it refuses, no inhibition is taken and a failed create leaves nothing to
  // release.
  if (!x_.suspend_saver(true)) return Err(kNoDisplay);
  inhibit_.hold(name);
  return 1u;
}

int LinuxSystem::release_display_assertion(std::uint32_t) {
  // Let go whatever X answers next.
  inhibit_.release();
  return x_.suspend_saver(false) ? 0 : kNoDisplay;
}

}  // namespace os::linux_x11
