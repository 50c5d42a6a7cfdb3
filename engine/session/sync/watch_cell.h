#pragma once
// A value with a version, for tasks that must notice when a setting changed (the rotation timer
// waits on the rotation version). Every `set` or `modify` bumps the version; a watcher remembers
// the version it has seen and waits for a newer one. Watchers see the latest value, not every
// intermediate one. Safe from any thread.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <mutex>
#include <utility>

#include "engine/session/sync/wait_queue.h"

namespace session {

template <class T>
class WatchCell {
 public:
  struct Snapshot {
    T value;
    std::uint64_t version;
  };

  explicit WatchCell(T initial = T{}) : value_(std::move(initial)) {}

  Snapshot get() const {
    std::lock_guard lock(mutex_);
    return {value_, version_};
  }

  void set(T value) {
    modify([&](T& current) { current = std::move(value); });
  }

  // Runs `change(T&)` on the value under the cell's lock; `change` must not use the cell.
  template <class F>
  void modify(F&& change) {
    std::lock_guard lock(mutex_);
    // Bumped first: a change that throws half-way has still changed the value.
    ++version_;
    watchers_.wake_all();
    std::forward<F>(change)(value_);
  }

  // Returns once the version is newer than `seen` (at once if it already is).
  asio::awaitable<void> changed(std::uint64_t seen) {
    return watchers_.wait([this, seen] { return version_ > seen; });
  }

 private:
  mutable std::mutex mutex_;
  WaitQueue watchers_{mutex_};
  T value_;
  std::uint64_t version_ = 0;
};

}  // namespace session
