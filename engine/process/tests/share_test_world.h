#pragma once
// A process table whose CPU times the test sets, for the share detector and the meeting watcher.

#include <map>
#include <mutex>
#include <string>

#include "engine/process/share_detector.h"

class FakeProcesses final : public meeting_watcher::ProcessTable {
 public:
  // Adds or replaces a process; its CPU time starts at 0.
  void run(const std::string& name, pid_t pid) {
    std::lock_guard lock(mutex_);
    names_[name] = pid;
    cpu_[pid] = 0;
  }
  void end(const std::string& name) {
    std::lock_guard lock(mutex_);
    cpu_.erase(names_[name]);
    names_.erase(name);
  }
  // Adds `ns` of CPU time to the process.
  void burn(const std::string& name, std::uint64_t ns) {
    std::lock_guard lock(mutex_);
    if (auto found = names_.find(name); found != names_.end()) cpu_[found->second] += ns;
  }
  int lookups() const {
    std::lock_guard lock(mutex_);
    return lookups_;
  }

  std::optional<pid_t> find_process(const std::vector<std::string>& wanted) override {
    std::lock_guard lock(mutex_);
    ++lookups_;
    for (const auto& w : wanted)
      if (auto found = names_.find(w); found != names_.end()) return found->second;
    return std::nullopt;
  }
  std::optional<std::uint64_t> cpu_time_ns(pid_t pid) override {
    std::lock_guard lock(mutex_);
    auto found = cpu_.find(pid);
    if (found == cpu_.end()) return std::nullopt;
    return found->second;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, pid_t> names_;
  std::map<pid_t, std::uint64_t> cpu_;
  int lookups_ = 0;
};
