// The screen watcher on the model workspace; one process per test (one ctest entry each).

#include "engine/process/screen_watcher.h"

#include <gtest/gtest.h>

#include "engine/process/native/testing/collector.h"
#include "os/model/world.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Collector;

os::model::SystemModel& model() { return os::model::test_world().system; }

TEST(ScreenWatcher, OneSignalPerNotificationNoneAtStartNoneAfterTheDrop) {
  Collector<ScreenSignal> signals;
  auto watcher = screen_watcher::spawn_watcher(signals.sender());
  ASSERT_TRUE(watcher) << watcher.error();
  // Nothing has been posted yet, so a signal here would mean the watcher reports at its start.
  EXPECT_TRUE(signals.wait_for(1, 100ms).empty());
  for (int i = 0; i < 3; ++i) model().post(os::WorkspaceSignal::ScreenParameters);
  model().post(os::WorkspaceSignal::AppActivated);
  // Three notifications must give three signals, not one merged signal; the app activation has to
  // add none.
  EXPECT_EQ(signals.wait_for(3).size(), 3u);
  watcher->reset();
  model().post(os::WorkspaceSignal::ScreenParameters);
  // Asks for a fourth signal so that the whole 200 ms pass before the count is taken as final.
  EXPECT_EQ(signals.wait_for(4, 200ms).size(), 3u);
}

TEST(ScreenWatcher, SecondStartFailsAndDropsItsSender) {
  Collector<ScreenSignal> first, second;
  auto watcher = screen_watcher::spawn_watcher(first.sender());
  ASSERT_TRUE(watcher);
  auto again = screen_watcher::spawn_watcher(second.sender());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "screen watcher already spawned in this process");
  // The refused start must destroy the sender it was given, so the receiving side learns that no
  // signal will come.
  EXPECT_TRUE(second.closed());
}

}  // namespace
