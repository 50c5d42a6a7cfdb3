#pragma once
// For tests that drive tasks by hand on an io_context: start them so that a failure surfaces,
// let ready work run while parked tasks stay parked, and run to the end without ever hanging.
// Compiled once (kestara_sync_testing): spawning a task is heavy to instantiate in every test file.

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>

namespace session::test {

// Starts `task`; an exception escaping it is thrown out of the io_context's run.
void start(asio::io_context& io, asio::awaitable<void> task);

// Runs every handler that is ready; parked tasks stay parked.
void settle(asio::io_context& io);

// Runs until no task is left, on `threads` threads; a task that never ends is given up on after
// 30 s. True when every task ended.
bool finish(asio::io_context& io, int threads = 1);

}  // namespace session::test
