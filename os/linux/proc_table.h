#pragma once
// The process table and the system CPU counters from procfs. The root is "/proc" on a real
// system, a fixture in tests.

#include <optional>
#include <string>

#include "os/api/process_table.h"
#include "os/api/system_info.h"

namespace os::linux_proc {

// The first line of "<root>/stat": user, nice, system and idle (the other counters are left out).
std::optional<CpuTicks> cpu_ticks(const std::string& root);

// Names from "comm", CPU time from "stat" (utime + stime in clock ticks), the footprint from
// the Pss of "smaps_rollup". No responsibility lookup.
class ProcTable final : public ProcessTable {
 public:
  explicit ProcTable(std::string root = "/proc") : root_(std::move(root)) {}

  std::vector<Pid> all_pids() override;
  std::optional<std::string> name(Pid pid) override;
  std::optional<std::uint64_t> cpu_time(Pid pid) override;
  TimeBase time_base() override;
  std::optional<std::uint64_t> footprint_bytes(Pid pid) override;
  std::optional<Pid> responsible_pid(Pid) override { return std::nullopt; }
  unsigned cpu_count() override;

 private:
  std::string file(Pid pid, const char* name) const;

  std::string root_;
};

}  // namespace os::linux_proc
