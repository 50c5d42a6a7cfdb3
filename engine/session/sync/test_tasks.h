#pragma once
// For tests that drive tasks by hand on an io_context: start them so that a failure surfaces,
// let ready work run while parked tasks stay parked, and run to the end without ever hanging.

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <exception>
#include <thread>
#include <vector>

namespace session::test {

// Starts `task`; an exception escaping it is thrown out of the io_context's run.
inline void start(asio::io_context& io, asio::awaitable<void> task) {
  asio::co_spawn(io, std::move(task), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
}

// Runs every handler that is ready; parked tasks stay parked.
inline void settle(asio::io_context& io) {
  io.restart();
  io.poll();
}

// Runs until no task is left, on `threads` threads; a task that never ends is given up on after
// 30 s. True when every task ended.
inline bool finish(asio::io_context& io, int threads = 1) {
  io.restart();
  auto run = [&io] { io.run_for(std::chrono::seconds(30)); };
  std::vector<std::thread> helpers;
  for (int i = 1; i < threads; ++i) helpers.emplace_back(run);
  run();
  for (auto& helper : helpers) helper.join();
  return io.stopped();
}

}  // namespace session::test
