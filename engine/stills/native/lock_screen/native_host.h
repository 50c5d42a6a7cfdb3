#pragma once
// The engine's lock-screen host: the screens and the desktop picture through the still
// wallpapers' main-thread jobs, the X screen saver through `os::LockScreen`, and video stills
// through FFmpeg.

#include "engine/stills/native/lock_screen/host.h"

namespace lock_screen {

class NativeHost final : public Host {
 public:
  Result<std::vector<ScreenId>> screen_ids() override;
  Result<std::vector<DesktopImage>> desktop_images(const std::vector<ScreenId>& screens) override;
  Result<void> set_desktop_image(const std::string& path,
                                 const std::vector<ScreenId>& screens) override;
  Result<std::string> save_other_desktop(const std::string& dir) override;
  Result<void> put_back_desktop(const std::optional<std::string>& copy) override;
  Result<void> write_video_still(const std::string& video, const std::string& still,
                                 const std::function<bool()>& cancelled) override;
  bool saver_available() override;
  // Without a screen-saver extension it prints that once and succeeds: the desktop picture is
  // all the engine can show.
  Result<void> show_desktop_picture() override;
  void release_saver() override;
  // Paints the overlay into the saver's window while it shows our still, once a second and on
  // every change.
  void show_overlay(const std::optional<OverlayFrame>& frame) override;
  // The first screen, the primary monitor, when it is a display.
  std::optional<ScreenId> main_display() override;
};

}  // namespace lock_screen
