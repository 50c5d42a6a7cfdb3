#pragma once
// The primary video host: per screen a desktop window showing a pooled playback pipeline (one
// per file, so a file on several screens is decoded once). Creation runs in timed stages as
// main-thread jobs and prints one stage line per new pipeline; pause, resume, speed, sound and
// fit act on the pipeline or the window; a long pause releases the decoder and keeps the frame.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"
#include "engine/video/native/avplayer_pool.h"
#include "engine/video/native/video_window.h"
#include "engine/video_host.h"

namespace avplayer {

// A window's lease on its pipeline. Dropping it detaches the window on the main thread.
class AvPlayerWindow {
 public:
  AvPlayerWindow(std::string lease, std::uint64_t id) : lease_(std::move(lease)), id_(id) {}
  AvPlayerWindow(const AvPlayerWindow&) = delete;
  AvPlayerWindow& operator=(const AvPlayerWindow&) = delete;
  ~AvPlayerWindow() { drop(); }

  std::uint64_t id() const { return id_; }
  bool holds_lease() const { return lease_.has_value(); }
  // A copy of the pipeline key; std::logic_error with kLeaseInvariant once dropped.
  std::string lease_key() const;
  // Detaches the window (at once on the main thread, else through a job it waits for) and
  // ends the lease. A pump that cannot run the job leaves the record and the lease in place.
  void drop();

 private:
  std::optional<std::string> lease_;
  std::uint64_t id_;
  bool dropped_ = false;
};

class AvVideoWindow final : public VideoWindow {
 public:
  AvVideoWindow(std::string lease, std::uint64_t id, video_window::MainThreadWindow ns_window)
      : window(std::move(lease), id), ns_window(std::move(ns_window)) {}
  // The record and the lease go first, then the desktop window closes.
  ~AvVideoWindow() override;

  AvPlayerWindow window;
  video_window::MainThreadWindow ns_window;
};

class AvPlayerHost final : public VideoHost {
 public:
  explicit AvPlayerHost(AvWaits waits = {}) : waits_(waits) {}

  Result<std::unique_ptr<VideoWindow>, RenderError> create(const ScreenId& screen,
                                                           const std::string& path,
                                                           std::uint32_t fps_cap) override;
  void show(VideoWindow& window) override;
  void set_paused(VideoWindow& window, bool paused) override;
  void set_speed(VideoWindow& window, double rate) override;
  void set_gravity(VideoWindow& window, FitMode fit) override;
  void set_overlay(VideoWindow& window, const std::optional<OverlayFrame>& overlay) override;
  void set_audio(VideoWindow& window, bool on) override;
  void set_fps_cap(VideoWindow&, std::uint32_t) override {}  // the pipeline plays at its own pace
  // The connected screens; empty when they cannot be read.
  std::vector<ScreenId> screens() override;

 private:
  AvWaits waits_;
};

// The pipeline id that the next window will take (ids start at 1); for tests.
std::uint64_t next_window_id();

}  // namespace avplayer
