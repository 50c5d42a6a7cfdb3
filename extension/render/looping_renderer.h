#pragma once
// One wallpaper: a video file read sample by sample and fed to a display layer without end, each
// pass retimed onto one rising timeline, with the lock overlay above it in a remote context.
// Feeding and every play or media change run on the renderer's serial queue, opening the file for
// each pass on a second one; layers on main.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "extension/files/config.h"
#include "extension/platform/env.h"
#include "extension/render/lock_overlay.h"

namespace ext {

VideoGravity gravity_of(FitMode fit);

class LoopingSampleRenderer : public std::enable_shared_from_this<LoopingSampleRenderer> {
 public:
  struct Options {
    std::string key;
    std::optional<std::uint32_t> display_id;
    std::shared_ptr<RemoteContext> context;
    std::optional<std::string> video_path;
    FitMode fit = FitMode::Fill;
    Size size;
    bool is_preview = false;
    bool is_lock_or_idle_presentation = false;
    bool should_play_now = false;
  };

  // Any thread; off main it waits for main to set up the layers, so the caller must hold no lock
  // that main takes.
  static std::shared_ptr<LoopingSampleRenderer> create(const ExtensionEnv& env, Options options);

  void set_play_state(bool should_play);
  void update_media(std::optional<std::string> path, FitMode fit, bool should_play_global);
  void update_presentation(bool is_preview, bool is_lock_or_idle_presentation,
                           std::optional<Size> size, bool should_play_global);
  void sync_overlay(const std::optional<ExtensionOverlayConfig>& config, bool lock_session_active);
  void tick_overlay();
  void stop();

  const std::shared_ptr<RemoteContext>& context() const { return context_; }
  const std::shared_ptr<Layer>& root_layer() const { return root_layer_; }
  const std::shared_ptr<DisplayLayer>& display_layer() const { return display_layer_; }
  const std::shared_ptr<LockOverlayRenderer>& overlay() const { return overlay_; }
  std::optional<std::uint32_t> display_id() const { return display_id_; }
  bool is_preview() const { return is_preview_; }
  bool is_lock_or_idle_presentation() const { return is_lock_; }
  // The file playing; read it on the renderer's queue or once the queue is idle.
  const std::optional<std::string>& video_path() const { return video_path_; }

  LoopingSampleRenderer(const ExtensionEnv& env, Options& options);

 private:
  // One pass through the file: its reader, opened and started with its first sample decoded, off
  // the feeding queue, so that a pass starts without waiting for the file or its decoder.
  struct Pass {
    std::unique_ptr<AssetReader> reader;  // none: the file could not be read
    Sample first;                         // none: it has no sample, or it was fed
    MediaTime duration;                   // the track's; invalid when the file does not tell
  };

  static Pass open_pass(const ExtensionEnv& env, const std::string& path);
  static void close(std::optional<Pass>& pass);
  void start_feeding();
  void ensure_feeding();
  void open_next_pass();
  void next_pass_opened(std::uint64_t generation, Pass pass);
  bool start_next_pass();
  bool nears_end() const;
  void feed_ready_samples();
  Sample retime(const Sample& sample);
  void stop_requesting();
  void reset_after_failure();
  void resume();
  void relayout(Size size);

  ExtensionEnv env_;
  std::string key_;
  std::optional<std::uint32_t> display_id_;
  std::shared_ptr<RemoteContext> context_;
  std::shared_ptr<Layer> root_layer_;
  std::shared_ptr<DisplayLayer> display_layer_;
  std::shared_ptr<LockOverlayRenderer> overlay_;
  std::shared_ptr<SerialQueue> queue_;
  // Opens passes: a stalled open waits there, not on the feeding queue.
  std::shared_ptr<SerialQueue> open_queue_;
  std::optional<std::string> video_path_;
  FitMode fit_mode_;
  std::atomic<bool> is_preview_;
  std::atomic<bool> is_lock_;
  std::optional<Pass> pass_;  // the one being fed
  std::optional<Pass> next_;  // opened before the one being fed runs out
  bool opening_next_ = false;
  bool awaiting_next_ = false;  // the feeding stopped until the next pass is open
  // Counts file changes: a pass opened for an earlier file is dropped.
  std::uint64_t generation_ = 0;
  std::shared_ptr<Timebase> timebase_;
  MediaTime pts_offset_ = MediaTime::zero();
  MediaTime last_pts_ = MediaTime::zero();
  std::atomic<bool> stopped_{false};
  bool paused_ = false;
  bool feeding_ = false;
  bool initial_frame_queued_ = false;
  // Samples enqueued since the pass started: a pass without any ends the feeding.
  std::uint64_t enqueued_since_open_ = 0;
  bool reported_no_samples_ = false;
};

}  // namespace ext
