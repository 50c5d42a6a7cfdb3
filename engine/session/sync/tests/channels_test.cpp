// Broadcast, WatchCell, AsyncQueue and Notify: what a waiting task sees, across threads too.
#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/session/sync/async_queue.h"
#include "engine/session/sync/broadcast.h"
#include "engine/session/sync/notify.h"
#include "engine/session/sync/test_tasks.h"
#include "engine/session/sync/watch_cell.h"

namespace session {
namespace {

using namespace asio::experimental::awaitable_operators;
using R = Received<int>;
using test::finish;
using test::settle;
using test::start;

// What the receiver holds right now, up to and including the close.
std::vector<R> take_ready(BroadcastReceiver<int>& rx) {
  std::vector<R> got;
  while (auto r = rx.try_recv()) {
    got.push_back(*r);
    // A closed channel answers ChannelClosed to each further call, so without this break the loop
    // would not end.
    if (std::holds_alternative<ChannelClosed>(*r)) break;
  }
  return got;
}

// Keeps the closing ChannelClosed in `got` as well, so a test can compare the whole sequence. Both
// arguments are references and must outlive the task.
asio::awaitable<void> receive_until_closed(BroadcastReceiver<int>& rx, std::vector<R>& got) {
  do {
    got.push_back(co_await rx.recv());
  } while (!std::holds_alternative<ChannelClosed>(got.back()));
}

TEST(Broadcast, ReceiversGetWhatWasSentAfterTheySubscribed) {
  Broadcast<int> channel(8);
  channel.send(0);  // nobody subscribed yet: nobody ever sees it
  auto early = channel.subscribe();
  channel.send(1);
  auto late = channel.subscribe();
  channel.send(2);
  EXPECT_EQ(take_ready(early), (std::vector<R>{1, 2}));
  EXPECT_EQ(take_ready(late), (std::vector<R>{2}));
  // With both values taken there is nothing left to read, and an open, empty channel is not ready.
  EXPECT_FALSE(early.ready());
}

TEST(Broadcast, LaggingReceiverLearnsHowManyItMissedAndGoesOnWithTheOldestKept) {
  struct Case {
    int sent;
    std::vector<R> expected;
  };
  // With room for 4 values, sending 4 loses nothing. Sending 5 pushes out 0, so the receiver first
  // gets Lagged{1} and then 1 to 4. Sending 10 pushes out 0 to 5, which gives Lagged{6} and then 6
  // to 9.
  for (const Case& c : {Case{4, {0, 1, 2, 3}}, Case{5, {Lagged{1}, 1, 2, 3, 4}},
                        Case{10, {Lagged{6}, 6, 7, 8, 9}}}) {
    Broadcast<int> channel(4);
    auto rx = channel.subscribe();
    for (int i = 0; i < c.sent; ++i) channel.send(i);
    EXPECT_EQ(take_ready(rx), c.expected) << c.sent << " sent";
  }
}

// Two receivers meet the close in different states: one is parked in `recv`, the other has not
// looked yet. Both must get the 7 and then the end.
TEST(Broadcast, CloseDeliversWhatIsKeptThenEndsEveryReceiver) {
  asio::io_context io;
  auto channel = std::make_unique<Broadcast<int>>(4);
  auto parked = channel->subscribe();
  auto behind = channel->subscribe();
  std::vector<R> parked_got;
  start(io, receive_until_closed(parked, parked_got));
  // Lets the first receiver reach its wait before anything is sent; otherwise it would find the
  // value already there and the wake-up would go untested.
  settle(io);
  channel->send(7);
  channel->close();
  channel->send(8);  // dropped: the channel is closed
  auto after_close = channel->subscribe();
  // From here on the receivers are used without the channel object, so the kept values and the
  // closed state must not depend on it.
  channel.reset();
  EXPECT_TRUE(finish(io));
  EXPECT_EQ(parked_got, (std::vector<R>{7, ChannelClosed{}}));
  EXPECT_EQ(take_ready(behind), (std::vector<R>{7, ChannelClosed{}}));
  EXPECT_EQ(behind.try_recv(), R(ChannelClosed{}));  // and stays closed
  EXPECT_EQ(take_ready(after_close), (std::vector<R>{ChannelClosed{}}));
}

TEST(Broadcast, EndingTheChannelEndsAParkedReceiver) {
  asio::io_context io;
  auto channel = std::make_unique<Broadcast<int>>(4);
  auto rx = channel->subscribe();
  std::vector<R> got;
  start(io, receive_until_closed(rx, got));
  settle(io);
  // There is no `close` before this: destroying the channel must by itself wake the parked
  // receiver and tell it the end.
  channel.reset();
  EXPECT_TRUE(finish(io));
  EXPECT_EQ(got, (std::vector<R>{ChannelClosed{}}));
}

TEST(Broadcast, AWaitThatLosesARaceTakesNothing) {
  asio::io_context io;
  Broadcast<int> channel(4);
  Notify other;
  auto rx = channel.subscribe();
  // Neither branch of the race has index 9, so a task that never got its result cannot pass for a
  // winner.
  std::size_t winner = 9;
  // The lambda captures nothing and gets its references as parameters. Parameters are kept in the
  // coroutine's frame, while captures would live in the lambda object, which is gone at the end of
  // this statement, before the task has run.
  start(io, [](BroadcastCursor& rx, Notify& other, std::size_t& winner) -> asio::awaitable<void> {
    winner = (co_await (rx.wait_ready() || other.wait())).index();
  }(rx, other, winner));
  settle(io);
  other.notify_one();
  EXPECT_TRUE(finish(io));
  EXPECT_EQ(winner, 1u);
  // Sent after the race, so it arrives only if the cancelled wait left the receiver's subscription
  // and position intact.
  channel.send(5);
  EXPECT_EQ(take_ready(rx), (std::vector<R>{5}));
}

// Receivers on two threads while another thread sends: every value arrives once, in order, or is
// counted as missed.
TEST(Broadcast, ConcurrentReceiversAccountForEveryValue) {
  // Far more values than the 16 the channel keeps, so a receiver that falls behind is told of a
  // lag instead of stalling the sender.
  constexpr int kSent = 20000;
  asio::io_context io;
  Broadcast<int> channel(16);
  struct Tally {
    BroadcastReceiver<int> rx;
    std::uint64_t values = 0, missed = 0;
    bool in_order = true;
  };
  std::vector<Tally> tallies;
  for (int i = 0; i < 4; ++i) tallies.push_back({channel.subscribe()});
  // All subscriptions are made before the sender starts, so each receiver has to account for all
  // values from 0 on. The vector is also full by now: growing it later would move the tallies that
  // the tasks refer to.
  for (auto& tally : tallies) {
    start(io, [](Tally& t) -> asio::awaitable<void> {
      // One below the first value, so that 0 passes the `last + 1` check.
      int last = -1;
      for (;;) {
        R r = co_await t.rx.recv();
        if (auto* lag = std::get_if<Lagged>(&r)) {
          t.missed += lag->missed;
          // Moves past the lost values so the order check still holds: with `last` at 3, a lag of
          // 2 means 4 and 5 are gone, `last` becomes 5 and the next value must be 6.
          last += static_cast<int>(lag->missed);
        } else if (auto* v = std::get_if<int>(&r)) {
          t.in_order = t.in_order && *v == last + 1;
          last = *v;
          ++t.values;
        } else {
          co_return;
        }
      }
    }(tally));
  }
  std::thread sender([&] {
    for (int i = 0; i < kSent; ++i) channel.send(i);
    // The receivers return only on ChannelClosed; without the close `finish` would run into its
    // time limit.
    channel.close();
  });
  EXPECT_TRUE(finish(io, 2));
  sender.join();
  // `finish` has joined its helper thread, so the tallies can be read here without a lock.
  for (const auto& t : tallies) {
    EXPECT_TRUE(t.in_order);
    EXPECT_EQ(t.values + t.missed, static_cast<std::uint64_t>(kSent));
  }
}

TEST(WatchCell, WatchersWakeForANewerVersionAndSeeTheLatestValue) {
  asio::io_context io;
  WatchCell<std::string> cell("a");
  EXPECT_EQ(cell.get().version, 0u);
  std::vector<std::string> seen;
  start(io,
        [](WatchCell<std::string>& cell, std::vector<std::string>& seen) -> asio::awaitable<void> {
          auto last = cell.get();
          while (last.value != "end") {
            // Waits for a version newer than the one last read, so a change that falls between
            // `get` and this call is not missed.
            co_await cell.changed(last.version);
            last = cell.get();
            seen.push_back(last.value);
          }
        }(cell, seen));
  settle(io);
  EXPECT_TRUE(seen.empty());
  cell.set("b");
  // The watcher is still parked on version 0 and runs only at the next `settle`. By then the
  // version is 2 and the value "bc", so "b" alone is never seen.
  cell.modify([](std::string& v) { v += "c"; });  // two changes before the watcher runs: one wake
  EXPECT_EQ(cell.get().version, 2u);
  settle(io);
  EXPECT_EQ(seen, (std::vector<std::string>{"bc"}));
  cell.set("end");
  EXPECT_TRUE(finish(io));
  EXPECT_EQ(seen, (std::vector<std::string>{"bc", "end"}));
}

TEST(WatchCell, AVersionAlreadyPassedReturnsAtOnce) {
  asio::io_context io;
  WatchCell<int> cell;
  cell.set(1);
  bool returned = false;
  start(io, [](WatchCell<int>& cell, bool& returned) -> asio::awaitable<void> {
    // The `set` has already made the version 1, which is newer than 0, so nothing else has to
    // happen for this wait to end.
    co_await cell.changed(0);
    returned = true;
  }(cell, returned));
  EXPECT_TRUE(finish(io));
  EXPECT_TRUE(returned);
}

TEST(AsyncQueue, SendsFromManyThreadsArriveOnceAndInEachSendersOrder) {
  constexpr int kSenders = 4, kEach = 5000;
  asio::io_context io;
  AsyncQueue<std::pair<int, int>> queue;
  // `next[s]` is the number expected from sender `s`; a lost, repeated or reordered item breaks
  // the comparison.
  std::vector<int> next(kSenders, 0);
  bool in_order = true;
  start(io,
        [](AsyncQueue<std::pair<int, int>>& queue, std::vector<int>& next,
           bool& in_order) -> asio::awaitable<void> {
          while (auto item = co_await queue.recv()) {
            auto [sender, n] = *item;
            in_order = in_order && n == next[sender];
            next[sender] = n + 1;
          }
        }(queue, next, in_order));
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&queue, s] {
      for (int n = 0; n < kEach; ++n) ASSERT_TRUE(queue.send({s, n}));
    });
  }
  // Closes only after all senders are joined, since a `send` to a closed queue returns false and
  // would fail their assertion. It has a thread of its own because this one is about to run the
  // consumer.
  std::thread closer([&] {
    for (auto& t : senders) t.join();
    queue.close();
  });
  EXPECT_TRUE(finish(io));  // the parked consumer keeps io running until the close
  closer.join();
  EXPECT_TRUE(in_order);
  // Each sender's last number is 4999, so its entry ends at 5000. Together with `in_order` this
  // shows that all items came exactly once.
  EXPECT_EQ(next, std::vector<int>(kSenders, kEach));
}

TEST(AsyncQueue, CloseEndsTheConsumerAfterTheQueuedValues) {
  asio::io_context io;
  AsyncQueue<int> queue;
  std::vector<int> got;
  bool ended = false;
  EXPECT_TRUE(queue.send(1));
  EXPECT_TRUE(queue.send(2));
  queue.close();
  EXPECT_FALSE(queue.send(3));
  start(io,
        [](AsyncQueue<int>& queue, std::vector<int>& got, bool& ended) -> asio::awaitable<void> {
          while (auto v = co_await queue.recv()) got.push_back(*v);
          // Asks once more after the end: the answer must again be empty rather than a wait that
          // never finishes.
          ended = !(co_await queue.recv()).has_value();
        }(queue, got, ended));
  EXPECT_TRUE(finish(io));
  EXPECT_EQ(got, (std::vector<int>{1, 2}));
  EXPECT_TRUE(ended);
}

// Counts the wake-ups of tasks that each wait once. The tear-down expects every started task to
// have ended, so a test must send enough signals for all its waits, even after its last check.
class NotifyTest : public testing::Test {
 protected:
  void TearDown() override { EXPECT_TRUE(finish(io)); }

  // Starts a task that waits once and counts its wake-up.
  void wait_once() {
    start(io, [](Notify& notify, int& woken) -> asio::awaitable<void> {
      co_await notify.wait();
      ++woken;
    }(notify, woken));
  }

  int woken_after_settling() {
    settle(io);
    return woken;
  }

  asio::io_context io;
  Notify notify;
  int woken = 0;
};

TEST_F(NotifyTest, NotifyOneKeepsOnePermitWhenNobodyWaits) {
  // Two signals but one permit: the first waiter takes it and the second parks until the later
  // `notify_one`, so the count goes 1, then 2.
  notify.notify_one();
  notify.notify_one();  // permits do not add up
  wait_once();
  wait_once();
  EXPECT_EQ(woken_after_settling(), 1);
  notify.notify_one();
  EXPECT_EQ(woken_after_settling(), 2);
}

TEST_F(NotifyTest, NotifyOneWakesOneWaiter) {
  // Both tasks are only started here and first run inside `settle`, after the signal below; the
  // kept permit then lets one of them through.
  wait_once();
  wait_once();
  notify.notify_one();
  EXPECT_EQ(woken_after_settling(), 1);
  notify.notify_one();
  EXPECT_EQ(woken_after_settling(), 2);
}

TEST_F(NotifyTest, NotifyWaitersWakesOnlyCurrentWaitersAndKeepsNothing) {
  notify.notify_waiters();  // nobody waits: nothing kept
  wait_once();
  wait_once();
  // Also runs both tasks up to their wait, so the next broadcast finds them parked.
  EXPECT_EQ(woken_after_settling(), 0);
  notify.notify_waiters();
  EXPECT_EQ(woken_after_settling(), 2);
  // Starts after the broadcast and must stay parked, which shows that `notify_waiters` left no
  // permit behind. The `notify_one` below frees it.
  wait_once();
  EXPECT_EQ(woken_after_settling(), 2);
  notify.notify_one();
  EXPECT_EQ(woken_after_settling(), 3);
}

}  // namespace
}  // namespace session
