/*
 * Plays the part of a video pipeline without decoding anything: a file's script decides how
 * opening and the later stages turn out. `open` copies the script into a new pipeline, status
 * polls count towards its decisions, and reading the time or a sink's frame counter moves playback
 * on. Sinks are stored apart from pipelines and refer to them by id. Public calls take the one
 * mutex, while the private helpers expect it to be held.
 */
#include "os/model/playback_model.h"

#include <fmt/format.h>

#include <cmath>

namespace os::model {

// Takes no lock: the caller must already hold `mutex_`, which is not recursive.
void PlaybackModel::record(std::string line) { log_.push_back(std::move(line)); }

void PlaybackModel::script(const std::string& path, PipelineScript script) {
  std::lock_guard lock(mutex_);
  scripts_[path] = std::move(script);
}

void PlaybackModel::script_frame(Result<Picture> answer) {
  std::lock_guard lock(mutex_);
  frame_answer_ = std::move(answer);
}

void PlaybackModel::set_time(PipelineId id, double seconds) {
  std::lock_guard lock(mutex_);
  // `at` throws std::out_of_range for an id that is not open; the other calls that use it on
  // pipelines and sinks do the same.
  pipes_.at(id).time = seconds;
}

void PlaybackModel::set_frames(PipelineId id, bool frames) {
  std::lock_guard lock(mutex_);
  // Changes the pipeline's own copy of the script, so later opens of the same file are unaffected.
  pipes_.at(id).script.frames = frames;
}

void PlaybackModel::reset() {
  std::lock_guard lock(mutex_);
  scripts_.clear();
  pipes_.clear();
  sinks_.clear();
  log_.clear();
  next_id_ = 1;
  // The same picture as the member's initial value, so a reset model answers `frame_at` like a new
  // one.
  frame_answer_ = Picture{4, 2, 16, std::vector<std::uint8_t>(32, 0x80)};
}

std::vector<std::string> PlaybackModel::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

bool PlaybackModel::is_open(PipelineId id) const {
  std::lock_guard lock(mutex_);
  return pipes_.count(id) > 0;
}

std::optional<PipelineId> PlaybackModel::pipeline_of(SinkId sink) const {
  std::lock_guard lock(mutex_);
  const auto found = sinks_.find(sink);
  if (found == sinks_.end()) return std::nullopt;
  return found->second.pipeline;
}

std::shared_ptr<const Picture> PlaybackModel::freeze(SinkId sink) const {
  std::lock_guard lock(mutex_);
  const auto found = sinks_.find(sink);
  return found == sinks_.end() ? nullptr : found->second.freeze;
}

std::optional<std::pair<Rect, Fit>> PlaybackModel::layout(SinkId sink) const {
  std::lock_guard lock(mutex_);
  const auto found = sinks_.find(sink);
  if (found == sinks_.end()) return std::nullopt;
  return found->second.layout;
}

bool PlaybackModel::muted(PipelineId id) const {
  std::lock_guard lock(mutex_);
  return pipes_.at(id).muted;
}

StageStatus PlaybackModel::decide(int& polls, const std::optional<int>& after,
                                  const std::optional<std::string>& error) {
  // With no `after` the poll is not counted and the stage stays undecided. With `after` at 2, the
  // polls find 0 and 1 and stay undecided, the third finds 2 and decides; later polls repeat that
  // answer because the count only grows.
  if (!after || polls++ < *after) return {};
  if (error) return {StageStatus::State::Failed, *error};
  return {StageStatus::State::Ready, {}};
}

Result<PipelineId> PlaybackModel::open(const std::string& path) {
  std::lock_guard lock(mutex_);
  // A file without a script opens with the defaults. The script is copied, so the same file can be
  // opened again with the same behaviour.
  PipelineScript script = scripts_.count(path) ? scripts_[path] : PipelineScript{};
  if (script.open_error) {
    record(fmt::format("open {} -> {}", path, *script.open_error));
    return Err(*script.open_error);
  }
  // Pipelines and sinks draw from one counter: after a reset, an open followed by an attach gives
  // pipeline 1 and sink 2. A failed open uses no id.
  const PipelineId id = next_id_++;
  pipes_[id].script = std::move(script);
  record(fmt::format("open {} -> {}", path, id));
  return id;
}

StageStatus PlaybackModel::item_status(PipelineId id) {
  std::lock_guard lock(mutex_);
  Pipe& pipe = pipes_.at(id);
  return decide(pipe.item_polls, pipe.script.item_after, pipe.script.item_error);
}

std::optional<VideoSize> PlaybackModel::presentation_size(PipelineId id) {
  std::lock_guard lock(mutex_);
  const Pipe& pipe = pipes_.at(id);
  // The size is unknown between `release_decoder` and `rebuild`.
  if (pipe.released) return std::nullopt;
  return pipe.script.size;
}

StartTimes PlaybackModel::start(PipelineId id) {
  std::lock_guard lock(mutex_);
  record(fmt::format("start {}", id));
  Pipe& pipe = pipes_.at(id);
  pipe.started = true;
  // 2 is the playing state: only then do `current_time` and `frames_shown` advance. `pause` and
  // `release_decoder` set it to 0.
  pipe.control = 2;
  return {1.5, 2.5};
}

StageStatus PlaybackModel::looper_status(PipelineId id) {
  std::lock_guard lock(mutex_);
  Pipe& pipe = pipes_.at(id);
  return decide(pipe.looper_polls, pipe.script.looper_after, pipe.script.looper_error);
}

void PlaybackModel::pause(PipelineId id) {
  std::lock_guard lock(mutex_);
  record(fmt::format("pause {}", id));
  pipes_.at(id).control = 0;
}

void PlaybackModel::play(PipelineId id, double rate) {
  std::lock_guard lock(mutex_);
  record(fmt::format("play {} {}", id, rate));
  Pipe& pipe = pipes_.at(id);
  pipe.control = 2;
  pipe.rate = rate;
}

double PlaybackModel::set_rate(PipelineId id, double rate) {
  std::lock_guard lock(mutex_);
  record(fmt::format("set_rate {} {}", id, rate));
  pipes_.at(id).rate = rate;
  return rate;
}

int PlaybackModel::time_control(PipelineId id) {
  std::lock_guard lock(mutex_);
  return pipes_.at(id).control;
}

double PlaybackModel::current_time(PipelineId id) {
  std::lock_guard lock(mutex_);
  Pipe& pipe = pipes_.at(id);
  // Answers the time before the step, so the first read after a seek gives exactly the position
  // sought.
  const double now = pipe.time;
  // The remainder makes the video loop: with a step of 0.04 and a duration of 10, a read at 9.98
  // leaves about 0.02 for the next one. The duration must not be 0, for which fmod gives NaN.
  if (pipe.control == 2) pipe.time = std::fmod(pipe.time + pipe.script.step, pipe.script.duration);
  return now;
}

void PlaybackModel::set_muted(PipelineId id, bool muted) {
  std::lock_guard lock(mutex_);
  record(fmt::format("set_muted {} {}", id, muted));
  pipes_.at(id).muted = muted;
}

void PlaybackModel::set_volume(PipelineId id, double volume) {
  std::lock_guard lock(mutex_);
  // The volume is only logged, not stored, so tests check it through the log.
  record(fmt::format("set_volume {} {}", id, volume));
}

void PlaybackModel::release_decoder(PipelineId id) {
  std::lock_guard lock(mutex_);
  record(fmt::format("release_decoder {}", id));
  Pipe& pipe = pipes_.at(id);
  pipe.released = true;
  // Remembered until `rebuild`, which reports it as reuse.
  pipe.parked = true;
  pipe.control = 0;
}

RebuildTimes PlaybackModel::rebuild(PipelineId id) {
  std::lock_guard lock(mutex_);
  record(fmt::format("rebuild {}", id));
  Pipe& pipe = pipes_.at(id);
  // Read before the flag is cleared below; a second rebuild without a release in between answers
  // false.
  const bool reused = pipe.parked;
  pipe.released = false;
  pipe.parked = false;
  // Both stages start over, so the script's poll counts must be waited out again. The control
  // state is not touched: after a release it is still 0 until `play` or `start`.
  pipe.item_polls = 0;
  pipe.looper_polls = 0;
  return {0.5, 0.25, reused};
}

void PlaybackModel::seek(PipelineId id, double seconds, bool exact) {
  std::lock_guard lock(mutex_);
  record(fmt::format("seek {} {} {}", id, seconds, exact ? "exact" : "inexact"));
  pipes_.at(id).time = seconds;
}

void PlaybackModel::close(PipelineId id) {
  std::lock_guard lock(mutex_);
  record(fmt::format("close {}", id));
  // Sinks attached to the pipeline stay in the table until `detach`, and their frame counters just
  // stop growing.
  pipes_.erase(id);
}

SinkId PlaybackModel::attach(PipelineId id, ViewId view) {
  std::lock_guard lock(mutex_);
  const SinkId sink = next_id_++;
  sinks_[sink].pipeline = id;
  record(fmt::format("attach {} view {} -> {}", id, view, sink));
  return sink;
}

void PlaybackModel::detach(SinkId sink) {
  std::lock_guard lock(mutex_);
  record(fmt::format("detach {}", sink));
  sinks_.erase(sink);
}

std::uint64_t PlaybackModel::frames_shown(SinkId sink) {
  std::lock_guard lock(mutex_);
  Sink& s = sinks_.at(sink);
  const auto pipe = pipes_.find(s.pipeline);
  // The pipeline is looked up with `find` because it may have been closed before its sink. While
  // it plays, each read counts one more picture, so polling twice shows progress.
  if (pipe != pipes_.end() && pipe->second.control == 2 && pipe->second.script.frames) ++s.frames;
  return s.frames;
}

void PlaybackModel::set_layout(SinkId sink, const Rect& frame, Fit fit) {
  std::lock_guard lock(mutex_);
  sinks_.at(sink).layout = std::pair{frame, fit};
}

void PlaybackModel::set_freeze(SinkId sink, std::shared_ptr<const Picture> frame, Fit fit) {
  std::lock_guard lock(mutex_);
  // Logged before the sink is looked up, so a call on an unknown sink leaves its line and then
  // throws.
  record(fmt::format("set_freeze {} {} {}", sink, frame ? "image" : "none", static_cast<int>(fit)));
  sinks_.at(sink).freeze = std::move(frame);
}

void PlaybackModel::set_overlay(SinkId sink, std::shared_ptr<const OverlayImage> overlay) {
  std::lock_guard lock(mutex_);
  record(fmt::format("set_overlay {} {}", sink, overlay ? "image" : "none"));
  sinks_.at(sink).overlay = std::move(overlay);
}

std::shared_ptr<const OverlayImage> PlaybackModel::overlay(SinkId sink) const {
  std::lock_guard lock(mutex_);
  const auto found = sinks_.find(sink);
  return found == sinks_.end() ? nullptr : found->second.overlay;
}

Result<Picture> PlaybackModel::frame_at(const std::string& path, double seconds, int max_width,
                                        int max_height, const Cancelled& cancelled) {
  std::lock_guard lock(mutex_);
  // `cancelled` runs with the mutex held and must not call back into this model. A cancelled
  // request is not logged.
  if (cancelled && cancelled()) return Err(std::string("cancelled"));
  record(fmt::format("frame_at {} {} {}x{}", path, seconds, max_width, max_height));
  return frame_answer_;
}

}  // namespace os::model
