/*
 * Runs stop_all_wallpapers over the recording fakes and compares two traces of it: the calls that
 * reached the fake system, and the steps told through the callback. The stop runs twice on one
 * session, so the second run shows which steps depend on state still being held. The tests touch
 * that state only through with_state, inside the session's locked section.
 */
#include "engine/session/shutdown.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/session/tests/session_fixture.h"

namespace session::test {
namespace {

class ShutdownTest : public SessionTest {
 protected:
  ShutdownTest() { args.session = make_session(); }

  std::vector<std::string> stop() {
    // Both records are emptied first, so what is returned and what stays in `started` belong to
    // one stop only.
    system.log->clear();
    started.clear();
    run_task(stop_all_wallpapers(args, [this](StopStep step) { started.push_back(step); }));
    return system.log->calls();
  }

  SessionArgs args;
  std::vector<StopStep> started;  // as the stop told them
};

TEST_F(ShutdownTest, StopsWhatShowsAndGivesBackWhatWasBorrowed) {
  with_state(*args.session, [](SessionState& s) { s.display_awake = true; });
  EXPECT_EQ(stop(),
            (std::vector<std::string>{"still_windows.stop_all", "overlay_pool.sync",
                                      "set_display_awake", "restore_lock_screen_originals"}));
  // Entry 2 is the third call listed above, set_display_awake; its argument false lets go of the
  // hold.
  EXPECT_EQ(system.log->entries()[2]["args"], json::Ordered::array({false}));
  EXPECT_FALSE(with_state(*args.session, [](SessionState& s) { return s.display_awake; }));
  EXPECT_EQ(started, (std::vector<StopStep>{StopStep::VideoWindows, StopStep::StillWindows,
                                            StopStep::OverlayWindows, StopStep::DisplayAwake,
                                            StopStep::LockScreen}));

  // A second call finds nothing held; the lock-screen settings are put back again.
  EXPECT_EQ(stop(), (std::vector<std::string>{"still_windows.stop_all", "overlay_pool.sync",
                                              "restore_lock_screen_originals"}));
  // DisplayAwake is missing now because the first stop left display_awake false.
  EXPECT_EQ(started, (std::vector<StopStep>{StopStep::VideoWindows, StopStep::StillWindows,
                                            StopStep::OverlayWindows, StopStep::LockScreen}));
}

}  // namespace
}  // namespace session::test
