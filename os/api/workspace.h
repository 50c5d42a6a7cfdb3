#pragma once
// The user's workspace: the frontmost application and the notifications of session, space,
// application, screen, appearance and power-state changes.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/result.h"

namespace os {

enum class WorkspaceSignal {
  SessionResigned,   // the login session was locked or switched away
  SessionActivated,  // it became active again
  SpaceChanged,      // the active space (virtual desktop) changed
  AppActivated,      // another application came to the front
  ScreenParameters,  // a display was attached, detached or reconfigured
  Appearance,        // the interface style changed
  PowerState,        // low-power mode changed
};

using SubscriptionId = std::uint64_t;

class Workspace {
 public:
  virtual ~Workspace() = default;

  // The frontmost application's identifier; none when there is none or it has none. Any thread.
  virtual std::optional<std::string> frontmost_app() = 0;
  // Main thread: `handler` runs on the main thread for each signal until `unsubscribe`. Fails
  // when the system cannot deliver them ("no X display").
  virtual Result<SubscriptionId> subscribe(std::function<void(WorkspaceSignal)> handler) = 0;
  // Main thread.
  virtual void unsubscribe(SubscriptionId id) = 0;
};

}  // namespace os
