/*
 * Takes out and ends subscriptions to workspace signals, with both steps carried out on the main
 * thread whichever thread asks.
 */
#include "engine/process/native/workspace_subscription.h"

#include "engine/process/native/main_thread.h"
#include "os/api/backend.h"

namespace process {

WorkspaceSubscription::~WorkspaceSubscription() {
  const auto id = id_;
  auto* workspace = os::backend().workspace;
  // run_on_main() refuses calls from the main thread, so there the subscription is ended directly.
  if (os::is_main_thread()) {
    workspace->unsubscribe(id);
    return;
  }
  (void)main_thread::run_on_main([workspace, id] { workspace->unsubscribe(id); });
}

Result<Result<std::unique_ptr<WorkspaceSubscription>>> subscribe_on_main(
    std::function<void(os::WorkspaceSignal)> handler) {
  auto made = main_thread::run_on_main(
      [handler = std::move(handler)]() mutable -> Result<std::unique_ptr<WorkspaceSubscription>> {
        auto id = os::backend().workspace->subscribe(std::move(handler));
        if (!id) return Err(id.error());
        return std::make_unique<WorkspaceSubscription>(*id);
      });
  // The outer error means the job could not be completed on the main thread, the inner one that
  // subscribing itself failed.
  if (!made) return Err(to_string(made.error()));
  return std::move(*made);
}

}  // namespace process
