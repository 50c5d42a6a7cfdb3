#pragma once
// Taking the engine's wallpapers off the screens on the way out, and giving back what it
// borrowed from the system (the display-awake assertion, the lock-screen settings). Nothing is
// saved, so the next start shows the same wallpapers again.

#include <asio/awaitable.hpp>
#include <functional>
#include <string_view>

#include "engine/session/session.h"

namespace session {

// The steps of the stop, in their order; each may wait on main-thread jobs or on the lock screen.
enum class StopStep { VideoWindows, StillWindows, OverlayWindows, DisplayAwake, LockScreen };

// "closing the video windows", ...: what the stop is doing, for a line that says it took too long.
std::string_view step_name(StopStep step);

// Told on the session thread as each step starts.
using StopStepStarted = std::function<void(StopStep)>;

// One locked section; safe to call twice (the second finds nothing to close).
asio::awaitable<void> stop_all_wallpapers(SessionArgs& args, StopStepStarted started = {});

}  // namespace session
