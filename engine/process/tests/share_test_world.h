#pragma once
// A process table whose CPU times the test sets, for the share detector and the meeting watcher.

#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/process/share_detector.h"

class FakeProcesses final : public os::ProcessTable {
 public:
  // Adds or replaces a process; its CPU time starts at 0.
  void run(const std::string& name, os::Pid pid) {
    std::lock_guard lock(mutex_);
    drop(name);
    names_[pid] = name;
    cpu_[pid] = 0;
  }
  void end(const std::string& name) {
    std::lock_guard lock(mutex_);
    drop(name);
  }
  // Adds `ns` of CPU time to the process.
  void burn(const std::string& name, std::uint64_t ns) {
    std::lock_guard lock(mutex_);
    for (const auto& [pid, named] : names_)
      if (named == name) cpu_[pid] += ns;
  }
  // How often the table was listed.
  int lookups() const {
    std::lock_guard lock(mutex_);
    return lookups_;
  }

  std::vector<os::Pid> all_pids() override {
    std::lock_guard lock(mutex_);
    ++lookups_;
    std::vector<os::Pid> pids;
    for (const auto& entry : names_) pids.push_back(entry.first);
    return pids;
  }
  std::optional<std::string> name(os::Pid pid) override {
    std::lock_guard lock(mutex_);
    auto found = names_.find(pid);
    if (found == names_.end()) return std::nullopt;
    return found->second;
  }
  // In nanoseconds: the time base is 1/1.
  std::optional<std::uint64_t> cpu_time(os::Pid pid) override {
    std::lock_guard lock(mutex_);
    auto found = cpu_.find(pid);
    if (found == cpu_.end()) return std::nullopt;
    return found->second;
  }
  os::TimeBase time_base() override { return {}; }
  std::optional<std::uint64_t> footprint_bytes(os::Pid) override { return std::nullopt; }
  std::optional<os::Pid> responsible_pid(os::Pid) override { return std::nullopt; }
  unsigned cpu_count() override { return 1; }

 private:
  void drop(const std::string& name) {
    for (auto it = names_.begin(); it != names_.end();)
      it = it->second == name ? (cpu_.erase(it->first), names_.erase(it)) : std::next(it);
  }

  mutable std::mutex mutex_;
  std::map<os::Pid, std::string> names_;
  std::map<os::Pid, std::uint64_t> cpu_;
  int lookups_ = 0;
};
