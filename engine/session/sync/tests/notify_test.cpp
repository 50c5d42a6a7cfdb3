// Notify's tickets: a wake-up between a task's look at its state and its wait is not lost.
#include "engine/session/sync/notify.h"

#include <gtest/gtest.h>

#include "engine/session/sync/test_tasks.h"

namespace session {
namespace {

using test::finish;
using test::settle;
using test::start;

class NotifyTicketTest : public testing::Test {
 protected:
  void TearDown() override { EXPECT_TRUE(finish(io)); }

  void wait_with(Notify::Ticket ticket) {
    start(io, [](Notify& notify, Notify::Ticket ticket, int& woken) -> asio::awaitable<void> {
      co_await notify.wait(ticket);
      ++woken;
    }(notify, ticket, woken));
  }

  int woken_after_settling() {
    settle(io);
    return woken;
  }

  asio::io_context io;
  Notify notify;
  int woken = 0;
};

TEST_F(NotifyTicketTest, WakeAfterTheTicketEndsTheWaitAtOnce) {
  const auto ticket = notify.ticket();
  notify.notify_waiters();  // nobody waits yet: only the ticket remembers it
  wait_with(ticket);
  EXPECT_EQ(woken_after_settling(), 1);
}

TEST_F(NotifyTicketTest, FreshTicketWaitsForTheNextWake) {
  notify.notify_waiters();
  wait_with(notify.ticket());
  EXPECT_EQ(woken_after_settling(), 0);
  notify.notify_waiters();
  EXPECT_EQ(woken_after_settling(), 1);
  wait_with(notify.ticket());
  notify.notify_one();  // a permit serves ticket waits too
  EXPECT_EQ(woken_after_settling(), 2);
}

}  // namespace
}  // namespace session
