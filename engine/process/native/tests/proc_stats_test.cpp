// Process statistics and decoder claims on the model process table and manual clock.

#include "engine/process/native/proc_stats.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <limits>

#include "os/model/world.h"

namespace {

using namespace std::chrono_literals;
using os::model::ProcessEntry;
using os::model::test_world;
using testing::ElementsAre;

os::model::SystemModel& model() { return test_world().system; }
// The sampler looks up its own process in the table, so the model entry has to sit under the real
// pid of this test.
const os::Pid self = static_cast<os::Pid>(::getpid());

// A decoder entry with no CPU time yet and a footprint of exactly 1 MB. The pid given is the
// process the system holds responsible for it.
ProcessEntry decoder(std::optional<os::Pid> responsible = std::nullopt) {
  return {"VTDecoderXPCService", 0, 1048576, responsible};
}

// The name must begin with VTDecoderXPC, and anything may follow. One letter short, a letter in
// front, or no name at all leaves the process out.
TEST(ProcStats, DecoderNamesNeedTheWholePrefix) {
  model().set_process(11, {"VTDecoderXPC", {}, {}, {}});
  model().set_process(12, {"VTDecoderXP", {}, {}, {}});
  model().set_process(13, {"xVTDecoderXPC", {}, {}, {}});
  model().set_process(14, {std::nullopt, {}, {}, {}});
  model().set_process(15, decoder());
  EXPECT_THAT(proc_stats::decoder_pids(), ElementsAre(11, 15));
}

TEST(ProcStats, ClaimsOnlyNewDecodersOnceAndForgetsEndedOnes) {
  model().set_process(20, decoder());
  // Decoders alive at this point belong to others. Process 20 is in this list and so is never
  // claimed.
  const auto before = proc_stats::decoder_pids();
  model().set_process(21, decoder());
  proc_stats::claim_new_decoders(before);
  model().set_process(22, decoder());
  // With the same list, 21 counts as new a second time but must not be entered twice.
  proc_stats::claim_new_decoders(before);
  EXPECT_THAT(proc_stats::claimed_decoders(), ElementsAre(21, 22));
  model().remove_process(21);
  // Everything alive is in the list, so nothing new is claimed. The call matters because it also
  // forgets 21, which has ended.
  proc_stats::claim_new_decoders(proc_stats::decoder_pids());
  EXPECT_THAT(proc_stats::claimed_decoders(), ElementsAre(22));
}

TEST(ProcStats, SamplerCountsTheEngineAndItsDecoders) {
  model().set_cpu_count(8);
  // With a ratio of one to one the CPU times below are plain nanoseconds.
  model().set_time_base({1, 1});
  model().set_process(self, {"kestarad", 0, 2 * 1048576, {}});
  model().set_process(30, decoder(self));  // attributed by the system
  model().set_process(31, decoder(999));   // someone else's
  proc_stats::Sampler sampler;
  EXPECT_EQ(sampler.sample(), std::nullopt);
  // 2 MB for the engine and 1 MB for decoder 30. Decoder 31 belongs to process 999 and is left
  // out.
  EXPECT_EQ(sampler.memory_mb(), 3.0);
  // Two CPUs fully busy for one second of eight: 25 %.
  test_world().clock.advance(1s);
  // 1.5 s here and 0.5 s in decoder 30 make the two seconds. The 8 s of decoder 31 would push the
  // result to the cap if they were counted.
  model().set_process(self, {"kestarad", 1'500'000'000, 2 * 1048576, {}});
  model().set_process(30, {"VTDecoderXPCService", 500'000'000, 1048576, self});
  model().set_process(31, {"VTDecoderXPCService", 8'000'000'000, 1048576, 999});
  auto sample = sampler.sample();
  ASSERT_TRUE(sample);
  EXPECT_EQ(sample->cpu_pct, 25.0);
  EXPECT_EQ(sample->ram_mb, 3.0);
  // The same clock reading: 0.
  model().set_process(self, {"kestarad", 9'000'000'000, 0, {}});
  // No time has passed, so there is nothing to divide by, and the load is given as 0. The memory
  // is still read afresh: 0 MB plus 1 MB.
  sample = sampler.sample();
  ASSERT_TRUE(sample);
  EXPECT_EQ(sample->cpu_pct, 0.0);
  EXPECT_EQ(sample->ram_mb, 1.0);
  // CPU time going backwards counts as none; the load is capped at 100.
  test_world().clock.advance(1s);
  model().set_process(self, {"kestarad", 0, 0, {}});
  // Almost 900 s of CPU time within one second on eight CPUs is far above the cap.
  model().set_process(30, {"VTDecoderXPCService", 900'000'000'000, 0, self});
  sample = sampler.sample();
  ASSERT_TRUE(sample);
  EXPECT_EQ(sample->cpu_pct, 100.0);
}

TEST(ProcStats, CpuCountOfZeroCountsAsOne) {
  model().set_cpu_count(0);
  model().set_process(self, {"kestarad", 0, 0, {}});
  proc_stats::Sampler sampler;
  EXPECT_EQ(sampler.sample(), std::nullopt);
  test_world().clock.advance(1s);
  // 0.25 s of CPU time in one second on a single CPU gives 25 %. A count of 0 used as it is would
  // mean a division by zero.
  model().set_process(self, {"kestarad", 250'000'000, 0, {}});
  EXPECT_EQ(sampler.sample()->cpu_pct, 25.0);
}

TEST(ProcStats, TimeBaseConversionSaturates) {
  const auto max = std::numeric_limits<std::uint64_t>::max();
  // 100 * 125 / 3 is 4166.67 and is cut, not rounded.
  EXPECT_EQ(proc_stats::to_nanoseconds(100, {125, 3}), 4166u);
  // The largest value is odd, so half of it doubled gives one less and still fits. One more, on
  // the next line, would overflow and gives the maximum instead.
  EXPECT_EQ(proc_stats::to_nanoseconds(max / 2, {2, 1}), max - 1);
  EXPECT_EQ(proc_stats::to_nanoseconds(max / 2 + 1, {2, 1}), max);
  EXPECT_EQ(proc_stats::to_nanoseconds(max, {1'000'000'000, 100}), max);
  // A denominator of 0 must not be divided by; the ticks come back unchanged.
  EXPECT_EQ(proc_stats::to_nanoseconds(7, {1, 0}), 7u);
}

}  // namespace
