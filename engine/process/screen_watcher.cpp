/*
 * Forwards screen-parameter changes to one sender, kept in a process-wide cell that the
 * subscription's handler reads.
 */
#include "engine/process/screen_watcher.h"

#include "engine/process/native/once_cell.h"

namespace screen_watcher {
namespace {

process::OnceCell<Sender<ScreenSignal>> SCREEN_TX;

}  // namespace

Result<std::unique_ptr<ScreenWatcher>> spawn_watcher(Sender<ScreenSignal> changes) {
  // Set before subscribing, so the handler finds the sender from its first signal; a second call
  // stops here.
  if (!SCREEN_TX.set(changes)) return Err("screen watcher already spawned in this process");
  auto subscribed = process::subscribe_on_main([](os::WorkspaceSignal signal) {
    if (signal != os::WorkspaceSignal::ScreenParameters) return;
    if (const auto* tx = SCREEN_TX.get()) (*tx)(ScreenSignal{});
  });
  if (!subscribed) return Err(subscribed.error());
  if (!*subscribed) return Err(subscribed->error());
  return std::move(**subscribed);
}

}  // namespace screen_watcher
