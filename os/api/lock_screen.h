#pragma once
// The screen the system shows while the session is idle or locked. On X it is the screen saver's
// window, which the server makes with the attributes its owner set; the engine sets them so that
// the saver shows the desktop picture (the lock-screen still) and, while it is on, draws the timer
// over it. The engine never locks the session itself. Main thread only, unless said otherwise.

#include <cstdint>
#include <vector>

#include "common/result.h"
#include "os/api/geometry.h"
#include "os/api/layers.h"

namespace os {

// An overlay painted for one screen: the screen's frame (points, as `Screen::frame`) and the
// image with its offset in that screen, device pixels, y down.
struct ScreenOverlay {
  Rect screen;
  OverlayImage image;
};

class LockScreen {
 public:
  virtual ~LockScreen() = default;

  // Whether the engine can show anything there (the X server has MIT-SCREEN-SAVER). Any thread.
  virtual bool available() = 0;
  // From now on, until `release`, the lock screen shows the current desktop picture, also after
  // each later change of it. Fails with "the X screen saver belongs to another program".
  virtual Result<void> show_desktop_picture() = 0;
  // The lock screen is the system's own again.
  virtual void release() = 0;
  // Whether the lock screen shows now and is ours.
  virtual bool showing() = 0;
  // Draws `overlays` over the lock screen while it shows, from now on; empty removes them.
  virtual void set_overlay(const std::vector<ScreenOverlay>& overlays) = 0;
};

}  // namespace os
