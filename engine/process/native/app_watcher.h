#pragma once
// Which watched app is in front: one message right after the start and one on every app
// activation, the frontmost app's identifier when it is on the watched list (exact,
// case-sensitive), else "". Once per process: the sender and the list sit in once-set cells.
// Never prints.

#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "engine/process/native/workspace_subscription.h"
#include "engine/platform.h"

namespace app_watcher {

// Dropping it removes the subscription.
using AppWatcher = process::WorkspaceSubscription;

Result<std::unique_ptr<AppWatcher>> spawn_app_watcher(std::vector<std::string> bundle_ids,
                                                      Sender<std::string> apps);

}  // namespace app_watcher
