// The stop's deadline watch: only a step still running at its deadline is reported, once.

#include "engine/process/stop_steps.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

struct Overrun {
  std::string step;
  std::chrono::milliseconds deadline;
};

struct Reports {
  std::mutex mutex;
  std::vector<Overrun> seen;
  std::promise<void> first;

  process::StopSteps::Overran sink() {
    return [this](std::string_view step, std::chrono::milliseconds deadline) {
      std::lock_guard lock(mutex);
      seen.push_back({std::string(step), deadline});
      if (seen.size() == 1) first.set_value();
    };
  }
};

TEST(StopSteps, TheStepStillRunningAtItsDeadlineIsReportedOnce) {
  Reports reports;
  auto overran = reports.first.get_future();
  process::StopSteps steps(reports.sink());
  // Each of these ends long before its deadline; the last one never ends.
  steps.begin("closing the video windows", 60s);
  steps.begin("closing the still windows", 60s);
  steps.begin("restoring the lock screen", 50ms);
  ASSERT_EQ(overran.wait_for(10s), std::future_status::ready);
  std::this_thread::sleep_for(100ms);  // a second report would come now
  std::lock_guard lock(reports.mutex);
  ASSERT_EQ(reports.seen.size(), 1u);
  EXPECT_EQ(reports.seen[0].step, "restoring the lock screen");
  EXPECT_EQ(reports.seen[0].deadline, 50ms);
}

TEST(StopSteps, StepsThatEndInTimeAreNeverReported) {
  Reports reports;
  {
    process::StopSteps steps(reports.sink());
    steps.begin("stopping the video watch threads", 300ms);
    steps.begin("waiting for the session lock", 300ms);  // ends the first
    steps.finish();
    std::this_thread::sleep_for(500ms);  // past both deadlines
    steps.begin("closing the video windows", 5s);
  }  // the watch ends with the stop, the last step unreported
  std::lock_guard lock(reports.mutex);
  EXPECT_TRUE(reports.seen.empty());
}

}  // namespace
