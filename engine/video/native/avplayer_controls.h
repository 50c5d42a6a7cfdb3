#pragma once
// The primary host's playback controls as main-thread jobs: pause and resume, speed, sound, fit
// and overlay, and the layout of a window's pictures for a fit. Each job answers what the
// calling operation needs to print.

#include <cstdint>
#include <optional>
#include <string>

#include "engine/core/overlay.h"
#include "engine/core/renderer.h"
#include "engine/video/native/avplayer_pool.h"
#include "os/api/geometry.h"
#include "os/api/playback.h"

namespace avplayer {

struct PauseOutcome {
  enum class Kind { Paused, Resumed, AlreadyResuming, NoPipeline };
  Kind kind = Kind::NoPipeline;
  std::uint64_t epoch = 0;
  bool rebuilt = false;
  os::PipelineId player = 0;  // which pipeline of the file the threads look after
};

// The backend's pipelines.
os::Playback& playback();

// Main thread, each of them.
PauseOutcome pause_resume_job(const std::string& key, bool paused);
// False when the pipeline is gone.
bool speed_job(const std::string& key, double speed);
// False when the window or the pipeline is gone.
bool audio_job(const std::string& key, std::uint64_t id, bool on);
// False when the window is gone.
bool gravity_job(const std::string& key, std::uint64_t id, FitMode fit);
// Builds or updates the window's timer overlay and draws it; false when the window is gone.
bool overlay_job(std::uint64_t id, const std::optional<OverlayFrame>& overlay);

// The video's frame inside a window's bounds, in points: the bounds, except for Center, where
// the video keeps its own pixel size, centred (cropped by the window when larger).
os::Rect player_layer_frame(FitMode fit, const os::Rect& bounds, os::VideoSize size, double scale);
// Lays out the window's video and its freeze picture for `fit`. Main thread.
void apply_gravity(PlayerWindowState& window, FitMode fit, os::VideoSize size);
// How the freeze picture fills the window for `fit`.
os::Fit contents_gravity(FitMode fit);

// The shortest decimal text that reads back as `value`, without a fraction when whole.
std::string number(double value);

}  // namespace avplayer
