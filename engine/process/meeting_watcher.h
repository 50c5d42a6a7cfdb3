#pragma once
// The meeting watcher: the thread "meeting-watcher" finds out a few times a second whether a
// camera is in use and whether the screen is shared, and sends each fact to the session whenever
// it changes. Camera use is read from the camera devices; a share is inferred by the detector
// from the windows on screen (the capture indicator, share-border overlays of meeting apps,
// capture tools) and the capture daemon's CPU time.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/result.h"
#include "engine/process/share_detector.h"
#include "engine/platform.h"
#include "os/api/camera.h"
#include "os/api/clock.h"
#include "os/api/geometry.h"

namespace meeting_watcher {

// One on-screen window as the scan reads it: bounds in global points, y growing downwards.
struct ShareWindow {
  std::optional<std::string> owner;
  std::optional<std::string> name;
  std::optional<double> layer;  // none: skipped
  double alpha = 1;
  std::optional<os::Rect> bounds;  // none: skipped
  // A sharing program's own bar, mapped exactly while it shares (where the system has no capture
  // indicator): it is the indicator and shows that the capture is a share.
  bool capture_bar = false;
};

// The window list and the display rectangles (global points, y down).
class WindowSource {
 public:
  virtual ~WindowSource() = default;
  virtual std::vector<os::Rect> displays() = 0;
  // On-screen windows, front to back; none when the list cannot be read.
  virtual std::optional<std::vector<ShareWindow>> windows() = 0;
};

bool is_share_overlay_window(const std::optional<std::string>& owner,
                             const std::vector<os::Rect>& displays, double layer, double alpha,
                             double x, double y, double width, double height);

// The three flags of one cycle; the scan stops once all three are set (`examined` counts the
// windows looked at).
struct Scan {
  Observation seen;
  std::size_t examined = 0;
};
Scan scan_windows(const std::vector<ShareWindow>& windows, const std::vector<os::Rect>& displays);

// KESTARA_SHARE_TRACE turns the trace on unless it is unset or exactly "0".
bool trace_on(const char* value);

inline constexpr std::chrono::milliseconds kPeriodWithIndicator{150};
inline constexpr std::chrono::milliseconds kPeriodWithout{400};

struct Inputs {
  os::Camera& camera;
  WindowSource& windows;
  os::ProcessTable& processes;
  const os::Clock& clock;
  // The system's screen-capture process whose CPU time the detector's CPU rules follow; none
  // turns those rules off.
  std::optional<std::string> capture_daemon;
};

struct Shared;

// The running watcher; dropping it stops and joins the thread.
class MeetingWatcher {
 public:
  MeetingWatcher(std::shared_ptr<Shared> shared, std::thread thread);
  ~MeetingWatcher();
  MeetingWatcher(const MeetingWatcher&) = delete;
  MeetingWatcher& operator=(const MeetingWatcher&) = delete;

 private:
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

// Once per process: "meeting watcher already spawned in this process" after the first call. Runs
// an empty main-thread job first (its failure text is the error).
Result<std::unique_ptr<MeetingWatcher>> spawn_meeting_watcher(Sender<MeetingSignal> signals,
                                                              Inputs inputs);

}  // namespace meeting_watcher
