#pragma once
// The primary host's shared state: one pooled pipeline per video file, shared by every window
// that shows that file, and one record per window. Both registries live on the main thread and
// are touched only there, one job at a time. A window holds one lease on its pipeline; the last
// lease given back stops the pipeline.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/media.h"
#include "engine/core/overlay.h"
#include "engine/core/renderer.h"
#include "engine/stills/native/overlay_layer.h"
#include "os/api/geometry.h"
#include "os/api/playback.h"

namespace avplayer {

// The host's waits; tests shorten them.
struct AvWaits {
  std::chrono::milliseconds item{10000};
  std::chrono::milliseconds looper{10000};
  std::chrono::milliseconds first_frame{1500};
  std::chrono::milliseconds snapshot_delay{3000};
  std::chrono::milliseconds watchdog{5000};
  std::chrono::milliseconds poll{20};       // creation's waits
  std::chrono::milliseconds probe_poll{2};  // the resume watchdog's
};

inline constexpr const char* kLeaseInvariant = "a live window holds its lease";

// A decoder release: the media time of the frame kept on screen.
struct DecoderRelease {
  double frame_time = 0;
};

struct Pipeline {
  std::optional<std::uint64_t> resumed;
  std::string label;
  os::PipelineId player = 0;
  bool looper = false;  // absent while the decoder is released
  std::uint64_t epoch = 0;
  double rebuild_item_ms = -1;
  double rebuild_looper_ms = -1;
  double rebuild_item_reused = -1;
  double player_ms = 0;
  double looper_ms = 0;
  double rate = 1;
  std::uint64_t audible_windows = 0;
  std::optional<DecoderRelease> released;
  std::optional<DecoderRelease> last_release;
  std::uint64_t leases = 0;

  // Stops and frees a pipeline that has left the pool. Main thread.
  void teardown();
};

struct PlayerWindowState {
  std::string key;
  ScreenId screen;
  overlay_layer::OverlayAttachment overlay;  // the timer overlay this window shows
  os::SinkId sink = 0;  // the video and the freeze picture in the window's view
  // The freeze picture on show, null when none.
  std::shared_ptr<const os::Picture> freeze;
  // The sink's picture count when it was last bound to the player; ready for display once it
  // moved on. Unbound while the decoder is released.
  std::optional<std::uint64_t> bound_at;
  double pixel_width = 0;
  double pixel_height = 0;
  os::Rect bounds;
  double scale = 1;
  bool audible = false;
  FitMode fit = FitMode::Fill;

  bool ready_for_display() const;
};

// Main thread only.
std::map<std::string, Pipeline>& pipeline_pool();
std::map<std::uint64_t, PlayerWindowState>& player_windows();

// The pool key of a file: its canonical path (links resolved), or the path itself when it
// cannot be resolved; invalid UTF-8 becomes U+FFFD either way.
std::string canonical_key(const std::string& path);

// Gives one lease back: the pipeline when that was its last one (the caller tears it down).
std::optional<Pipeline> release(const std::string& key);

// Removes a window's record, stops its sound counting, detaches its sink and gives its lease
// back, tearing the pipeline down after the last one. Main thread.
void detach_window(std::optional<std::string> lease, std::uint64_t id);

// The records of the windows on pipeline `key`, in id order.
std::vector<PlayerWindowState*> windows_of(const std::string& key);

// Writes "KESTARA_SLO {label}_stages_ms name=1.000 ..." on standard error.
void log_stage_times(const std::string& label,
                     const std::vector<std::pair<std::string, double>>& stages);

// Milliseconds since `start`, 0 when the clock went backwards.
double elapsed_ms(std::chrono::steady_clock::time_point start);

void print_line(const std::string& line);

}  // namespace avplayer
