// Virtual time moves only when told, wakes sleepers in deadline order and forgets a cancelled
// sleep; the real clock sleeps on asio timers.
#include "engine/session/sync/clock.h"

#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/session/sync/notify.h"
#include "engine/session/sync/test_tasks.h"

namespace session {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using test::finish;
using test::settle;
using test::start;

// A fixed start for both clocks, so deadlines can be written as offsets from it and do not depend
// on the machine's time.
const Instant kStart{std::chrono::steady_clock::time_point(1h),
                     std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000))};

// `after` counts from `kStart`, not from the moment the task runs, so the deadline is the same
// however late the task starts.
asio::awaitable<void> sleep_then_log(SessionClock& clock, std::chrono::seconds after,
                                     std::string name, std::vector<std::string>& log) {
  co_await clock.sleep_until(kStart.steady + after);
  log.push_back(name);
}

TEST(VirtualClock, TimeMovesOnlyByAdvance) {
  VirtualClock clock(kStart);
  EXPECT_EQ(clock.now().steady, kStart.steady);
  clock.advance(90s);
  EXPECT_EQ(clock.now().steady, kStart.steady + 90s);
  EXPECT_EQ(clock.now().wall, kStart.wall + 90s);
  // A refused step must leave the time untouched, which the next line checks: still 90 s after the
  // start.
  EXPECT_THROW(clock.advance(-1s), std::invalid_argument);
  EXPECT_EQ(clock.now().steady, kStart.steady + 90s);
}

TEST(VirtualClock, AdvanceWakesDueSleepersInDeadlineOrder) {
  asio::io_context io;
  VirtualClock clock(kStart);
  std::vector<std::string> log;
  // Started out of deadline order on purpose, with two sleepers due at 1 s, so the log can match
  // only if wake-ups go by deadline and then by the order of starting.
  start(io, sleep_then_log(clock, 3s, "3s", log));
  start(io, sleep_then_log(clock, 1s, "1s first", log));
  start(io, sleep_then_log(clock, 2s, "2s", log));
  start(io, sleep_then_log(clock, 1s, "1s second", log));
  start(io, sleep_then_log(clock, 0s, "now", log));  // already due: no wait
  settle(io);
  EXPECT_EQ(log, (std::vector<std::string>{"now"}));
  // One millisecond short of the earliest pending deadline, so the log still holds just "now".
  clock.advance(999ms);
  settle(io);
  EXPECT_EQ(log.size(), 1u);
  // 999 ms + 1001 ms = 2 s: this single step passes the 1 s deadlines and lands on the 2 s one,
  // which counts as reached. The 3 s sleeper stays parked.
  clock.advance(1001ms);  // exactly the 2 s deadline
  settle(io);
  EXPECT_EQ(log, (std::vector<std::string>{"now", "1s first", "1s second", "2s"}));
  clock.advance(1h);
  EXPECT_TRUE(finish(io));
  EXPECT_EQ(log.back(), "3s");
}

// The sleep that loses the race leaves the timetable: a later advance must not touch it.
TEST(VirtualClock, ACancelledSleepIsForgotten) {
  asio::io_context io;
  VirtualClock clock(kStart);
  Notify wake;
  std::size_t winner = 9;
  start(io, [](SessionClock& clock, Notify& wake, std::size_t& winner) -> asio::awaitable<void> {
    winner = (co_await (clock.sleep_until(kStart.steady + 5s) || wake.wait())).index();
  }(clock, wake, winner));
  // Parks both branches first, so the sleep is really in the timetable when the notify makes it
  // lose.
  settle(io);
  wake.notify_one();
  EXPECT_TRUE(finish(io));
  EXPECT_EQ(winner, 1u);
  // Passes the loser's 5 s deadline. The timetable holds plain pointers to wait queues, so an
  // entry left behind would be followed here, after its task has ended.
  clock.advance(10s);
  settle(io);
}

TEST(RealClock, SleepsUntilTheDeadlineAndCanBeCancelled) {
  asio::io_context io;
  RealClock clock;
  Notify wake;
  const Instant before = clock.now();
  std::vector<std::size_t> winners;
  start(io,
        [](SessionClock& clock, Notify& wake,
           std::vector<std::size_t>& winners) -> asio::awaitable<void> {
          const auto now = clock.now().steady;
          // The deadline is already past and no permit is kept, so the sleep must win with index
          // 0.
          winners.push_back((co_await (clock.sleep_until(now - 1s) || wake.wait())).index());
          wake.notify_one();  // kept for the next race, which the far deadline must lose
          // An hour is far beyond the 30 s that `finish` allows, so a timer that the cancellation
          // failed to stop would make `finish` return false.
          winners.push_back((co_await (clock.sleep_until(now + 1h) || wake.wait())).index());
        }(clock, wake, winners));
  EXPECT_TRUE(finish(io));
  EXPECT_EQ(winners, (std::vector<std::size_t>{0, 1}));
  EXPECT_GE(clock.now().steady, before.steady);
}

}  // namespace
}  // namespace session
