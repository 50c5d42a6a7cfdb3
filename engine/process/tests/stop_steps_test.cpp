// The stop's watch: only a step still running at its cap or at the end of the stop's budget is
// reported, once, with the limit it overran.

#include "engine/process/stop_steps.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using process::StopSteps;

struct Reports {
  std::mutex mutex;
  std::vector<StopSteps::Overrun> seen;
  std::promise<void> first;

  StopSteps::Overran sink() {
    return [this](const StopSteps::Overrun& late) {
      std::lock_guard lock(mutex);
      seen.push_back(late);
      if (seen.size() == 1) first.set_value();
    };
  }
};

TEST(StopSteps, TheStepStillRunningAtItsLimitIsReportedOnceWithThatLimit) {
  struct Case {
    const char* what;
    std::chrono::milliseconds budget;
    std::optional<std::chrono::milliseconds> cap;
    std::chrono::milliseconds limit;
    bool budget_ran_out;
  };
  for (const Case& c : {
           Case{"its own cap, well within the budget", 60s, 50ms, 50ms, false},
           Case{"no cap: the budget", 300ms, std::nullopt, 300ms, true},
           Case{"a cap beyond what is left: the budget", 300ms, 60s, 300ms, true},
       }) {
    SCOPED_TRACE(c.what);
    Reports reports;
    auto overran = reports.first.get_future();
    StopSteps steps(StopSteps::Clock::now(), c.budget, reports.sink());
    // Each of these ends long before its limit; the last one never ends.
    steps.begin("closing the video windows", 60s);
    steps.begin("closing the still windows");
    steps.begin("restoring the lock screen", c.cap);
    ASSERT_EQ(overran.wait_for(10s), std::future_status::ready);
    std::this_thread::sleep_for(100ms);  // a second report would come now
    std::lock_guard lock(reports.mutex);
    ASSERT_EQ(reports.seen.size(), 1u);
    EXPECT_EQ(reports.seen[0].step, "restoring the lock screen");
    EXPECT_EQ(reports.seen[0].limit, c.limit);
    EXPECT_EQ(reports.seen[0].budget, c.budget_ran_out);
  }
}

TEST(StopSteps, TheBudgetCountsFromTheSignalAndStepsThatEndInTimeAreNeverReported) {
  Reports reports;
  {
    // Signalled 200 ms ago: 300 ms are left.
    StopSteps steps(StopSteps::Clock::now() - 200ms, 500ms, reports.sink());
    EXPECT_LE(steps.left(), 300ms);
    EXPECT_GT(steps.left(), 100ms);
    steps.begin("stopping the video watch threads", 200ms);
    steps.begin("waiting for the session lock");  // ends the first
    steps.finish();
    std::this_thread::sleep_for(500ms);  // past every limit
    EXPECT_EQ(steps.left(), 0ms);
  }  // the watch ends with the stop
  std::lock_guard lock(reports.mutex);
  EXPECT_TRUE(reports.seen.empty());
}

}  // namespace
