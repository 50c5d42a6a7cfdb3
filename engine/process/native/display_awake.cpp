/*
 * Holds at most one display assertion, whose id is kept under a mutex so that taking and releasing
 * cannot overlap.
 */
#include "engine/process/native/display_awake.h"

#include <fmt/format.h>

#include "os/api/backend.h"

namespace display_awake {

Result<void> DisplayAwake::set(bool on) {
  std::lock_guard lock(mutex_);
  auto* system = os::backend().system;
  if (on) {
    if (held_) return {};
    auto id = system->create_display_assertion(kAssertionName);
    if (!id) return Err(fmt::format("XScreenSaverSuspend failed: {}", id.error()));
    held_ = *id;
    return {};
  }
  if (!held_) return {};
  // Cleared before the release call, so after a refusal the next true creates a new assertion.
  const std::uint32_t id = *std::exchange(held_, std::nullopt);
  if (const int result = system->release_display_assertion(id); result != 0)
    return Err(fmt::format("XScreenSaverSuspend release failed: {}", result));
  return {};
}

}  // namespace display_awake
