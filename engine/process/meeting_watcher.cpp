/*
 * Watches for a camera in use and for signs of a screen share, and sends a signal when either
 * answer changes. One thread runs the cycle: wait for the period or a wake-up, poll the cameras,
 * reduce the window list to an `Observation`, let the detector decide on sharing, publish.
 * `Shared` joins that thread with the camera listeners, which only wake it, and with the
 * destructor, which stops it. Locks nest in one order, `Shared::mutex` and then `slot_mutex`.
 */
#include "engine/process/meeting_watcher.h"

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>

#include "engine/process/native/main_thread.h"
#include "engine/process/native/panic.h"

namespace meeting_watcher {

namespace {

// A third state beside 0 and 1, so the first reading is sent even when it is "off".
constexpr std::uint8_t kUnset = 2;
constexpr double kIndicatorLayer = 2147483630;

constexpr std::string_view kOverlayOwners[] = {
    "zoom.us",        "Microsoft Teams", "Slack",    "Webex",   "Cisco Webex",
    "Google Chrome",  "Brave Browser",   "Safari",   "Firefox", "Arc",
    "Microsoft Edge", "Discord",         "FaceTime", "Loom",    "OBS",
};

struct Tool {
  std::string_view owner;
  double min_layer;  // the layer must be at least this (above 0 for AltTab)
  bool excludes_25;
  double width, height;
};
// Sizes are minimums. Dock counts at layers 18 and 26 but not at 25; the minus infinity lets
// screencaptureui pass at whatever layer.
constexpr Tool kTools[] = {
    {"Dock", 18, true, 300, 140},
    {"AltTab", 1, true, 120, 80},
    {"Spotlight", 18, false, 300, 140},
    {"screencaptureui", -INFINITY, false, 80, 30},
};

bool is_suppressor(const ShareWindow& w, double layer, const os::Rect& b) {
  if (w.alpha <= 0 || !w.owner) return false;
  for (const auto& t : kTools) {
    // Owners must match exactly here, unlike the prefixes for overlays, and the first matching row
    // decides.
    if (*w.owner != t.owner) continue;
    const bool layer_ok = t.owner == "AltTab" ? layer > 0 : layer >= t.min_layer;
    return layer_ok && !(t.excludes_25 && layer == 25) && b.width >= t.width &&
           b.height >= t.height;
  }
  return false;
}

bool is_indicator(const ShareWindow& w, double layer, const os::Rect& b,
                  const std::vector<os::Rect>& displays) {
  // A window without an owner compares unequal to the text and is refused. Width and height may
  // each be off 28 by half a unit.
  if (w.alpha <= 0 || (w.name && *w.name == "Cursor") || w.owner != "Window Server" ||
      layer != kIndicatorLayer || std::fabs(b.width - 28) > 0.5 || std::fabs(b.height - 28) > 0.5)
    return false;
  if (displays.empty()) return true;
  const double centre = b.x + b.width / 2;
  // The top edge may lie from 4 above to 64 below a display's top, with the centre inside its
  // width. On a display at 0,0 that is 1440 wide, a window at x 700 has its centre at 714 and
  // fits.
  for (const auto& d : displays)
    if (b.y >= d.y - 4 && b.y <= d.y + 64 && centre >= d.x && centre <= d.x + d.width) return true;
  return false;
}

}  // namespace

bool is_share_overlay_window(const std::optional<std::string>& owner,
                             const std::vector<os::Rect>& displays, double layer, double alpha,
                             double x, double y, double width, double height) {
  if (layer < 100 || alpha <= 0 || !owner) return false;
  bool known = false;
  // Matches by prefix, so "Slack Helper" counts as "Slack".
  for (auto prefix : kOverlayOwners) known = known || owner->rfind(prefix, 0) == 0;
  if (!known) return false;
  // With no display to compare to, a fixed minimum size stands in for the share of the screen.
  if (displays.empty()) return width >= 800 && height >= 500;
  const double cx = x + width / 2, cy = y + height / 2;
  // The window must cover 85% of one display each way, about 1632 by 918 on 1920 by 1080, and have
  // its centre on it, give or take 8.
  for (const auto& d : displays)
    if (width >= 0.85 * d.width && height >= 0.85 * d.height && cx >= d.x - 8 &&
        cx <= d.x + d.width + 8 && cy >= d.y - 8 && cy <= d.y + d.height + 8)
      return true;
  return false;
}

Scan scan_windows(const std::vector<ShareWindow>& windows, const std::vector<os::Rect>& displays) {
  Scan scan;
  for (const auto& w : windows) {
    Observation& s = scan.seen;
    // Nothing further can change once all three are seen. `examined` also counts windows skipped
    // for lack of a layer or bounds.
    if (s.indicator && s.overlay && s.suppressor) break;
    ++scan.examined;
    if (!w.layer || !w.bounds) continue;
    const os::Rect& b = *w.bounds;
    s.suppressor = s.suppressor || is_suppressor(w, *w.layer, b);
    s.overlay =
        s.overlay || w.capture_bar ||
        is_share_overlay_window(w.owner, displays, *w.layer, w.alpha, b.x, b.y, b.width, b.height);
    // A capture bar counts as overlay and indicator at once, whatever its owner or size.
    s.indicator = s.indicator || w.capture_bar || is_indicator(w, *w.layer, b, displays);
  }
  return scan;
}

bool trace_on(const char* value) { return value != nullptr && std::string_view(value) != "0"; }

// What the thread, the camera's listeners and the dropping thread share.
struct Shared {
  std::mutex mutex;
  std::condition_variable cv;
  // Ids whose listener was really added: this prevents a second one and tells the thread what to
  // remove at the end.
  std::set<std::uint32_t> listened;
  std::uint8_t camera = kUnset, share = kUnset;
  bool stop = false;
  bool wake = true;  // the first cycle runs at once

  void wake_up() {
    {
      std::lock_guard lock(mutex);
      // Set under the mutex, so a wake-up cannot slip in between the thread's check and its sleep.
      wake = true;
    }
    cv.notify_all();
  }
};

namespace {

std::mutex slot_mutex;
std::optional<Sender<MeetingSignal>> sender_slot;  // once set, for the process
std::shared_ptr<Shared> shared_slot;

std::shared_ptr<Shared> shared() {
  std::lock_guard lock(slot_mutex);
  // Made on first use and never reset, so a late listener callback still finds a live object.
  if (!shared_slot) shared_slot = std::make_shared<Shared>();
  return shared_slot;
}

void listen_to_cameras(Shared& s, os::Camera& camera) {
  const auto devices = camera.devices();
  std::lock_guard lock(s.mutex);
  // Runs every cycle, so a camera plugged in later gets a listener too, and a failed
  // `add_listener` is tried again.
  for (std::uint32_t id : devices.value_or(std::vector<std::uint32_t>{}))
    if (!s.listened.count(id) && camera.add_listener(id, [] { shared()->wake_up(); }))
      s.listened.insert(id);
  if (!s.listened.count(os::kCameraSystemObject) &&
      camera.add_listener(os::kCameraSystemObject, [] { shared()->wake_up(); }))
    s.listened.insert(os::kCameraSystemObject);
}

bool camera_in_use(os::Camera& camera) {
  const auto devices = camera.devices();
  // A device list or a camera that cannot be read counts as not in use.
  if (!devices) return false;
  for (std::uint32_t id : *devices)
    if (camera.running(id).value_or(false)) return true;
  return false;
}

void publish(std::uint8_t& stored, bool now, MeetingSignal::Kind kind) {
  // Call with `Shared::mutex` held, as `stored` is one of its fields. Starting from 2, a first
  // "off" is sent and stored as 0; the next "off" returns here.
  if (stored != kUnset && (stored != 0) == now) return;
  stored = now ? 1 : 0;
  std::lock_guard lock(slot_mutex);
  if (sender_slot && *sender_slot) (*sender_slot)(MeetingSignal{kind, now});
}

void run(std::shared_ptr<Shared> s, Inputs in, bool display_link, bool trace) {
  CaptureShareDetector detector(in.processes, in.clock, display_link, trace, in.capture_daemon);
  std::chrono::milliseconds period = kPeriodWithIndicator;
  for (;;) {
    {
      std::unique_lock lock(s->mutex);
      // The period is measured on the OS layer's clock, so a test's manual clock drives it.
      const auto start = in.clock.now();
      // Loops because a wait may end early, through a spurious wake-up or the recheck interval;
      // only the flags or the elapsed period end it.
      while (!s->wake && !s->stop) {
        const auto left = period - (in.clock.now() - start);
        if (left <= decltype(left)::zero()) break;
        s->cv.wait_for(lock, std::min<std::chrono::nanoseconds>(left, in.clock.recheck_interval()));
      }
      // Cleared before the devices are read, so an event during the cycle starts another one at
      // once.
      s->wake = false;
      if (s->stop) break;
    }
    listen_to_cameras(*s, in.camera);
    const bool camera = camera_in_use(in.camera);
    const auto displays = in.windows.displays();
    const auto windows = in.windows.windows();
    // A failed window list still reaches the detector, as an observation with nothing seen.
    const Observation seen = windows ? scan_windows(*windows, displays).seen : Observation{};
    const bool share = detector.update(seen);
    period = seen.indicator ? kPeriodWithIndicator : kPeriodWithout;
    std::lock_guard lock(s->mutex);
    // Checked again under the lock that the destructor uses to set `stop`, so no signal goes out
    // after that.
    if (s->stop) break;
    publish(s->camera, camera, MeetingSignal::Kind::Camera);
    publish(s->share, share, MeetingSignal::Kind::ShareIndicator);
  }
  std::lock_guard lock(s->mutex);
  for (std::uint32_t id : s->listened) in.camera.remove_listener(id);
  s->listened.clear();
}

}  // namespace

MeetingWatcher::MeetingWatcher(std::shared_ptr<Shared> shared, std::thread thread)
    : shared_(std::move(shared)), thread_(std::move(thread)) {}

MeetingWatcher::~MeetingWatcher() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stop = true;
  }
  shared_->cv.notify_all();
  // Waits for the running cycle to finish and for the thread to remove its listeners.
  if (thread_.joinable()) thread_.join();
}

Result<std::unique_ptr<MeetingWatcher>> spawn_meeting_watcher(Sender<MeetingSignal> signals,
                                                              Inputs inputs) {
  {
    std::lock_guard lock(slot_mutex);
    // The slot is claimed before the steps that can fail and is not given back, so one call per
    // process gets past this point.
    if (sender_slot) return Err("meeting watcher already spawned in this process");
    sender_slot = std::move(signals);
  }
  // An empty job shows that the main thread's pump answers before a thread is started.
  if (auto pumped = main_thread::run_on_main([] {}); !pumped) return Err(pumped.error().message);
  auto s = shared();
  // Looked up once: DisplayLink starting or quitting later does not change the detector's setting.
  const bool display_link =
      find_process(inputs.processes, {"DisplayLinkUserAgent", "DisplayLink Manager"}).has_value();
  const bool trace = trace_on(std::getenv("KESTARA_SHARE_TRACE"));
  try {
    std::thread thread = process::spawn_named("meeting-watcher", [s, inputs, display_link, trace] {
      run(s, inputs, display_link, trace);
    });
    return std::make_unique<MeetingWatcher>(s, std::move(thread));
  } catch (const std::system_error& e) {
    return Err(std::string(e.what()));
  }
}

}  // namespace meeting_watcher
