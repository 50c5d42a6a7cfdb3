#pragma once
// A wake-up signal for tasks that sleep until there is something to do (the weather task, the
// download workers). Two ways to signal:
// - `notify_one` wakes the longest waiter; when nobody waits it keeps one permit, so the next
//   `wait` returns at once. Permits do not add up: several notifies keep only one.
// - `notify_waiters` wakes every task waiting right now and keeps nothing for later ones.
//
// A wait that loses an `||` at the moment `notify_one` picked it uses up that notify; the task is
// awake anyway and looks at its state, which is the purpose of the signal.
//
// A task that looks at its state before waiting takes a `ticket` first and waits with it: a
// `notify_waiters` between the look and the wait then ends the wait at once instead of being lost.
//
//   for (;;) {
//     const auto ticket = wake.ticket();
//     if (work_to_do()) { ...; continue; }
//     co_await wake.wait(ticket);
//   }

#include <asio/awaitable.hpp>
#include <cstdint>
#include <mutex>

#include "engine/session/sync/wait_queue.h"

namespace session {

class Notify {
 public:
  void notify_one();
  void notify_waiters();

  // Returns once notified, or at once by taking the kept permit.
  asio::awaitable<void> wait();

  using Ticket = std::uint64_t;
  // The count of `notify_waiters` calls so far.
  Ticket ticket();
  // As `wait`, but returns at once when a `notify_waiters` came after `ticket` was taken.
  asio::awaitable<void> wait(Ticket ticket);

 private:
  std::mutex mutex_;
  WaitQueue waiters_{mutex_};
  bool permit_ = false;
  Ticket broadcasts_ = 0;
};

}  // namespace session
