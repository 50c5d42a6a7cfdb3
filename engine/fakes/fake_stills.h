#pragma once
// Recording fakes of the still renderer, the still and overlay window pools and the screen
// queries. Calls are logged as "stills.apply", "stills.set_gravity", "still_windows.stop_screens",
// "still_windows.stop_all", "overlay_pool.sync", "workspace.screen_ids" and
// "workspace.screen_layout". The workspace reads the platform's screens. The still renderer makes
// the real checks against the platform's screens and keeps each screen's still, with its fit,
// until the still windows stop it. Every operation first waits the main-thread delay.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/renderer.h"
#include "engine/fakes/call_log.h"
#include "engine/fakes/fake_platform.h"
#include "engine/fakes/main_delay.h"
#include "engine/stills.h"

namespace fakes {

// The stills on the screens, shared by the still renderer and the still windows.
class StillScreens {
 public:
  struct Still {
    std::string path;
    FitMode fit = FitMode::Fill;
  };

  // Each screen's still, in ascending byte order of the ids.
  std::map<ScreenId, Still> shown() const;
  void show(const std::vector<ScreenId>& screens, const std::string& path);
  void set_fit(const ScreenId& screen, FitMode fit);
  void stop(const std::vector<ScreenId>& screens);  // none: every screen

 private:
  mutable std::mutex mutex_;
  std::map<ScreenId, Still> shown_;
  std::map<ScreenId, FitMode> fits_;
};

class FakeStillRenderer final : public renderer::WallpaperRenderer {
 public:
  FakeStillRenderer(std::shared_ptr<CallLog> log, std::shared_ptr<const FakePlatform> platform,
                    std::shared_ptr<StillScreens> screens,
                    std::shared_ptr<const MainDelay> main_delay);

  // `apply` fails with this error from now on; none makes it succeed again.
  void set_apply_failure(std::optional<RenderError> error);

  Result<void, RenderError> apply(const ApplyRequest& request) override;
  void set_gravity(const ScreenId& screen, FitMode fit) override;

 private:
  const std::shared_ptr<CallLog> log_;
  const std::shared_ptr<const FakePlatform> platform_;
  const std::shared_ptr<StillScreens> screens_;
  const std::shared_ptr<const MainDelay> main_delay_;
  std::mutex mutex_;
  std::optional<RenderError> failure_;
};

class FakeStillWindows final : public StaticWindowPool {
 public:
  FakeStillWindows(std::shared_ptr<CallLog> log, std::shared_ptr<StillScreens> screens,
                   std::shared_ptr<const MainDelay> main_delay);

  void stop_screens(const std::vector<ScreenId>& screens) override;
  void stop_all() override;

 private:
  const std::shared_ptr<CallLog> log_;
  const std::shared_ptr<StillScreens> screens_;
  const std::shared_ptr<const MainDelay> main_delay_;
};

class FakeOverlayPool final : public OverlayWindowPool {
 public:
  FakeOverlayPool(std::shared_ptr<CallLog> log, std::shared_ptr<const FakePlatform> platform,
                  std::shared_ptr<const MainDelay> main_delay);

  void sync(const std::optional<OverlayFrame>& overlay,
            const std::vector<ScreenId>& drawn_by_video) override;

  // Every sync, oldest first: {"unix_ms": the wall clock at the call, "frame", "drawn_by_video"}.
  std::vector<json::Ordered> syncs() const;

 private:
  const std::shared_ptr<CallLog> log_;
  const std::shared_ptr<const FakePlatform> platform_;
  const std::shared_ptr<const MainDelay> main_delay_;
  mutable std::mutex mutex_;
  std::vector<json::Ordered> syncs_;
};

// Describes each screen as "<width_px>x<height_px> @<scale>", so a changed size or scale reads as
// a changed screen.
class FakeWorkspace final : public Workspace {
 public:
  FakeWorkspace(std::shared_ptr<CallLog> log, std::shared_ptr<const FakePlatform> platform,
                std::shared_ptr<const MainDelay> main_delay);

  // Both queries fail with this text from now on (the screens cannot be read); none heals them.
  void set_failure(std::optional<std::string> error);

  Result<std::vector<ScreenId>> screen_ids() override;
  Result<ScreenLayout> screen_layout() override;

 private:
  std::optional<std::string> failure();

  const std::shared_ptr<CallLog> log_;
  const std::shared_ptr<const FakePlatform> platform_;
  const std::shared_ptr<const MainDelay> main_delay_;
  std::mutex mutex_;
  std::optional<std::string> failure_;
};

}  // namespace fakes
