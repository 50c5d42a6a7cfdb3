#include "engine/session/sync/notify.h"

#include <utility>

namespace session {

void Notify::notify_one() {
  std::lock_guard lock(mutex_);
  if (!waiters_.wake_one()) permit_ = true;
}

void Notify::notify_waiters() {
  std::lock_guard lock(mutex_);
  waiters_.wake_all();
}

asio::awaitable<void> Notify::wait() {
  return waiters_.wait([this] { return std::exchange(permit_, false); });
}

}  // namespace session
