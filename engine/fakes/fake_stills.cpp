/*
 * Logs the calls for stills, overlays and workspace queries and keeps their visible results for a
 * test to read. The renderer and the still windows share one StillScreens, so what the first shows
 * the second can take down. Screens and times come from the fake platform's unlogged readers,
 * which adds no platform entries to the log. Each faked operation waits on the main delay, then
 * logs, then checks for a scripted failure if it has one, and only then acts.
 */
#include "engine/fakes/fake_stills.h"

#include <fmt/format.h>

#include <utility>

#include "engine/core/render_rules.h"
#include "engine/fakes/args.h"

namespace fakes {

std::map<ScreenId, StillScreens::Still> StillScreens::shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

void StillScreens::show(const std::vector<ScreenId>& screens, const std::string& path) {
  std::lock_guard lock(mutex_);
  for (const auto& screen : screens) {
    const auto fit = fits_.find(screen);
    // Replaces any still already on the screen; a screen whose fit was never set gets Fill.
    shown_.insert_or_assign(screen, Still{path, fit == fits_.end() ? FitMode::Fill : fit->second});
  }
}

// The fit is remembered even for a screen without a still, so a later show() uses it; a still
// already shown changes at once.
void StillScreens::set_fit(const ScreenId& screen, FitMode fit) {
  std::lock_guard lock(mutex_);
  fits_.insert_or_assign(screen, fit);
  if (const auto it = shown_.find(screen); it != shown_.end()) it->second.fit = fit;
}

// An empty list clears every still. The fits are kept, so a still shown later on the same screen
// has the fit set before.
void StillScreens::stop(const std::vector<ScreenId>& screens) {
  std::lock_guard lock(mutex_);
  if (screens.empty()) shown_.clear();
  for (const auto& screen : screens) shown_.erase(screen);
}

FakeStillRenderer::FakeStillRenderer(std::shared_ptr<CallLog> log,
                                     std::shared_ptr<const FakePlatform> platform,
                                     std::shared_ptr<StillScreens> screens,
                                     std::shared_ptr<const MainDelay> main_delay)
    : log_(std::move(log)),
      platform_(std::move(platform)),
      screens_(std::move(screens)),
      main_delay_(std::move(main_delay)) {}

void FakeStillRenderer::set_apply_failure(std::optional<RenderError> error) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(error);
}

// Fails in this order: the scripted failure, an item that does not validate, then the screen
// selection. The stills change only at the end, so a failed apply leaves the earlier ones up.
Result<void, RenderError> FakeStillRenderer::apply(const ApplyRequest& request) {
  main_delay_->wait();
  log_->record("stills.apply",
               json::Ordered::array({request.item.to_json(), strings_arg(request.screens)}));
  {
    std::lock_guard lock(mutex_);
    // The failure is copied, so it stays in force for later calls until it is set to none.
    if (failure_) return Err(*failure_);
  }
  auto path = static_renderer::validate(request.item);
  if (!path) return Err(std::move(path.error()));
  auto selected = static_renderer::select_screens(request.screens, platform_->screen_ids());
  if (!selected) return Err(std::move(selected.error()));
  screens_->show(*selected, *path);
  return {};
}

void FakeStillRenderer::set_gravity(const ScreenId& screen, FitMode fit) {
  main_delay_->wait();
  log_->record("stills.set_gravity", json::Ordered::array({screen, to_string(fit)}));
  screens_->set_fit(screen, fit);
}

FakeStillWindows::FakeStillWindows(std::shared_ptr<CallLog> log,
                                   std::shared_ptr<StillScreens> screens,
                                   std::shared_ptr<const MainDelay> main_delay)
    : log_(std::move(log)), screens_(std::move(screens)), main_delay_(std::move(main_delay)) {}

void FakeStillWindows::stop_screens(const std::vector<ScreenId>& screens) {
  main_delay_->wait();
  log_->record("still_windows.stop_screens", json::Ordered::array({strings_arg(screens)}));
  // StillScreens::stop takes an empty list to mean every screen, so an empty request must not
  // reach it.
  if (!screens.empty()) screens_->stop(screens);
}

void FakeStillWindows::stop_all() {
  main_delay_->wait();
  log_->record("still_windows.stop_all");
  screens_->stop({});
}

FakeOverlayPool::FakeOverlayPool(std::shared_ptr<CallLog> log,
                                 std::shared_ptr<const FakePlatform> platform,
                                 std::shared_ptr<const MainDelay> main_delay)
    : log_(std::move(log)), platform_(std::move(platform)), main_delay_(std::move(main_delay)) {}

void FakeOverlayPool::sync(const std::optional<OverlayFrame>& overlay,
                           const std::vector<ScreenId>& drawn_by_video) {
  main_delay_->wait();
  log_->record("overlay_pool.sync",
               json::Ordered::array({overlay_arg(overlay), strings_arg(drawn_by_video)}));
  json::Ordered entry = json::Ordered::object();
  // Uses wall_clock(), so the log gets no "now" entry. The time is floored to whole milliseconds:
  // 1700000000.0009 s gives 1700000000000.
  entry["unix_ms"] = std::chrono::floor<std::chrono::milliseconds>(platform_->wall_clock())
                         .time_since_epoch()
                         .count();
  entry["frame"] = overlay_arg(overlay);
  entry["drawn_by_video"] = strings_arg(drawn_by_video);
  std::lock_guard lock(mutex_);
  syncs_.push_back(std::move(entry));
}

std::vector<json::Ordered> FakeOverlayPool::syncs() const {
  std::lock_guard lock(mutex_);
  return syncs_;
}

FakeWorkspace::FakeWorkspace(std::shared_ptr<CallLog> log,
                             std::shared_ptr<const FakePlatform> platform,
                             std::shared_ptr<const MainDelay> main_delay)
    : log_(std::move(log)), platform_(std::move(platform)), main_delay_(std::move(main_delay)) {}

void FakeWorkspace::set_failure(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(error);
}

// Returns a copy, so the failure repeats on both workspace queries until it is cleared.
std::optional<std::string> FakeWorkspace::failure() {
  std::lock_guard lock(mutex_);
  return failure_;
}

Result<std::vector<ScreenId>> FakeWorkspace::screen_ids() {
  main_delay_->wait();
  log_->record("workspace.screen_ids");
  if (auto error = failure()) return Err(std::move(*error));
  return platform_->screen_ids();
}

Result<ScreenLayout> FakeWorkspace::screen_layout() {
  main_delay_->wait();
  log_->record("workspace.screen_layout");
  if (auto error = failure()) return Err(std::move(*error));
  ScreenLayout layout;
  // A 2880 by 1800 screen at scale 1.5 becomes "2880x1800 @1.5", paired with its id in the
  // platform's order, so a change of size or scale alone changes the layout.
  for (auto& s : platform_->screens())
    layout.emplace_back(std::move(s.id),
                        fmt::format("{}x{} @{}", s.width_px, s.height_px, s.scale));
  return layout;
}

}  // namespace fakes
