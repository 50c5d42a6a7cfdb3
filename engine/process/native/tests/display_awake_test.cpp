// The display-awake assertion's state machine on the model system.

#include "engine/process/native/display_awake.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "os/model/world.h"

namespace {

using testing::ElementsAre;

// Repeated requests show by their absence: ten calls to set leave six entries in the model's log,
// which the last check compares in order.
TEST(DisplayAwake, HoldsOnceReleasesOnceAndNeverRetriesARelease) {
  auto& model = os::model::test_world().system;
  display_awake::DisplayAwake awake;
  EXPECT_TRUE(awake.set(false));  // nothing held: no system call
  EXPECT_TRUE(awake.set(true));
  EXPECT_TRUE(awake.set(true));
  EXPECT_TRUE(awake.set(false));
  EXPECT_TRUE(awake.set(false));

  // The first number is the result of creating an assertion, the second that of releasing one.
  model.set_assertion_results(-536870199, 0);
  auto refused = awake.set(true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "XScreenSaverSuspend failed: -536870199");
  model.set_assertion_results(0, -1);
  EXPECT_TRUE(awake.set(true));  // nothing was held: tried again
  auto failed = awake.set(false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "XScreenSaverSuspend release failed: -1");
  EXPECT_TRUE(awake.set(false));  // counted as released
  model.set_assertion_results(0, 0);
  EXPECT_TRUE(awake.set(true));

  const std::string create = "create_assertion Kestara pomodoro \u2014 study mode";
  // The refused creation is logged but takes no number, so the next one that succeeds is released
  // as 2. The failed release appears once, which shows that it was not repeated.
  EXPECT_THAT(model.calls(), ElementsAre(create, "release_assertion 1", create, create,
                                         "release_assertion 2", create));
}

}  // namespace
