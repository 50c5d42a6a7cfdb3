#pragma once
// The model's cameras: devices and their running flags set by the test; a change runs the
// listeners of the device (and a new device list those of the system object) on the test's
// thread. Listeners of chosen objects can be made to fail.

#include <map>
#include <mutex>
#include <set>

#include "os/api/camera.h"

namespace os::model {

class ModelCamera final : public Camera {
 public:
  void set_devices(std::optional<std::vector<std::uint32_t>> ids);
  void set_running(std::uint32_t device, bool on);
  // Adding a listener to `object` fails while this holds.
  void fail_listener(std::uint32_t object, bool fail);
  // Objects that carry a listener now, and how many additions were tried in all.
  std::set<std::uint32_t> listened() const;
  int listener_attempts() const;

  std::optional<std::vector<std::uint32_t>> devices() override;
  std::optional<bool> running(std::uint32_t device) override;
  bool add_listener(std::uint32_t object, std::function<void()> changed) override;
  void remove_listener(std::uint32_t object) override;

 private:
  void notify(std::uint32_t object);

  mutable std::mutex mutex_;
  std::optional<std::vector<std::uint32_t>> devices_ = std::vector<std::uint32_t>{};
  std::map<std::uint32_t, bool> running_;
  std::set<std::uint32_t> failing_;
  std::map<std::uint32_t, std::function<void()>> listeners_;
  int attempts_ = 0;
};

}  // namespace os::model
