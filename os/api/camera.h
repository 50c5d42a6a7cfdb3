#pragma once
// The cameras: the devices, whether one runs for anybody, and change listeners. Any thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace os {

// The object whose listener hears devices come and go; device ids are others.
inline constexpr std::uint32_t kCameraSystemObject = 1;

class Camera {
 public:
  virtual ~Camera() = default;

  // The device ids; none when the list cannot be read.
  virtual std::optional<std::vector<std::uint32_t>> devices() = 0;
  // Whether some process uses the device; none when that cannot be read.
  virtual std::optional<bool> running(std::uint32_t device) = 0;
  // Calls `changed` (on any thread) when the object changes; false when it cannot be added.
  virtual bool add_listener(std::uint32_t object, std::function<void()> changed) = 0;
  virtual void remove_listener(std::uint32_t object) = 0;
};

}  // namespace os
