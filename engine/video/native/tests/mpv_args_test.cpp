/*
 * Pins down the list of libmpv options that MpvArgsBuilder makes for a frame cap. The whole list
 * is compared in order for one cap, then lists for other caps are compared with it to show that
 * only the final `vf` pair follows the cap. The last test alters a returned list and asks the same
 * object again.
 */
#include "engine/video/native/mpv_args.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using Pairs = std::vector<MpvArgs::Pair>;

TEST(MpvArgs, TwelvePairsInOrderWithTheCapLast) {
  EXPECT_EQ(MpvArgsBuilder::build(30).pairs(), (Pairs{
                                                   {"profile", "fast"},
                                                   {"fbo-format", "rgba8"},
                                                   {"vo", "libmpv"},
                                                   {"loop-file", "inf"},
                                                   {"hwdec", "auto"},
                                                   {"really-quiet", "yes"},
                                                   {"ao", "null"},
                                                   {"aid", "no"},
                                                   {"demuxer-max-bytes", "33554432"},
                                                   {"demuxer-max-back-bytes", "16777216"},
                                                   {"panscan", "1.0"},
                                                   {"vf", "fps=30"},
                                               }));
}

TEST(MpvArgs, OnlyTheFilterDependsOnTheCap) {
  Pairs thirty = MpvArgsBuilder::build(30).pairs();
  // Zero and the largest 32-bit value go through as they are: the builder neither clamps nor
  // refuses a cap.
  for (std::uint32_t cap : {0u, 7u, 60u, std::numeric_limits<std::uint32_t>::max()}) {
    Pairs other = MpvArgsBuilder::build(cap).pairs();
    ASSERT_EQ(other.size(), 12u);
    // Leaves out the last pair on both sides, since that is the one allowed to differ.
    EXPECT_EQ(Pairs(other.begin(), other.end() - 1), Pairs(thirty.begin(), thirty.end() - 1));
    EXPECT_EQ(other.back(), (MpvArgs::Pair{"vf", "fps=" + std::to_string(cap)}));
  }
  EXPECT_EQ(mpv_fps_filter(4294967295u), "fps=4294967295");
}

TEST(MpvArgs, PairsAreIndependentCopies) {
  MpvArgs args = MpvArgsBuilder::build(24);
  Pairs first = args.pairs();
  first[0].second = "changed";
  first.pop_back();
  Pairs second = args.pairs();
  EXPECT_EQ(second.size(), 12u);
  EXPECT_EQ(second[0].second, "fast");
}

}  // namespace
