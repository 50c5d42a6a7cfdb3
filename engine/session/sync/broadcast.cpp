/*
 * Implements the cursor half of a broadcast receiver, which compares its own position with the
 * channel's under the shared mutex.
 */
#include "engine/session/sync/broadcast.h"

namespace session {

BroadcastCursor::BroadcastCursor(std::shared_ptr<detail::BroadcastCore> core)
    : core_(std::move(core)) {
  std::lock_guard lock(core_->mutex);
  // Starting at `sent` skips earlier values: after 7 sends, the first value taken is number 7.
  next_ = core_->sent;
}

bool BroadcastCursor::ready_locked() const { return next_ < core_->sent || core_->closed; }

bool BroadcastCursor::ready() const {
  std::lock_guard lock(core_->mutex);
  return ready_locked();
}

asio::awaitable<void> BroadcastCursor::wait_ready() {
  return core_->receivers.wait([this] { return ready_locked(); });
}

}  // namespace session
