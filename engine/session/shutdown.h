#pragma once
// Taking the engine's wallpapers off the screens on the way out, and giving back what it
// borrowed from the system (the display-awake assertion, the lock-screen settings). Nothing is
// saved, so the next start shows the same wallpapers again.

#include <asio/awaitable.hpp>

#include "engine/session/session.h"

namespace session {

// One locked section; safe to call twice (the second finds nothing to close).
asio::awaitable<void> stop_all_wallpapers(SessionArgs& args);

}  // namespace session
