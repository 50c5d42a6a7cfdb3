#pragma once
// Still wallpapers (the checks are `static_renderer::validate` and `select_screens`): each chosen
// screen gets the picture as its system desktop picture and a desktop-level window showing it with
// the screen's fit. The picture is decoded once per apply, before anything changes, and shared by
// every window of that apply.

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "engine/core/renderer.h"
#include "engine/stills.h"
#include "os/api/picture.h"

// The still windows, one per screen, in a table only the main thread touches.
class NativeStaticWindowPool final : public StaticWindowPool {
 public:
  // Shows `picture` on the chosen screens with their fits (fill when absent).
  Result<void> apply(std::shared_ptr<const os::Picture> picture,
                     const std::vector<ScreenId>& screens, const std::map<ScreenId, FitMode>& fits);
  void set_gravity(const ScreenId& screen, FitMode fit);
  void stop_screens(const std::vector<ScreenId>& screens) override;
  void stop_all() override;

 private:
  std::atomic<bool> has_windows_{false};
};

class StaticRenderer final : public renderer::WallpaperRenderer {
 public:
  explicit StaticRenderer(std::shared_ptr<NativeStaticWindowPool> pool) : pool_(std::move(pool)) {}

  Result<void, RenderError> apply(const ApplyRequest& request) override;
  void set_gravity(const ScreenId& screen, FitMode fit) override;

 private:
  std::map<ScreenId, FitMode> gravities_;
  std::shared_ptr<NativeStaticWindowPool> pool_;
};
