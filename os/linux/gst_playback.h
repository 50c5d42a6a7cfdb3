#pragma once
// Video playback through GStreamer: per file one pipeline (`uridecodebin`, the video turned
// upright by `videoflip` into a `tee` with one branch per window, the sound through a volume into
// the audio sink), looped by segment seeks; per window a branch drawing with `ximagesink` into a
// child of the window's view, and a freeze child above it. There is no GLib main loop: each bus
// hands its messages to a queue and wakes the event loop; `pump` handles them on the main thread.
// The overlay is blended into each branch by `overlaycomposition`, into the view's background
// around the video and into the freeze picture. X keeps no picture of a window that is not on
// screen, so an exposed video child (its window shown, or uncovered) has its sink draw the last
// picture again: the first picture, drawn before the window is shown, appears with it.
// GStreamer is initialised (and its plugins scanned) by the first `open`, so an engine that
// plays no video never pays for it.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "os/api/playback.h"

namespace os::linux_x11 {
class X11Backend;
}

namespace os::linux_gst {

class GstPlayback final : public Playback {
 public:
  // The views live on the backend's connection; its loop is woken when a pipeline reports and
  // hands on the video children's exposures.
  explicit GstPlayback(linux_x11::X11Backend& backend);
  ~GstPlayback() override;
  GstPlayback(const GstPlayback&) = delete;
  GstPlayback& operator=(const GstPlayback&) = delete;

  Result<PipelineId> open(const std::string& path) override;
  StageStatus item_status(PipelineId id) override;
  std::optional<VideoSize> presentation_size(PipelineId id) override;
  StartTimes start(PipelineId id) override;
  StageStatus looper_status(PipelineId id) override;
  void pause(PipelineId id) override;
  void play(PipelineId id, double rate) override;
  double set_rate(PipelineId id, double rate) override;
  int time_control(PipelineId id) override;
  double current_time(PipelineId id) override;
  void set_muted(PipelineId id, bool muted) override;
  void set_volume(PipelineId id, double volume) override;
  void release_decoder(PipelineId id) override;
  RebuildTimes rebuild(PipelineId id) override;
  void seek(PipelineId id, double seconds, bool exact) override;
  void close(PipelineId id) override;
  SinkId attach(PipelineId id, ViewId view) override;
  void detach(SinkId sink) override;
  std::uint64_t frames_shown(SinkId sink) override;
  void set_layout(SinkId sink, const Rect& frame, Fit fit) override;
  void set_freeze(SinkId sink, std::shared_ptr<const Picture> frame, Fit fit) override;
  void set_overlay(SinkId sink, std::shared_ptr<const OverlayImage> overlay) override;
  void pump() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Whether a video decoder element of that factory and class decodes in hardware: its class says
// "Hardware", or it is one of the older VA-API, V4L2 or NVIDIA decoders.
bool is_hardware_decoder(std::string_view factory, std::string_view klass);

// Whether the pipelines decode in hardware: some pipeline holds a video decoder and every such
// decoder is a hardware one. As the main loop last saw it; any thread.
bool hardware_decoding();

}  // namespace os::linux_gst
