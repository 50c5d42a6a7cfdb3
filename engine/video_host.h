#pragma once
// The video hosts: each makes video wallpaper windows, one per screen, and plays them. The engine
// has two (the primary player and the libmpv fallback); the session keeps each window together
// with the host that made it and calls every window operation on that host. Each operation does
// its window work as a main-thread job and blocks until it has run.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "engine/core/media.h"
#include "engine/core/overlay.h"
#include "engine/core/renderer.h"

// One video wallpaper window on one screen. Destroying it closes the window.
class VideoWindow {
 public:
  virtual ~VideoWindow() = default;
};

class VideoHost {
 public:
  virtual ~VideoHost() = default;

  // A window playing `path` on `screen`, not yet shown, or the host's error. `fps_cap` is the
  // frame-rate cap of the window's playback; a host without a cap ignores it.
  virtual Result<std::unique_ptr<VideoWindow>, RenderError> create(const ScreenId& screen,
                                                                   const std::string& path,
                                                                   std::uint32_t fps_cap) = 0;

  // Window operations; `window` must have been made by this host.
  virtual void show(VideoWindow& window) = 0;
  virtual void set_paused(VideoWindow& window, bool paused) = 0;
  virtual void set_speed(VideoWindow& window, double rate) = 0;
  virtual void set_gravity(VideoWindow& window, FitMode fit) = 0;
  virtual void set_overlay(VideoWindow& window, const std::optional<OverlayFrame>& overlay) = 0;
  virtual void set_audio(VideoWindow& window, bool on) = 0;
  // The cap from now on; only the libmpv host has one, so only its windows get this call.
  virtual void set_fps_cap(VideoWindow& window, std::uint32_t fps) = 0;

  // The screens this host can put windows on, in the host's order.
  virtual std::vector<ScreenId> screens() = 0;
};
