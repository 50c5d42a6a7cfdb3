#pragma once
// A watcher's subscription to workspace signals: made as a main-thread job, removed the same way
// when dropped (in place on the main thread; not at all without a pump, whose failures are
// discarded).

#include <functional>
#include <memory>

#include "common/result.h"
#include "os/api/workspace.h"

namespace process {

class WorkspaceSubscription {
 public:
  explicit WorkspaceSubscription(os::SubscriptionId id) : id_(id) {}
  ~WorkspaceSubscription();
  WorkspaceSubscription(const WorkspaceSubscription&) = delete;
  WorkspaceSubscription& operator=(const WorkspaceSubscription&) = delete;

 private:
  os::SubscriptionId id_;
};

// The outer error is the pump's failure in its display form ("decode error: ..."); the inner one
// is the system's refusal ("no X display").
Result<Result<std::unique_ptr<WorkspaceSubscription>>> subscribe_on_main(
    std::function<void(os::WorkspaceSignal)> handler);

}  // namespace process
