#pragma once
// Stand-ins for the renderers whose backends are missing here: the still renderer, the still
// windows and the standalone overlay windows. Fallible calls fail with "not available yet: still
// wallpapers"; the others do nothing.

#include "engine/core/renderer.h"
#include "engine/stills.h"

namespace process {

class UnavailableStills final : public renderer::WallpaperRenderer {
 public:
  Result<void, RenderError> apply(const ApplyRequest& request) override;
  void set_gravity(const ScreenId&, FitMode) override {}
};

class UnavailableStillWindows final : public StaticWindowPool {
 public:
  void stop_screens(const std::vector<ScreenId>&) override {}
  void stop_all() override {}
};

class UnavailableOverlayPool final : public OverlayWindowPool {
 public:
  void sync(const std::optional<OverlayFrame>&, const std::vector<ScreenId>&) override {}
};

}  // namespace process
