#pragma once
// An unbounded queue from any number of senders to one consuming task. `send` never blocks and
// may be called from any thread, asio or not (the main thread hands panel commands and user
// events to the session this way). Closing lets the consumer take what is queued, then ends it.

#include <asio/awaitable.hpp>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "engine/session/sync/wait_queue.h"

namespace session {

template <class T>
class AsyncQueue {
 public:
  // Queues `value`; false, and the value dropped, once the queue is closed.
  bool send(T value) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    items_.push_back(std::move(value));
    consumer_.wake_all();
    return true;
  }

  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    consumer_.wake_all();
  }

  // The next value in send order, or nothing once the queue is closed and empty.
  asio::awaitable<std::optional<T>> recv() {
    for (;;) {
      if (auto answer = try_recv()) co_return std::move(*answer);
      co_await wait_ready();
    }
  }

  // Whether `try_recv` has an answer: a value, or the end.
  bool ready() {
    std::lock_guard lock(mutex_);
    return !items_.empty() || closed_;
  }
  // Returns once `ready()`, taking nothing.
  asio::awaitable<void> wait_ready() {
    return consumer_.wait([this] { return !items_.empty() || closed_; });
  }

  // The answer for `recv` if there is one yet, without waiting: a value, or nothing for the end.
  std::optional<std::optional<T>> try_recv() {
    std::lock_guard lock(mutex_);
    if (items_.empty()) {
      if (closed_) return std::optional<T>();
      return std::nullopt;
    }
    std::optional<T> value(std::move(items_.front()));
    items_.pop_front();
    return value;
  }

 private:
  std::mutex mutex_;
  WaitQueue consumer_{mutex_};
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace session
