#pragma once
// Whether a screen capture is a share: from the capture indicator, the share-border overlays and
// the capture tools seen in each poll cycle, and from the CPU time of the system's capture daemon
// "replayd" measured against its own quiet floor. Plain logic over observations, process CPU
// times and a monotonic clock; it runs on the meeting watcher's thread and holds no lock.

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "os/api/clock.h"
#include "os/api/process_table.h"

namespace meeting_watcher {

// The pid of the first running process, in the table's order, whose name equals one of `names`.
std::optional<os::Pid> find_process(os::ProcessTable& table, const std::vector<std::string>& names);

using Instant = os::Clock::time_point;

// One process's CPU time by name; the table is scanned at most once per lookup interval. Without
// a name it never samples.
class ProcessCpuSampler {
 public:
  ProcessCpuSampler(std::optional<std::string> name, std::chrono::nanoseconds lookup_interval)
      : name_(std::move(name)), interval_(lookup_interval) {}
  std::optional<std::uint64_t> sample(os::ProcessTable& table, Instant now);

 private:
  std::optional<std::string> name_;
  std::chrono::nanoseconds interval_;
  std::optional<os::Pid> pid_;
  std::optional<Instant> last_lookup_;
};

enum class SharePath { ShareOverlay, Consecutive, DutyCycle, Sparse };

struct Observation {
  bool indicator = false, overlay = false, suppressor = false;
};

class CaptureShareDetector {
 public:
  // `capture_daemon` names the process the CPU rules follow ("replayd"); without one, and then
  // without the window switcher's bursts, those rules stay off and the windows alone decide.
  CaptureShareDetector(os::ProcessTable& table, const os::Clock& clock, bool display_link,
                       bool trace, std::optional<std::string> capture_daemon);
  // Whether a share is confirmed after this cycle; writes the trace and change lines to stderr.
  bool update(const Observation& seen);

  bool confirmed() const { return confirmed_; }
  std::optional<SharePath> path() const { return path_; }

 private:
  struct Sample {
    Instant at;
    std::uint64_t cpu;
  };
  template <class T>
  struct Window {
    std::size_t capacity;
    std::deque<T> items;
    void push(T v) {
      if (items.size() == capacity) items.pop_front();
      items.push_back(v);
    }
    bool full() const { return items.size() == capacity; }
  };

  std::uint64_t floor() const;
  bool due(Instant now) const;
  void sample_if_due(Instant now);
  void alt_tab(Instant now);
  void decay();
  void reset();
  void end_share();
  void confirm(SharePath path);
  void detection(Instant now);
  void keep_alive(Instant now);
  std::uint64_t keep_alive_level() const;

  os::ProcessTable& table_;
  const os::Clock& clock_;
  bool trace_;
  ProcessCpuSampler replayd_, alttab_;

  std::optional<std::uint64_t> share_level_;
  std::optional<std::uint64_t> last_rate_;
  Window<std::uint64_t> recent_{20, {}};
  Window<std::uint64_t> floor_window_{40, {}};
  Window<bool> sparse_{40, {}};
  std::optional<Sample> last_replayd_;
  std::uint64_t floor_at_confirmation_ = 0;
  std::uint32_t active_streak_ = 0;
  std::uint32_t overlay_streak_ = 0;
  std::uint32_t misses_ = 0;
  bool confirmed_ = false;
  bool display_link_;
  std::optional<SharePath> path_;
  std::optional<Sample> last_alttab_;
  bool burst_ = false;
  std::uint32_t hold_ = 0;
};

// A rate normalised to a 280 ms window: delta × 280,000,000 / elapsed (at least 1 ns), the delta
// saturating at 0.
std::uint64_t normalised_rate(std::uint64_t cpu_before, std::uint64_t cpu_after,
                              std::chrono::nanoseconds elapsed);

}  // namespace meeting_watcher
