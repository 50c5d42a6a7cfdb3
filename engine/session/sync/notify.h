#pragma once
// A wake-up signal for tasks that sleep until there is something to do (the weather task, the
// download workers). Two ways to signal:
// - `notify_one` wakes the longest waiter; when nobody waits it keeps one permit, so the next
//   `wait` returns at once. Permits do not add up: several notifies keep only one.
// - `notify_waiters` wakes every task waiting right now and keeps nothing for later ones.
//
// A wait that loses an `||` at the moment `notify_one` picked it uses up that notify; the task is
// awake anyway and looks at its state, which is the purpose of the signal.

#include <asio/awaitable.hpp>
#include <mutex>

#include "engine/session/sync/wait_queue.h"

namespace session {

class Notify {
 public:
  void notify_one();
  void notify_waiters();

  // Returns once notified, or at once by taking the kept permit.
  asio::awaitable<void> wait();

 private:
  std::mutex mutex_;
  WaitQueue waiters_{mutex_};
  bool permit_ = false;
};

}  // namespace session
