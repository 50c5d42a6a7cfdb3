#pragma once
// An asynchronous condition variable: coroutines park in it until another party, on any thread,
// wakes them. It is the one waiting mechanism under every primitive of this folder.
//
// The owner guards its own state with a mutex and hands that mutex to the queue; `wait` checks
// the owner's condition under it, and `wake_*` are called with it held, so no wake-up can slip in
// between the check and the parking.
//
// A parked coroutine counts as outstanding work of its executor (like any pending asio operation)
// and is resumed on that executor, never inside `wake_*`. A wait can be cancelled through the
// cancellation slot of its coroutine (for instance when it loses an `||`); it then ends with
// `operation_aborted`; as with any asio operation, the cancellation must come from the waiting
// coroutine's own strand (see spawn.h). Destroying the queue ends the remaining waits the same way,
// so the queue must be destroyed before the io_context of its waiters.

#include <asio/awaitable.hpp>
#include <functional>
#include <mutex>
#include <vector>

namespace session {

class WaitQueue {
 public:
  explicit WaitQueue(std::mutex& guard);
  ~WaitQueue();
  WaitQueue(const WaitQueue&) = delete;
  WaitQueue& operator=(const WaitQueue&) = delete;

  // Parks the calling coroutine until it is woken, unless `ready()`, called once with the guard
  // held, is already true (then it returns at once; `ready` may claim what it found).
  asio::awaitable<void> wait(std::function<bool()> ready);

  // Both with the guard held. `wake_one` wakes the longest waiter and says whether there was one.
  void wake_all();
  bool wake_one();

  class Waiter;  // one parked coroutine; defined where it is made

 private:
  void cancel(Waiter* waiter);

  std::mutex& guard_;
  std::vector<Waiter*> waiters_;  // oldest first
};

}  // namespace session
