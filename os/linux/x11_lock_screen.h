#pragma once
// The lock screen on X: the MIT-SCREEN-SAVER window. Setting the saver's attributes on the root
// makes the server create its window with them whenever the saver comes on (idle, `xset s
// activate`, a locker); the background is the root's desktop picture, so the server paints the
// lock picture itself. While the engine holds the attributes they follow the desktop picture, and
// an overlay is composed over that picture into the live saver window's background.

#include <X11/Xlib.h>

#include <vector>

#include "os/api/lock_screen.h"
#include "os/linux/x11_backend.h"

namespace os::linux_x11 {

class X11LockScreen final : public LockScreen {
 public:
  // Main thread, once the backend is made.
  explicit X11LockScreen(X11Backend& backend);

  bool available() override { return available_; }
  Result<void> show_desktop_picture() override;
  void release() override;
  bool showing() override;
  void set_overlay(const std::vector<ScreenOverlay>& overlays) override;

  // Main thread: the root's desktop picture changed; the saver takes it while we hold it.
  void desktop_picture_changed();

 private:
  // The saver's live window while the saver is on; 0 otherwise.
  ::Window live_window() const;
  Result<void> set_attributes();
  // The live saver window's background: the desktop picture with the overlays over it.
  void paint_live(::Window live, Pixmap picture);

  X11Backend& backend_;
  Display* display_;
  bool available_ = false;
  bool held_ = false;
  std::vector<ScreenOverlay> overlays_;
};

}  // namespace os::linux_x11
