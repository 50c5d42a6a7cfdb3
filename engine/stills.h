#pragma once
// What the session uses of the still wallpapers, the standalone overlay windows and the screen
// queries. The still renderer itself is a `renderer::WallpaperRenderer` (engine/core/renderer.h):
// `apply` checks the still, narrows the connected screens to the request's, sets the system
// desktop picture and shows the still windows; `set_gravity` records a screen's fit. Every
// operation here runs its window work as a main-thread job while the caller waits.

#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "engine/core/media.h"
#include "engine/core/overlay.h"
#include "engine/core/screens.h"

// The still windows that the still renderer shows.
class StaticWindowPool {
 public:
  virtual ~StaticWindowPool() = default;

  // Closes the still windows of those screens; the system desktop picture shows again there.
  virtual void stop_screens(const std::vector<ScreenId>& screens) = 0;
  virtual void stop_all() = 0;
};

// The overlay windows for screens whose overlay is not drawn inside a video window.
class OverlayWindowPool {
 public:
  virtual ~OverlayWindowPool() = default;

  // Mounts, updates or removes the standalone overlay windows for `overlay` (none removes them),
  // never on one of `drawn_by_video` (sorted ids of the screens whose video windows draw the
  // overlay themselves). Does nothing when there is no overlay and none is mounted.
  virtual void sync(const std::optional<OverlayFrame>& overlay,
                    const std::vector<ScreenId>& drawn_by_video) = 0;
};

// The connected screens.
class Workspace {
 public:
  virtual ~Workspace() = default;

  // Every connected screen in the system's order, or why the screens cannot be read.
  virtual Result<std::vector<ScreenId>> screen_ids() = 0;
  // Every connected screen with its descriptor text; equal texts mean an unchanged screen.
  virtual Result<ScreenLayout> screen_layout() = 0;
};
