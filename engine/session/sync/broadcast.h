#pragma once
// A bounded broadcast channel: every receiver gets every value sent after it subscribed, in send
// order. The channel keeps the last `capacity` values (the session's event channel keeps 256).
// `send` never blocks and needs no receiver. A receiver that falls more than `capacity` values
// behind loses the oldest: its next `recv` reports how many it missed (`Lagged`), and it goes on
// with the oldest value still kept. After `close` (or the end of the `Broadcast`) each receiver
// gets the values still kept for it, then `ChannelClosed`.
//
// `BroadcastCursor` is the value-type-free side of a receiver: it waits for something to take
// without taking it, so a task can wait on the channel and on a socket at once and lose neither.
// Safe from any thread; one receiver is used by one task at a time.

#include <asio/awaitable.hpp>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "engine/session/sync/wait_queue.h"

namespace session {

struct Lagged {
  std::uint64_t missed;
  friend bool operator==(const Lagged&, const Lagged&) = default;
};

struct ChannelClosed {
  friend bool operator==(const ChannelClosed&, const ChannelClosed&) = default;
};

template <class T>
using Received = std::variant<T, Lagged, ChannelClosed>;

namespace detail {

struct BroadcastCore {
  explicit BroadcastCore(std::size_t capacity) : capacity(capacity) { assert(capacity > 0); }

  std::mutex mutex;
  WaitQueue receivers{mutex};
  const std::size_t capacity;
  std::uint64_t sent = 0;  // sequence number of the next value
  bool closed = false;
};

template <class T>
struct BroadcastRing : BroadcastCore {
  explicit BroadcastRing(std::size_t capacity) : BroadcastCore(capacity), slots(capacity) {}

  std::vector<std::optional<T>> slots;  // the value numbered n sits at n % capacity
};

}  // namespace detail

class BroadcastCursor {
 public:
  // Whether `recv` would answer at once (a value, a lag report or the close).
  bool ready() const;
  // Returns once `ready()`, taking nothing.
  asio::awaitable<void> wait_ready();

 protected:
  explicit BroadcastCursor(std::shared_ptr<detail::BroadcastCore> core);
  bool ready_locked() const;

  std::shared_ptr<detail::BroadcastCore> core_;
  std::uint64_t next_;  // sequence number of the next value this receiver takes
};

template <class T>
class Broadcast;

template <class T>
class BroadcastReceiver : public BroadcastCursor {
 public:
  // The next value, a lag report or the close; nothing when nothing is ready.
  std::optional<Received<T>> try_recv() {
    auto& ring = static_cast<detail::BroadcastRing<T>&>(*core_);
    std::lock_guard lock(ring.mutex);
    const std::uint64_t oldest = ring.sent > ring.capacity ? ring.sent - ring.capacity : 0;
    if (next_ < oldest) {
      const std::uint64_t missed = oldest - std::exchange(next_, oldest);
      return Received<T>(Lagged{missed});
    }
    if (next_ < ring.sent)
      return Received<T>(std::in_place_index<0>, *ring.slots[next_++ % ring.capacity]);
    if (ring.closed) return Received<T>(ChannelClosed{});
    return std::nullopt;
  }

  asio::awaitable<Received<T>> recv() {
    for (;;) {
      if (auto received = try_recv()) co_return std::move(*received);
      co_await wait_ready();
    }
  }

 private:
  friend class Broadcast<T>;
  using BroadcastCursor::BroadcastCursor;
};

template <class T>
class Broadcast {
 public:
  explicit Broadcast(std::size_t capacity)
      : ring_(std::make_shared<detail::BroadcastRing<T>>(capacity)) {}
  ~Broadcast() { close(); }
  Broadcast(const Broadcast&) = delete;
  Broadcast& operator=(const Broadcast&) = delete;

  // Keeps `value` for the current receivers; dropped after `close`.
  void send(T value) {
    std::lock_guard lock(ring_->mutex);
    if (ring_->closed) return;
    ring_->slots[ring_->sent++ % ring_->capacity] = std::move(value);
    ring_->receivers.wake_all();
  }

  // A receiver of every value sent from now on.
  BroadcastReceiver<T> subscribe() { return BroadcastReceiver<T>(ring_); }

  void close() {
    std::lock_guard lock(ring_->mutex);
    ring_->closed = true;
    ring_->receivers.wake_all();
  }

 private:
  std::shared_ptr<detail::BroadcastRing<T>> ring_;
};

}  // namespace session
