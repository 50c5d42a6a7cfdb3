#pragma once
// What the lock screen needs of the screens, the desktop picture and the X screen saver. The
// engine's host runs each call as a main-thread job and blocks; tests install a recording one.

#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "engine/core/media.h"
#include "engine/core/overlay.h"

namespace lock_screen {

struct DesktopImage {
  ScreenId screen;
  std::optional<std::string> path;  // none when the screen reports no picture

  bool operator==(const DesktopImage&) const = default;
};

class Host {
 public:
  virtual ~Host() = default;

  // The attached screens.
  virtual Result<std::vector<ScreenId>> screen_ids() = 0;
  // The current desktop picture of those of `screens` that are attached, in the system's order.
  virtual Result<std::vector<DesktopImage>> desktop_images(
      const std::vector<ScreenId>& screens) = 0;
  // Sets `path` as the desktop picture of `screens` (fill).
  virtual Result<void> set_desktop_image(const std::string& path,
                                         const std::vector<ScreenId>& screens) = 0;
  // Writes a JPEG of the video's frame at 1 s, else at 0 s, to `still` (atomically).
  virtual Result<void> write_video_still(const std::string& video, const std::string& still) = 0;
  // The server's screen saver can be ours.
  virtual bool saver_available() = 0;
  // The saver shows the current desktop picture from now on.
  virtual Result<void> show_desktop_picture() = 0;
  // The saver is the server's own again.
  virtual void release_saver() = 0;
  // Draws `frame` over the lock screen while it shows a still; none removes it.
  virtual void show_overlay(const std::optional<OverlayFrame>& frame) = 0;
  // The main display's id; none when unknown.
  virtual std::optional<ScreenId> main_display() = 0;
};

// Installed once at start, before any lock-screen call; tests may install again.
void install_host(Host* host);
Host& host();

}  // namespace lock_screen
