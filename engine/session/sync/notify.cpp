/*
 * Both signals change their state and wake waiters under the one mutex that the wait queue is also
 * built on, and each wait hands that queue a condition which takes the permit.
 */
#include "engine/session/sync/notify.h"

#include <utility>

namespace session {

void Notify::notify_one() {
  std::lock_guard lock(mutex_);
  if (!waiters_.wake_one()) permit_ = true;
}

void Notify::notify_waiters() {
  std::lock_guard lock(mutex_);
  ++broadcasts_;
  waiters_.wake_all();
}

asio::awaitable<void> Notify::wait() {
  return waiters_.wait([this] { return std::exchange(permit_, false); });
}

Notify::Ticket Notify::ticket() {
  std::lock_guard lock(mutex_);
  return broadcasts_;
}

asio::awaitable<void> Notify::wait(Ticket ticket) {
  // The count is compared first, so a wait that a broadcast ends leaves the permit for another
  // task.
  return waiters_.wait(
      [this, ticket] { return broadcasts_ != ticket || std::exchange(permit_, false); });
}

}  // namespace session
