#pragma once
// The X root window's background as the system desktop picture: one pixmap for all monitors,
// named by the root properties _XROOTPMAP_ID and ESETROOT_PMAP_ID that other X programs read, and
// kept by the server after the engine exits. _KESTARA_DESKTOP_PICTURES records which file each
// screen shows while the pixmap is the engine's, and the pixmap of another program the engine's
// replaced; another program's pixmap is read and shown again, never freed.

#include <X11/Xlib.h>

#include <functional>

#include "os/api/desktop_picture.h"

namespace os::linux_x11 {

class X11RootPicture final : public DesktopPictures {
 public:
  // `display` is the main thread's connection; `changed` runs after every change of the picture.
  X11RootPicture(Display* display, std::function<void()> changed)
      : display_(display), changed_(std::move(changed)) {}

  Result<void> set(const Picture& picture, const std::string& path,
                   const std::vector<DesktopTarget>& targets) override;
  std::map<std::string, std::string> paths() override;
  // Nobody also when _XROOTPMAP_ID names no live pixmap.
  DesktopOrigin origin() override;
  // Reads the pixmap once, with its own size and depth; it stays the other program's.
  Result<std::string> save_other(const std::string& folder) override;
  // Compares the pixmap with the copy pixel for pixel before it shows it again; the engine's own
  // record goes with its pixmap.
  bool put_back_other(const Picture& copy) override;
  Result<void> set_whole(const Picture& picture) override;
  // Deletes _XROOTPMAP_ID and ESETROOT_PMAP_ID with the engine's record.
  Result<void> clear() override;

 private:
  Display* display_;
  std::function<void()> changed_;
};

// The pixmap the root shows as the desktop picture when it has the root's size and depth; none
// (0) otherwise.
Pixmap root_picture(Display* display);

}  // namespace os::linux_x11
