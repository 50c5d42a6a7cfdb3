#pragma once
// Scripted video playback for tests. Each file gets a script (how its stages go, its size); the
// model answers from it, advances the sinks' counters and the playing time on every read, and
// logs every call in order ("open /a.mp4 -> 1", "start 1", "seek 1 2.5 inexact", ...). Its
// frame source answers scripted pictures or errors.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "os/api/playback.h"

namespace os::model {

struct PipelineScript {
  std::optional<std::string> open_error = std::nullopt;  // `open` fails with it
  // The item and the looper decide after this many status polls (0: at the first); never
  // when none.
  std::optional<int> item_after = 0;
  std::optional<std::string> item_error = std::nullopt;  // what the item fails with when it decides
  std::optional<int> looper_after = 0;
  std::optional<std::string> looper_error = std::nullopt;
  VideoSize size{1920, 1080};
  double duration = 10;
  double step = 0.04;  // seconds the time moves on each read while playing
  bool frames = true;  // a read of a sink's counter while playing finds one more picture
};

class PlaybackModel final : public Playback, public FrameSource {
 public:
  // --- driving it
  void script(const std::string& path, PipelineScript script);
  // What `frame_at` answers from now on.
  void script_frame(Result<Picture> answer);
  void set_time(PipelineId id, double seconds);
  void set_frames(PipelineId id, bool frames);
  // Clears the scripts, the pipelines and the log; ids start at 1 again.
  void reset();

  // --- inspecting it
  std::vector<std::string> log() const;
  bool is_open(PipelineId id) const;
  std::optional<PipelineId> pipeline_of(SinkId sink) const;
  // The freeze picture a sink shows, null when none.
  std::shared_ptr<const Picture> freeze(SinkId sink) const;
  std::optional<std::pair<Rect, Fit>> layout(SinkId sink) const;
  std::shared_ptr<const OverlayImage> overlay(SinkId sink) const;
  bool muted(PipelineId id) const;

  // --- Playback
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
  void pump() override {}

  // --- FrameSource
  Result<Picture> frame_at(const std::string& path, double seconds, int max_width, int max_height,
                           const Cancelled& cancelled) override;

 private:
  struct Pipe {
    PipelineScript script;
    int item_polls = 0;
    int looper_polls = 0;
    bool started = false;
    bool released = false;
    bool parked = false;
    bool muted = true;
    int control = 0;
    double rate = 1;
    double time = 0;
  };
  struct Sink {
    PipelineId pipeline = 0;
    std::uint64_t frames = 0;
    std::shared_ptr<const Picture> freeze;
    std::optional<std::pair<Rect, Fit>> layout;
    std::shared_ptr<const OverlayImage> overlay;
  };

  void record(std::string line);
  StageStatus decide(int& polls, const std::optional<int>& after,
                     const std::optional<std::string>& error);

  mutable std::mutex mutex_;
  std::map<std::string, PipelineScript> scripts_;
  std::map<PipelineId, Pipe> pipes_;
  std::map<SinkId, Sink> sinks_;
  std::uint64_t next_id_ = 1;
  std::vector<std::string> log_;
  Result<Picture> frame_answer_ = Picture{4, 2, 16, std::vector<std::uint8_t>(32, 0x80)};
};

}  // namespace os::model
