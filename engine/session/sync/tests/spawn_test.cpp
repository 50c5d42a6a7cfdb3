/*
 * Runs coroutines through `spawn_logged` and checks two promises: an exception that leaves a task
 * becomes one line on stderr, and the branches of one task never overlap, even with two threads
 * running the io_context. Each test spawns its tasks first and then drives them with
 * `test::finish`; results come back through references to the test's locals, which must outlive
 * the run.
 */
#include "engine/session/sync/spawn.h"

#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "engine/session/sync/test_tasks.h"

namespace session {
namespace {

asio::awaitable<void> fails() {
  throw std::runtime_error("socket gone");
  // Never reached, but it makes this function a coroutine, so the throw happens inside the task
  // and not at the call.
  co_return;
}

asio::awaitable<void> succeeds(bool& ran) {
  ran = true;
  co_return;
}

TEST(SpawnLogged, AnEscapedExceptionIsPrintedWithTheTaskName) {
  asio::io_context io;
  bool ran = false;
  testing::internal::CaptureStderr();
  spawn_logged(io.get_executor(), fails(), "accept loop");
  spawn_logged(io.get_executor(), succeeds(ran), "quiet");
  EXPECT_TRUE(test::finish(io));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "kestarad: task accept loop failed: socket gone\n");
  EXPECT_TRUE(ran);
}

struct Overlap {
  bool inside = false;
  bool seen = false;
};

// Marks a stretch of work, yielding between stretches.
asio::awaitable<void> stretches(Overlap& overlap) {
  for (int i = 0; i < 300; ++i) {
    if (overlap.inside) overlap.seen = true;
    overlap.inside = true;
    // Holds `inside` true for a while, giving the other branch a real chance to run into it.
    for (int spin = 0; spin < 200; ++spin) std::this_thread::yield();
    overlap.inside = false;
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  }
}

asio::awaitable<void> two_branches(Overlap& overlap) {
  using namespace asio::experimental::awaitable_operators;
  co_await (stretches(overlap) && stretches(overlap));
}

TEST(SpawnLogged, BranchesOfATaskNeverRunAtOnceOnTwoThreads) {
  asio::io_context io;
  Overlap overlap;
  spawn_logged(io.get_executor(), two_branches(overlap), "branches");
  EXPECT_TRUE(test::finish(io, 2));
  EXPECT_FALSE(overlap.inside);
  EXPECT_FALSE(overlap.seen);
}

}  // namespace
}  // namespace session
