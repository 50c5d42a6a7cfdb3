#pragma once
// The system's table of processes: ids, names, CPU time and memory footprint. Any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace os {

using Pid = std::int32_t;

// CPU time units to nanoseconds: units × numerator ÷ denominator.
struct TimeBase {
  std::uint64_t numerator = 1;
  std::uint64_t denominator = 1;
};

class ProcessTable {
 public:
  virtual ~ProcessTable() = default;

  // Every process id, in the system's order.
  virtual std::vector<Pid> all_pids() = 0;
  // The process's short name; none when it cannot be read.
  virtual std::optional<std::string> name(Pid pid) = 0;
  // User plus system CPU time in `time_base` units.
  virtual std::optional<std::uint64_t> cpu_time(Pid pid) = 0;
  virtual TimeBase time_base() = 0;
  // The memory charged to the process, in bytes.
  virtual std::optional<std::uint64_t> footprint_bytes(Pid pid) = 0;
  // The process the system holds responsible for `pid`; none when it cannot tell.
  virtual std::optional<Pid> responsible_pid(Pid pid) = 0;
  // Online processors; 0 when unknown.
  virtual unsigned cpu_count() = 0;
};

}  // namespace os
