#include "engine/session/rotation_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "engine/session/tests/session_fixture.h"

namespace session::test {
namespace {

class RotationTimerTest : public SessionTest {};

// The supervisor looks at the engines in a locked section and then drops the timers that ended.
// A timer that found its engine gone must count as ended from that very section on, not only once
// it has resumed: otherwise a supervisor whose look comes after the engine came back, but runs
// before the timer resumes, keeps the dead timer, and the screen never advances again.
TEST_F(RotationTimerTest, ATimerIsEndedFromTheSectionThatFoundItsEngineGone) {
  auto session = make_session();
  auto ended = std::make_shared<std::atomic<bool>>(false);
  asio::io_context io;
  start(io, rotation_timer(session, "1", ended));
  settle(io);  // the timer has asked for its look-up; screen 1 has no engine
  with_state(*session, [](SessionState&) {});  // sections run in order: the look-up is done
  // The engine comes back before the timer resumes.
  with_state(*session, [](SessionState& state) {
    state.engines.emplace("1", RotationEngine({"/m/a.mp4"}, RotationInterval::from_ms(1000)));
  });
  EXPECT_TRUE(ended->load());
  EXPECT_TRUE(finish(io));  // and the timer ends without advancing anything
  EXPECT_EQ(
      with_state(*session, [](SessionState& state) { return state.engines.at("1").position(); }),
      1u);
}

}  // namespace
}  // namespace session::test
