#pragma once
// One `ScreenSignal` for each change of the screen parameters the system reports; no signal at
// start and no debouncing (the session settles the signals). Once per process: the sender sits in
// a once-set cell. Never prints.

#include <memory>

#include "common/result.h"
#include "engine/process/native/workspace_subscription.h"
#include "engine/platform.h"

namespace screen_watcher {

// Dropping it removes the subscription.
using ScreenWatcher = process::WorkspaceSubscription;

Result<std::unique_ptr<ScreenWatcher>> spawn_watcher(Sender<ScreenSignal> changes);

}  // namespace screen_watcher
