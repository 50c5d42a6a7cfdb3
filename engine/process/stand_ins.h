#pragma once
// The stand-in for the primary video host, whose backend is missing here (there is no AVFoundation
// on this system): creating a window fails with "AVFoundation is not available on this system";
// the other calls do nothing.

#include "engine/core/renderer.h"
#include "engine/stills.h"
#include "engine/video_host.h"

namespace process {

// The primary video host: every window fails at once, so the fallback engine plays under Auto.
class UnavailableVideoHost final : public VideoHost {
 public:
  Result<std::unique_ptr<VideoWindow>, RenderError> create(const ScreenId& screen,
                                                           const std::string& path,
                                                           std::uint32_t fps_cap) override;
  void show(VideoWindow&) override {}
  void set_paused(VideoWindow&, bool) override {}
  void set_speed(VideoWindow&, double) override {}
  void set_gravity(VideoWindow&, FitMode) override {}
  void set_overlay(VideoWindow&, const std::optional<OverlayFrame>&) override {}
  void set_audio(VideoWindow&, bool) override {}
  void set_fps_cap(VideoWindow&, std::uint32_t) override {}
  // The connected screens, already the real ones.
  std::vector<ScreenId> screens() override;
};

}  // namespace process
