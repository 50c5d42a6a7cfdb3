/*
 * Answers each question by reading procfs text, or sysconf, afresh and keeps no result between
 * calls. A process can therefore exit after all_pids() has listed it; the per-process readers,
 * which build their paths through file(), then answer none instead of failing. Counters come back
 * in the kernel's own units, and time_base() gives the ratio that turns cpu_time() into
 * nanoseconds.
 */
#include "os/linux/proc_table.h"

#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace os::linux_proc {
namespace {

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::optional<CpuTicks> cpu_ticks(const std::string& root) {
  std::ifstream in(root + "/stat");
  std::string label;
  CpuTicks ticks;
  // The label must be exactly "cpu", the sum over all processors; a per-processor line such as
  // "cpu0" is refused.
  if (!(in >> label >> ticks.user >> ticks.nice >> ticks.system >> ticks.idle) || label != "cpu")
    return std::nullopt;
  return ticks;
}

std::string ProcTable::file(Pid pid, const char* name) const {
  return root_ + "/" + std::to_string(pid) + "/" + name;
}

std::vector<Pid> ProcTable::all_pids() {
  std::vector<Pid> pids;
  std::error_code error;
  // With the error argument, a root that cannot be opened gives an empty list, not an exception.
  for (const auto& entry : std::filesystem::directory_iterator(root_, error)) {
    const std::string name = entry.path().filename().string();
    Pid pid = 0;
    const auto [end, failed] = std::from_chars(name.data(), name.data() + name.size(), pid);
    // The number must take up the whole name: "123" is a process, while "self" or "12ab" is not.
    if (failed == std::errc() && end == name.data() + name.size()) pids.push_back(pid);
  }
  return pids;
}

std::optional<std::string> ProcTable::name(Pid pid) {
  auto comm = read_file(file(pid, "comm"));
  if (comm && comm->ends_with('\n')) comm->pop_back();
  return comm;
}

std::optional<std::uint64_t> ProcTable::cpu_time(Pid pid) {
  const auto stat = read_file(file(pid, "stat"));
  if (!stat) return std::nullopt;
  // The name in parentheses may hold spaces and parentheses itself: fields follow the last ")".
  const auto close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat->substr(close + 1));
  // Eleven reads, fields 3 to 13, leave the stream just before utime.
  std::string skip;
  // state(3) ppid pgrp session tty_nr tpgid flags minflt cminflt majflt cmajflt utime(14) stime
  for (int field = 3; field < 14; ++field) fields >> skip;
  std::uint64_t utime = 0, stime = 0;
  if (!(fields >> utime >> stime)) return std::nullopt;
  return utime + stime;
}

TimeBase ProcTable::time_base() {
  const long ticks = ::sysconf(_SC_CLK_TCK);
  // At 100 ticks a second, one tick is 1,000,000,000 / 100 = 10,000,000 ns. 100 is also assumed
  // when sysconf gives no usable value.
  return TimeBase{1'000'000'000, ticks > 0 ? static_cast<std::uint64_t>(ticks) : 100};
}

std::optional<std::uint64_t> ProcTable::footprint_bytes(Pid pid) {
  std::ifstream in(file(pid, "smaps_rollup"));
  std::string line;
  while (std::getline(in, line)) {
    // The colon keeps out longer keys such as "Pss_Anon:".
    if (!line.starts_with("Pss:")) continue;
    std::istringstream fields(line.substr(4));
    std::uint64_t kib = 0;
    // The kernel prints kibibytes: 12 becomes 12288 bytes.
    if (fields >> kib) return kib * 1024;
  }
  return std::nullopt;
}

unsigned ProcTable::cpu_count() {
  const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
  // 0 means the count is unknown, so check it before dividing by it.
  return count > 0 ? static_cast<unsigned>(count) : 0;
}

}  // namespace os::linux_proc
