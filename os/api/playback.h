#pragma once
// Video playback for the primary video road: one pipeline per file that decodes it once and
// loops it, and per window a sink that shows the pipeline's pictures in a view, with a freeze
// picture above them. `Playback` is main-thread only; `FrameSource` serves any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "os/api/geometry.h"
#include "os/api/layers.h"
#include "os/api/picture.h"
#include "os/api/windows.h"

namespace os {

using PipelineId = std::uint64_t;
using SinkId = std::uint64_t;

// Where a stage of a pipeline stands; `error` is set when it failed.
struct StageStatus {
  enum class State { Undecided, Ready, Failed };
  State state = State::Undecided;
  std::string error;
};

struct VideoSize {
  double width = 0;
  double height = 0;
};

// Milliseconds spent making the two parts of a pipeline.
struct StartTimes {
  double player_ms = 0;
  double looper_ms = 0;
};

struct RebuildTimes {
  double item_ms = 0;
  double looper_ms = 0;
  bool item_reused = false;  // the item prepared at the decoder release was used
};

class Playback {
 public:
  virtual ~Playback() = default;

  // Opens the file at `path` and starts loading it, paused. Fails when the system cannot play
  // video at all (a missing part, with what to install).
  virtual Result<PipelineId> open(const std::string& path) = 0;
  // Whether the file loaded: ready once its video can be shown; failed with the reason.
  virtual StageStatus item_status(PipelineId id) = 0;
  // The video's size in pixels; none before the item is ready or while the decoder is released.
  virtual std::optional<VideoSize> presentation_size(PipelineId id) = 0;
  // Plays the pipeline muted and starts looping the whole file.
  virtual StartTimes start(PipelineId id) = 0;
  // Whether the loop is armed.
  virtual StageStatus looper_status(PipelineId id) = 0;
  virtual void pause(PipelineId id) = 0;
  virtual void play(PipelineId id, double rate) = 0;
  // Changes the rate while playing; answers the rate now in force.
  virtual double set_rate(PipelineId id, double rate) = 0;
  // 2: playing, 1: waiting to play, 0: paused.
  virtual int time_control(PipelineId id) = 0;
  // Seconds into the file, within the loop.
  virtual double current_time(PipelineId id) = 0;
  virtual void set_muted(PipelineId id, bool muted) = 0;
  virtual void set_volume(PipelineId id, double volume) = 0;
  // Lets the decoder and its buffers go; the sinks stay and keep their freeze pictures.
  virtual void release_decoder(PipelineId id) = 0;
  // Loads the file again after a release, paused, with the loop armed; the item and looper
  // stages report the progress.
  virtual RebuildTimes rebuild(PipelineId id) = 0;
  // Jumps to `seconds`; the loop goes on from the start afterwards. `exact` lands on that very
  // frame, otherwise on the nearest key frame.
  virtual void seek(PipelineId id, double seconds, bool exact) = 0;
  // Stops and frees the pipeline; its sinks must be detached first.
  virtual void close(PipelineId id) = 0;

  // Shows the pipeline inside `view`: a video picture and, above it, a freeze picture.
  virtual SinkId attach(PipelineId id, ViewId view) = 0;
  virtual void detach(SinkId sink) = 0;
  // Pictures that reached the sink so far.
  virtual std::uint64_t frames_shown(SinkId sink) = 0;
  // Lays the video out over `frame` (view pixels, y down, may reach beyond the view) by `fit`;
  // only the part inside the view is drawn.
  virtual void set_layout(SinkId sink, const Rect& frame, Fit fit) = 0;
  // Shows `frame` (opaque) above the video, laid over the whole view by `fit`; null hides it.
  virtual void set_freeze(SinkId sink, std::shared_ptr<const Picture> frame, Fit fit) = 0;
  // Draws `overlay` (view pixels) over the whole view: over every picture of the sink, the view
  // around it and the freeze picture; null removes it.
  virtual void set_overlay(SinkId sink, std::shared_ptr<const OverlayImage> overlay) = 0;

  // Handles what the pipelines reported since the last call (errors, loop ends, state changes).
  // The main thread calls it on every turn of its loop.
  virtual void pump() = 0;
};

class FrameSource {
 public:
  // Asked now and then while a frame is read; true gives the frame up ("cancelled").
  using Cancelled = std::function<bool()>;

  virtual ~FrameSource() = default;
  // The picture shown at `seconds` into the file, upright, scaled down with its aspect kept to
  // fit `max_width` × `max_height` (0 × 0: no limit), opaque; the reason when there is none.
  // `cancelled` may be empty.
  virtual Result<Picture> frame_at(const std::string& path, double seconds, int max_width,
                                   int max_height, const Cancelled& cancelled) = 0;
};

}  // namespace os
