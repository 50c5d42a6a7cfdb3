#pragma once
// What the lock screen needs of the screens, the desktop picture and the X screen saver. The
// engine's host runs each call as a main-thread job and blocks; tests install a recording one.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "engine/core/media.h"
#include "engine/core/overlay.h"

namespace lock_screen {

// Who made what the desktop shows.
enum class DesktopOrigin {
  Engine,  // the engine, which knows the file of each screen it set
  Nobody,  // the desktop shows no picture at all
  Other,   // another program, which left no file the engine can name
};

struct DesktopImage {
  ScreenId screen;
  std::optional<std::string> path;  // none when the screen reports no picture
  DesktopOrigin origin = DesktopOrigin::Engine;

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
  // Copies the picture another program set as the desktop into `dir`, once for the whole
  // desktop; the copy's path.
  virtual Result<std::string> save_other_desktop(const std::string& dir) = 0;
  // Puts the desktop back as the engine found it: the other program's picture that
  // `save_other_desktop` copied (while it lives, else the copy across the whole desktop), or no
  // picture at all. The copy may be deleted afterwards.
  virtual Result<void> put_back_desktop(const std::optional<std::string>& copy) = 0;
  // Writes a JPEG of the video's frame at 1 s, else at 0 s, to `still` (atomically); given up
  // (an error, nothing written) as soon as `cancelled` answers true.
  virtual Result<void> write_video_still(const std::string& video, const std::string& still,
                                         const std::function<bool()>& cancelled) = 0;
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
