#pragma once
// The standalone overlay windows: one desktop-level, click-through window per screen that shows
// the timer overlay without a video window of its own. Without a compositor a window cannot let
// the desktop through, so its view shows a backdrop (the screen's still picture, or the desktop
// picture under it) with the overlay painted over.

#include <atomic>
#include <optional>
#include <vector>

#include "engine/stills.h"

class NativeOverlayWindowPool final : public OverlayWindowPool {
 public:
  ~NativeOverlayWindowPool() override;

  void sync(const std::optional<OverlayFrame>& overlay,
            const std::vector<ScreenId>& drawn_by_video) override;

 private:
  std::atomic<bool> has_windows_{false};
};
