/*
 * Holds camera devices, their running flags and change listeners behind one mutex, so a test can
 * play the part of the system. The setters store the new value under the lock and, once it is
 * released, hand over to `notify`, which runs the listener registered for that object.
 */
#include "os/model/camera_model.h"

namespace os::model {

void ModelCamera::set_devices(std::optional<std::vector<std::uint32_t>> ids) {
  {
    std::lock_guard lock(mutex_);
    devices_ = std::move(ids);
  }
  notify(kCameraSystemObject);
}

void ModelCamera::set_running(std::uint32_t device, bool on) {
  {
    std::lock_guard lock(mutex_);
    running_[device] = on;
  }
  notify(device);
}

void ModelCamera::fail_listener(std::uint32_t object, bool fail) {
  std::lock_guard lock(mutex_);
  if (fail)
    failing_.insert(object);
  else
    failing_.erase(object);
}

std::set<std::uint32_t> ModelCamera::listened() const {
  std::lock_guard lock(mutex_);
  std::set<std::uint32_t> out;
  for (const auto& [object, f] : listeners_) out.insert(object);
  return out;
}

int ModelCamera::listener_attempts() const {
  std::lock_guard lock(mutex_);
  return attempts_;
}

std::optional<std::vector<std::uint32_t>> ModelCamera::devices() {
  std::lock_guard lock(mutex_);
  return devices_;
}

std::optional<bool> ModelCamera::running(std::uint32_t device) {
  std::lock_guard lock(mutex_);
  auto found = running_.find(device);
  // A device whose flag was never set reads as not running; the answer is never empty.
  return found == running_.end() ? false : found->second;
}

bool ModelCamera::add_listener(std::uint32_t object, std::function<void()> changed) {
  std::lock_guard lock(mutex_);
  // Counted before the refusal below, so failed additions show in `listener_attempts` too.
  ++attempts_;
  if (failing_.count(object)) return false;
  listeners_[object] = std::move(changed);
  return true;
}

void ModelCamera::remove_listener(std::uint32_t object) {
  std::lock_guard lock(mutex_);
  listeners_.erase(object);
}

// The listener is copied under the lock and called without it, because it may call back into this
// class and `mutex_` is not recursive.
void ModelCamera::notify(std::uint32_t object) {
  std::function<void()> listener;
  {
    std::lock_guard lock(mutex_);
    auto found = listeners_.find(object);
    if (found != listeners_.end()) listener = found->second;
  }
  if (listener) listener();
}

}  // namespace os::model
