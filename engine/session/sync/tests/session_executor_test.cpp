// The session lock: sections run one at a time on the session's own thread, hand back their
// result or exception, and never hold up the I/O threads.
#include "engine/session/sync/session_executor.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <future>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/session/sync/test_tasks.h"

namespace session {
namespace {

using test::finish;
using test::start;

struct State {
  int counter = 0;
  bool inside = false;  // a section is running
  bool overlapped = false;
  std::vector<std::string> log;
  std::set<std::thread::id> threads;  // where sections ran
};

TEST(SessionExecutor, SectionsRunOneAtATimeOnTheSessionThread) {
  constexpr int kTasks = 40, kEach = 250;
  asio::io_context io;
  SessionExecutor<State> session;
  std::vector<std::set<std::thread::id>> task_threads(kTasks);  // where each task ran
  for (auto& threads : task_threads) {
    start(io,
          [](SessionExecutor<State>& session,
             std::set<std::thread::id>& threads) -> asio::awaitable<void> {
            for (int n = 0; n < kEach; ++n) {
              // A plain read-modify-write: only a real lock keeps every increment.
              co_await session.locked([](State& s) {
                if (s.inside) s.overlapped = true;
                s.inside = true;
                const int seen = s.counter;
                std::this_thread::yield();
                s.counter = seen + 1;
                s.threads.insert(std::this_thread::get_id());
                s.inside = false;
              });
              threads.insert(std::this_thread::get_id());
            }
          }(session, threads));
  }
  EXPECT_TRUE(finish(io, 2));

  State seen;
  start(io, [](SessionExecutor<State>& session, State& seen) -> asio::awaitable<void> {
    seen = co_await session.locked([](State& s) { return s; });
  }(session, seen));
  EXPECT_TRUE(finish(io));
  EXPECT_EQ(seen.counter, kTasks * kEach);
  EXPECT_FALSE(seen.overlapped);
  ASSERT_EQ(seen.threads.size(), 1u);
  for (const auto& threads : task_threads) EXPECT_FALSE(threads.contains(*seen.threads.begin()));
}

TEST(SessionExecutor, AThrowingSectionLeavesTheStateInUseAsItLeftIt) {
  asio::io_context io;
  SessionExecutor<State> session;
  std::string caught;
  std::vector<std::string> log_after;
  start(io,
        [](SessionExecutor<State>& session, std::string& caught,
           std::vector<std::string>& log_after) -> asio::awaitable<void> {
          try {
            co_await session.locked([](State& s) {
              s.log.push_back("half done");
              throw std::runtime_error("section failed");
            });
          } catch (const std::runtime_error& e) {
            caught = e.what();
          }
          log_after = co_await session.locked([](State& s) {
            s.log.push_back("next");
            return s.log;
          });
        }(session, caught, log_after));
  EXPECT_TRUE(finish(io));
  EXPECT_EQ(caught, "section failed");
  EXPECT_EQ(log_after, (std::vector<std::string>{"half done", "next"}));
}

// A section that blocks (as on a main-thread job) must leave the one I/O thread free: the job
// here is completed by another task on that thread.
TEST(SessionExecutor, ABlockedSectionDoesNotHoldUpIo) {
  asio::io_context io;
  SessionExecutor<State> session;
  std::promise<int> job;
  int answer = 0;
  start(io,
        [](SessionExecutor<State>& session, std::future<int> job,
           int& answer) -> asio::awaitable<void> {
          answer = co_await session.locked([&](State&) { return job.get(); });
        }(session, job.get_future(), answer));
  start(io, [](std::promise<int>& job) -> asio::awaitable<void> {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    job.set_value(42);
  }(job));
  EXPECT_TRUE(finish(io));
  EXPECT_EQ(answer, 42);
}

#ifndef NDEBUG
// A thread the process forbids (the real engine's main thread, which pumps the jobs a section may
// wait for) that asks for a section stops a debug build at once instead of hanging it.
TEST(SessionExecutorDeathTest, AForbiddenThreadAskingForASectionStopsADebugBuild) {
  EXPECT_DEATH(
      {
        forbid_locked_sections([] { return true; });
        asio::io_context io;
        SessionExecutor<State> session;
        start(io, session.locked([](State&) {}));
        finish(io);
      },
      "the main thread never runs a locked section");
}
#endif

}  // namespace
}  // namespace session
