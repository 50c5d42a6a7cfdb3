#pragma once
// The smart-pause tasks: the power-event loop that drains one channel of power events (the
// platform's watcher, or the panel and hotkeys), and the idle and busy watches that poll the
// platform. Each pass is one locked section whose events are broadcast at its end.

#include <asio/awaitable.hpp>
#include <chrono>
#include <memory>

#include "engine/platform.h"
#include "engine/session/session.h"
#include "engine/session/sync/async_queue.h"

namespace session {

inline constexpr std::chrono::seconds kIdleWatchPeriod(5);
inline constexpr std::chrono::seconds kBusyWatchPeriod(1);

// The events one power event causes.
std::vector<Event> handle_power_event(SessionState& state, PowerEvent event);

// Ends when the channel is closed and drained.
asio::awaitable<void> power_event_loop(std::shared_ptr<Session> session,
                                       std::shared_ptr<AsyncQueue<PowerEvent>> events);
asio::awaitable<void> idle_watch(std::shared_ptr<Session> session, std::chrono::nanoseconds period);
asio::awaitable<void> busy_watch(std::shared_ptr<Session> session, std::chrono::nanoseconds period);

}  // namespace session
