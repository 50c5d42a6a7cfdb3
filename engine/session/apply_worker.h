#pragma once
// Following screen changes: the apply worker waits until the screen watcher's notifications have
// been quiet for the settle delay, compares the layout with the one it saw last, and on a
// difference closes the windows of screens that left, rebuilds the rotation engines and gives
// screens that came their own item again (or the current one).

#include <asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <vector>

#include "engine/core/screens.h"
#include "engine/platform.h"
#include "engine/session/session.h"
#include "engine/session/sync/async_queue.h"

namespace session {

// One processing step against the layout seen last (which it updates): Error events of failed
// applies, the re-theme's WallpaperApplied events, then StateChanged (raw); nothing at all when
// the layout did not change. Bumps the rotation watch on a change.
std::vector<Event> process_layout_change(Session& session, SessionState& state, ScreenLayout& seen);

// Ends when the notification channel closes.
asio::awaitable<void> apply_worker(std::shared_ptr<Session> session,
                                   std::shared_ptr<AsyncQueue<ScreenSignal>> signals,
                                   std::chrono::nanoseconds settle);

}  // namespace session
