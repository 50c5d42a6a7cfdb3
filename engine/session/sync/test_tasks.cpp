/*
 * Small drivers around an io_context; `settle` and `finish` restart it first, because a context
 * that once ran out of work stays stopped and would run nothing.
 */
#include "engine/session/sync/test_tasks.h"

#include <asio/co_spawn.hpp>
#include <chrono>
#include <exception>
#include <thread>
#include <vector>

namespace session::test {

void start(asio::io_context& io, asio::awaitable<void> task) {
  asio::co_spawn(io, std::move(task), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
}

void settle(asio::io_context& io) {
  io.restart();
  io.poll();
}

bool finish(asio::io_context& io, int threads) {
  io.restart();
  auto run = [&io] { io.run_for(std::chrono::seconds(30)); };
  std::vector<std::thread> helpers;
  // Counts from 1 because the calling thread runs too: with `threads` = 2 there is one helper.
  for (int i = 1; i < threads; ++i) helpers.emplace_back(run);
  run();
  for (auto& helper : helpers) helper.join();
  // The context is stopped only if its work ran out; after a timeout it is not.
  return io.stopped();
}

}  // namespace session::test
