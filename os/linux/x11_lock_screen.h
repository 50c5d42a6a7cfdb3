#pragma once
// The lock screen on X: the MIT-SCREEN-SAVER window. Setting the saver's attributes on the root
// makes the server create its window with them whenever the saver comes on (idle, `xset s
// activate`, a locker); the background is the root's desktop picture, so the server paints the
// lock picture itself. While the engine holds the attributes they follow the desktop picture.

#include <X11/Xlib.h>

#include "os/api/lock_screen.h"

namespace os::linux_x11 {

class X11LockScreen final : public LockScreen {
 public:
  // `display` is the main thread's connection (may be null: no X).
  explicit X11LockScreen(Display* display);

  bool available() override { return available_; }
  Result<void> show_desktop_picture() override;
  void release() override;
  std::uint64_t window() override;

  // Main thread: the root's desktop picture changed; the saver takes it while we hold it.
  void desktop_picture_changed();

 private:
  // The saver's live window while the saver is on; 0 otherwise.
  ::Window live_window() const;
  Result<void> set_attributes();

  Display* display_;
  bool available_ = false;
  bool held_ = false;
};

}  // namespace os::linux_x11
