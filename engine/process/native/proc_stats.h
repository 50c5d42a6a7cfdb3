#pragma once
// The engine's own CPU load and memory, counting the system decoder processes attributed to it:
// those claimed while the engine started or resumed players, and those the system holds the
// engine responsible for.

#include <chrono>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "os/api/clock.h"
#include "os/api/process_table.h"

namespace proc_stats {

inline constexpr const char* kDecoderPrefix = "VTDecoderXPC";

// A copy of the decoder processes attributed to the engine.
std::vector<os::Pid> claimed_decoders();

// The running decoder processes, in the system's order.
std::vector<os::Pid> decoder_pids();
// Claims the decoders that started since `before` was taken and forgets the ended ones.
void claim_new_decoders(const std::vector<os::Pid>& before);

// Units × numerator ÷ denominator in nanoseconds; a product beyond 64 bits saturates.
std::uint64_t to_nanoseconds(std::uint64_t units, os::TimeBase base);

struct Sample {
  double cpu_pct = 0;  // 0 to 100
  double ram_mb = 0;   // MiB
};

// One consumer's sampler; not shared, its owner serialises the calls.
class Sampler {
 public:
  // None on the first call, which only primes the sampler; a sample on every later call.
  std::optional<Sample> sample();
  // The memory of the latest call, the priming one included.
  double memory_mb() const { return memory_mb_; }

 private:
  std::optional<os::Clock::time_point> previous_time_;
  std::unordered_map<os::Pid, std::uint64_t> previous_cpu_;
  double memory_mb_ = 0;
};

}  // namespace proc_stats
