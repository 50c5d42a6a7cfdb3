/*
 * Finds decoder processes by name, keeps the list of those claimed for the engine, and turns
 * process counters into load and memory figures. A caller takes decoder_pids() before it starts a
 * player and hands that snapshot to claim_new_decoders afterwards. Sampler then adds the claimed
 * processes to the engine's own. The list is shared under one lock, while earlier counters belong
 * to each Sampler.
 */
#include "engine/process/native/proc_stats.h"

#include <unistd.h>

#include <algorithm>
#include <limits>
#include <mutex>

#include "engine/process/native/main_thread.h"
#include "os/api/backend.h"

namespace proc_stats {
namespace {

// Main-thread code (the panel) reads the list too: the lock is held only to copy or update it.
main_thread::MainReachableMutex CLAIMED_DECODERS;

// Callers hold CLAIMED_DECODERS for as long as they use the reference.
std::vector<os::Pid>& claimed() {
  static std::vector<os::Pid> list;
  return list;
}

bool contains(const std::vector<os::Pid>& pids, os::Pid pid) {
  return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

}  // namespace

std::vector<os::Pid> claimed_decoders() {
  std::lock_guard lock(CLAIMED_DECODERS);
  return claimed();
}

std::vector<os::Pid> decoder_pids() {
  auto* table = os::backend().processes;
  std::vector<os::Pid> found;
  for (const os::Pid pid : table->all_pids()) {
    if (pid <= 0) continue;
    const auto name = table->name(pid);
    if (name && name->starts_with(kDecoderPrefix)) found.push_back(pid);
  }
  return found;
}

void claim_new_decoders(const std::vector<os::Pid>& before) {
  const auto now = decoder_pids();
  std::lock_guard lock(CLAIMED_DECODERS);
  auto& list = claimed();
  // With before {10}, now {10, 12} and a list of {9}, 9 is dropped, 12 is added and 10 stays
  // unclaimed.
  std::erase_if(list, [&](os::Pid pid) { return !contains(now, pid); });
  for (const os::Pid pid : now)
    if (!contains(before, pid) && !contains(list, pid)) list.push_back(pid);
}

std::uint64_t to_nanoseconds(std::uint64_t units, os::TimeBase base) {
  std::uint64_t product = 0;
  if (__builtin_mul_overflow(units, base.numerator, &product))
    return std::numeric_limits<std::uint64_t>::max();
  // Multiplying first keeps precision: 1,000 units at 125/3 give 41,666, where dividing first
  // would give 41,625. A zero denominator counts as 1.
  return product / std::max<std::uint64_t>(base.denominator, 1);
}

std::optional<Sample> Sampler::sample() {
  auto* table = os::backend().processes;
  std::vector<os::Pid> pids{static_cast<os::Pid>(::getpid())};
  const auto decoders = decoder_pids();
  const auto claimed_now = claimed_decoders();
  for (const os::Pid pid : decoders) {
    // Either ground is enough, and a decoder that meets both is still added once.
    if (contains(claimed_now, pid) || table->responsible_pid(pid) == pids.front())
      pids.push_back(pid);
  }
  const auto now = os::backend().clock->now();
  const os::TimeBase base = table->time_base();
  std::unordered_map<os::Pid, std::uint64_t> cpu;
  std::uint64_t memory = 0;
  for (const os::Pid pid : pids) {
    if (auto units = table->cpu_time(pid)) cpu[pid] = to_nanoseconds(*units, base);
    if (auto bytes = table->footprint_bytes(pid)) memory += *bytes;
  }
  memory_mb_ = static_cast<double>(memory) / 1048576.0;

  std::optional<Sample> result;
  if (previous_time_) {
    const auto elapsed = std::max(now - *previous_time_, os::Clock::time_point::duration::zero());
    const double elapsed_ns =
        static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
    double delta = 0;
    for (const auto& [pid, ns] : cpu) {
      auto before = previous_cpu_.find(pid);
      // A process without an earlier figure adds nothing, since its lifetime total would otherwise
      // land in this interval. A lower counter, as after a reused pid, is ignored too.
      if (before != previous_cpu_.end() && ns > before->second)
        delta += static_cast<double>(ns - before->second);
    }
    const double cpus = std::max(1u, table->cpu_count());
    // Over 2 s, 4 CPUs offer 8 s of CPU time, so a delta of 1 s is 12.5.
    const double load = elapsed_ns == 0 ? 0 : std::min(100.0, delta / (elapsed_ns * cpus) * 100);
    result = Sample{load, memory_mb_};
  }
  previous_time_ = now;
  previous_cpu_ = std::move(cpu);
  return result;
}

}  // namespace proc_stats
