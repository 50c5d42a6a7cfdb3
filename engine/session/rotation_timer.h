#pragma once
// Rotations advance by themselves: one timer task per screen with a rotation engine advances that
// screen once per interval, and a supervisor keeps exactly one timer per screen of `engines`. A
// bump of the rotation watch makes every timer start its wait over and the supervisor look again.

#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "engine/core/rotation_engine.h"
#include "engine/session/session.h"

namespace session {

// At least one second, at most 946,080,000 seconds.
std::chrono::nanoseconds timer_interval(RotationInterval interval);

// One automatic advance of `screen`, unless a pause reason, screen-share mode or a missing engine
// skips it: WallpaperApplied or Error, or nothing.
std::vector<Event> rotation_step(SessionState& state, const ScreenId& screen);

asio::awaitable<void> rotation_supervisor(std::shared_ptr<Session> session);

// Ends when it finds its screen without an engine, and sets `ended` inside the locked section
// that found it so: a supervisor whose look at the engines comes later sees the timer gone even
// if the timer has not resumed yet, and so never keeps a dead timer for a screen whose engine
// came back in between.
asio::awaitable<void> rotation_timer(std::shared_ptr<Session> session, ScreenId screen,
                                     std::shared_ptr<std::atomic<bool>> ended);

}  // namespace session
