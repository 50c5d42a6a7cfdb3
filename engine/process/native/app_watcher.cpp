/*
 * Reports the frontmost app to a single sender, as its identifier when it is on the watched list
 * and as an empty string otherwise. Spawning fills two set-once cells and then subscribes to
 * workspace signals; the signal callback captures nothing and reads its sender and list from those
 * cells.
 */
#include "engine/process/native/app_watcher.h"

#include <algorithm>

#include "engine/process/native/once_cell.h"
#include "os/api/backend.h"

namespace app_watcher {
namespace {

process::OnceCell<Sender<std::string>> APP_TX;
process::OnceCell<std::vector<std::string>> WATCHED_BUNDLES;

void report_frontmost_app() {
  const auto* tx = APP_TX.get();
  if (tx == nullptr) return;
  std::string message;
  const auto* watched = WATCHED_BUNDLES.get();
  if (auto app = os::backend().workspace->frontmost_app(); app && watched) {
    if (std::find(watched->begin(), watched->end(), *app) != watched->end())
      message = std::move(*app);
  }
  (*tx)(std::move(message));
}

}  // namespace

Result<std::unique_ptr<AppWatcher>> spawn_app_watcher(std::vector<std::string> bundle_ids,
                                                      Sender<std::string> apps) {
  if (bundle_ids.empty()) return Err("no watched bundle ids");
  // The cells stay set when a later step fails, so another call then gets this error.
  if (!APP_TX.set(apps)) return Err("app watcher already spawned in this process");
  if (!WATCHED_BUNDLES.set(bundle_ids)) return Err("app watcher already spawned in this process");
  auto subscribed = process::subscribe_on_main([](os::WorkspaceSignal signal) {
    if (signal == os::WorkspaceSignal::AppActivated) report_frontmost_app();
  });
  if (!subscribed) return Err(subscribed.error());
  if (!*subscribed) return Err(subscribed->error());
  // Comes after subscribing, so an activation in between is not missed.
  report_frontmost_app();
  return std::move(**subscribed);
}

}  // namespace app_watcher
