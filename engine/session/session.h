#pragma once
// The shared session record: the one executor that owns `SessionState` (the session lock), the
// event broadcast every connection follows, the rotation watch, the platform and the clock. The
// process start builds it once; every session task holds it until the process exits.
//
//   auto reply = co_await session.state.locked([&](SessionState& s) { ... });
//   session.events.send(event);  // after the locked section

#include <asio/awaitable.hpp>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/platform.h"
#include "engine/protocol/reply.h"
#include "engine/session/process_cells.h"
#include "engine/session/session_state.h"
#include "engine/session/sync/broadcast.h"
#include "engine/session/sync/clock.h"
#include "engine/session/sync/session_executor.h"
#include "engine/session/sync/watch_cell.h"

namespace session {

// How many events the broadcast keeps for a receiver that falls behind.
inline constexpr std::size_t EVENT_CHANNEL_CAPACITY = 256;

// Passes finished by the smart tick, checks by the weather task and commands by the tray loop,
// each counted once its events are sent; the simulator waits on them.
struct TaskPasses {
  std::atomic<std::uint64_t> smart{0};
  std::atomic<std::uint64_t> weather{0};
  std::atomic<std::uint64_t> tray{0};
};

struct Session {
  // `initial.platform` becomes `platform` too. The clock drives the session's timers and ticks.
  Session(SessionState initial, std::shared_ptr<SessionClock> clock);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const std::shared_ptr<Platform> platform;
  const std::shared_ptr<SessionClock> clock;
  const store::LineSink log;  // the same sink as `SessionState::log`
  // Every event the engine announces; a send without receivers is dropped.
  Broadcast<Event> events{EVENT_CHANNEL_CAPACITY};
  // Bumped after the rotation settings change; the rotation timer waits on it.
  WatchCell<std::uint64_t> rotation_changed;
  SessionExecutor<SessionState> state;
  TaskPasses passes;
  // The panel's and the hotkeys' road in and out: the program's cells, or a test's own.
  std::shared_ptr<ProcessCells> cells = program_cells();
};

// The socket file this process bound: set once by `run`, read by `remove_owned_socket` from any
// thread.
struct BoundSocket {
  std::atomic<bool> bound{false};
  // Written before `bound`. With the change time, a new file that reuses the inode number of a
  // deleted one is told apart.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t changed_ns = 0;
};

// What the process start hands to `run` and to `stop_all_wallpapers`; it outlives the session.
struct SessionArgs {
  std::string socket_path;  // see `default_socket_path` (socket_claim.h)
  std::shared_ptr<Session> session;
  // The running watchers; storing a new one drops the one before.
  WatcherGuard power_watch;
  WatcherGuard screen_watch;
  WatcherGuard app_watch;
  WatcherGuard meeting_watch;
  BoundSocket socket_file;
};

// Runs `change(SessionState&)`, which gives the events of its change, as one locked section and
// broadcasts the events at its end, still inside it: a send never blocks, and so the events of
// two sections reach every connection in the order their changes happened.
template <class Change>
asio::awaitable<void> change_and_broadcast(Session& session, Change change) {
  co_await session.state.locked([&](SessionState& state) {
    for (auto& event : change(state)) session.events.send(std::move(event));
  });
}

// Bumps the rotation watch: every rotation timer starts its wait over and the supervisor looks at
// the engines again.
inline void notify_rotation_changed(Session& session) {
  session.rotation_changed.modify([](std::uint64_t& version) { ++version; });
}

}  // namespace session
