// The frontmost-app watcher on the model workspace; one process per test (one ctest entry each).

#include "engine/process/native/app_watcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/process/native/testing/collector.h"
#include "engine/process/native/testing/pump_main.h"
#include "os/model/world.h"

void install_test_backend() { os::model::test_world(); }

namespace {

using os::model::test_world;
using testing::ElementsAre;
using testing_support::Collector;

os::model::SystemModel& model() { return test_world().system; }

void activate(std::optional<std::string> app) {
  model().set_frontmost_app(std::move(app));
  model().post(os::WorkspaceSignal::AppActivated);
}

TEST(AppWatcher, ReportsAtStartAndOnEveryActivation) {
  model().set_frontmost_app("com.example.Editor");
  Collector<std::string> apps;
  auto watcher =
      app_watcher::spawn_app_watcher({"com.example.Editor", "KestaraProbe"}, apps.sender());
  ASSERT_TRUE(watcher) << watcher.error();
  EXPECT_THAT(apps.received(), ElementsAre("com.example.Editor"));
  // Each activation is read on the main thread: the next one waits for its message.
  const std::pair<std::optional<std::string>, std::string> steps[] = {
      {"Other", ""},
      {"Another", ""},       // two unwatched apps: "" twice
      {"kestaraprobe", ""},  // letter case counts
      {std::nullopt, ""},    // no frontmost app
      {"KestaraProbe", "KestaraProbe"},
      {"KestaraProbe", "KestaraProbe"},  // a repeat is sent
  };
  std::size_t count = 1;
  for (const auto& [app, message] : steps) {
    activate(app);
    const auto got = apps.wait_for(++count);
    ASSERT_EQ(got.size(), count);
    EXPECT_EQ(got.back(), message) << app.value_or("<none>");
  }
  model().post(os::WorkspaceSignal::SpaceChanged);  // not an activation
  watcher->reset();
  activate("KestaraProbe");
  EXPECT_EQ(apps.wait_for(count + 1, std::chrono::milliseconds(200)).size(), count);
}

TEST(AppWatcher, EmptyListFailsFirstAndSetsNothing) {
  Collector<std::string> first, second;
  auto empty = app_watcher::spawn_app_watcher({}, first.sender());
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "no watched bundle ids");
  EXPECT_TRUE(first.closed());
  EXPECT_EQ(model().subscribers(), 0u);
  // Nothing was set: a real start still works.
  auto watcher = app_watcher::spawn_app_watcher({"A"}, second.sender());
  ASSERT_TRUE(watcher);
  EXPECT_THAT(second.received(), ElementsAre(""));
}

TEST(AppWatcher, SecondStartFails) {
  Collector<std::string> first, second;
  auto watcher = app_watcher::spawn_app_watcher({"A"}, first.sender());
  ASSERT_TRUE(watcher);
  auto again = app_watcher::spawn_app_watcher({"B"}, second.sender());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "app watcher already spawned in this process");
  EXPECT_TRUE(second.closed());
}

}  // namespace
