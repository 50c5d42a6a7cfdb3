#pragma once
// A process-wide cell that is set at most once and read without a lock afterwards: the watchers'
// senders and lists.

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

namespace process {

template <class T>
class OnceCell {
 public:
  // Stores `value` unless the cell is set; false (and `value` untouched) when it was.
  bool set(T& value) {
    std::lock_guard lock(setting_);
    if (ready_.load(std::memory_order_acquire)) return false;
    value_.emplace(std::move(value));
    ready_.store(true, std::memory_order_release);
    return true;
  }
  // The value, null before `set`.
  const T* get() const { return ready_.load(std::memory_order_acquire) ? &*value_ : nullptr; }

 private:
  std::mutex setting_;
  std::atomic<bool> ready_{false};
  std::optional<T> value_;
};

}  // namespace process
