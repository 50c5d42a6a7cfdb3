#pragma once
// The receiving end of a watcher's channel in tests: collects what the sender pushes, from any
// thread, and waits (bounded) for a count of messages.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace testing_support {

template <class T>
class Collector {
 public:
  std::function<void(T)> sender() {
    return [state = state_](T value) {
      std::lock_guard lock(state->mutex);
      state->values.push_back(std::move(value));
      state->arrived.notify_all();
    };
  }

  // Everything received after waiting up to `timeout` for at least `count` messages.
  std::vector<T> wait_for(std::size_t count,
                          std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(state_->mutex);
    state_->arrived.wait_for(lock, timeout, [&] { return state_->values.size() >= count; });
    return state_->values;
  }

  std::vector<T> received() {
    std::lock_guard lock(state_->mutex);
    return state_->values;
  }

  // Whether the senders handed out are all gone (the channel is closed).
  bool closed() const { return state_.use_count() == 1; }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<T> values;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace testing_support
