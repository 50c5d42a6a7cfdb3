// The once-only libmpv check and its notice.
#include "engine/video/libmpv_check.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// A returned string is the probe's reason for failure. The fifth call, made after the joins, shows
// that the answer is kept and not only shared between racing threads.
TEST(LibmpvCheck, AnUnusableLibraryIsNoticedOnceAndTheAnswerKept) {
  int probes = 0;
  video_renderer::LibmpvCheck check([&]() -> std::optional<std::string> {
    ++probes;
    // The byte FF cannot occur in UTF-8, so the notice has to carry the replacement character, EF
    // BF BD, in its place.
    return std::string("no lib \xff here");
  });
  testing::internal::CaptureStderr();
  std::vector<std::thread> callers;
  // `probes` is a plain int: the expected count of 1 also means that no two of these threads run
  // the probe.
  for (int i = 0; i < 4; ++i) callers.emplace_back([&] { EXPECT_FALSE(check.usable()); });
  for (auto& caller : callers) caller.join();
  EXPECT_FALSE(check.usable());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "kestarad: libmpv is not available (no lib \xef\xbf\xbd here); fallback engine (WebM, "
            "MKV…) is off, AVPlayer still plays MP4/MOV\n");
  EXPECT_EQ(probes, 1);
}

TEST(LibmpvCheck, AUsableLibraryPrintsNothing) {
  video_renderer::LibmpvCheck check([] { return std::optional<std::string>(); });
  testing::internal::CaptureStderr();
  EXPECT_TRUE(check.usable());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
