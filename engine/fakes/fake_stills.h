#pragma once
// Recording fakes of the still renderer, the still and overlay window pools and the screen
// queries. Calls are logged as "stills.apply", "stills.set_gravity", "still_windows.stop_screens",
// "still_windows.stop_all", "overlay_pool.sync", "workspace.screen_ids" and
// "workspace.screen_layout". The workspace reads the platform's screens.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/renderer.h"
#include "engine/fakes/call_log.h"
#include "engine/fakes/fake_platform.h"
#include "engine/stills.h"

namespace fakes {

class FakeStillRenderer final : public renderer::WallpaperRenderer {
 public:
  explicit FakeStillRenderer(std::shared_ptr<CallLog> log);

  // `apply` fails with this error from now on; none makes it succeed again.
  void set_apply_failure(std::optional<RenderError> error);

  Result<void, RenderError> apply(const ApplyRequest& request) override;
  void set_gravity(const ScreenId& screen, FitMode fit) override;

 private:
  const std::shared_ptr<CallLog> log_;
  std::mutex mutex_;
  std::optional<RenderError> failure_;
};

class FakeStillWindows final : public StaticWindowPool {
 public:
  explicit FakeStillWindows(std::shared_ptr<CallLog> log);

  void stop_screens(const std::vector<ScreenId>& screens) override;
  void stop_all() override;

 private:
  const std::shared_ptr<CallLog> log_;
};

class FakeOverlayPool final : public OverlayWindowPool {
 public:
  explicit FakeOverlayPool(std::shared_ptr<CallLog> log);

  void sync(const std::optional<OverlayFrame>& overlay,
            const std::vector<ScreenId>& drawn_by_video) override;

 private:
  const std::shared_ptr<CallLog> log_;
};

// Describes each screen as "<width_px>x<height_px> @<scale>", so a changed size or scale reads as
// a changed screen.
class FakeWorkspace final : public Workspace {
 public:
  FakeWorkspace(std::shared_ptr<CallLog> log, std::shared_ptr<const FakePlatform> platform);

  // Both queries fail with this text from now on (the screens cannot be read); none heals them.
  void set_failure(std::optional<std::string> error);

  Result<std::vector<ScreenId>> screen_ids() override;
  Result<ScreenLayout> screen_layout() override;

 private:
  std::optional<std::string> failure();

  const std::shared_ptr<CallLog> log_;
  const std::shared_ptr<const FakePlatform> platform_;
  std::mutex mutex_;
  std::optional<std::string> failure_;
};

}  // namespace fakes
