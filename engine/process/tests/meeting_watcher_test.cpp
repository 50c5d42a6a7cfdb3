/*
 * Runs a meeting watcher on a model camera, fake windows and fake processes, and checks the window
 * rules separately through direct calls to scan_windows and is_share_overlay_window. In the
 * watcher tests, Watch owns the fakes and collects the signals its callback receives under a
 * mutex. A test prepares the fakes, calls start(), then moves the manual clock cycle by cycle,
 * taking a rise in the fake windows' scan count as the sign that a cycle ran. Signals arrive in
 * real time, so tests poll for an expected count.
 */
#include "engine/process/meeting_watcher.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "engine/process/native/main_thread.h"
#include "engine/process/tests/share_test_world.h"
#include "os/model/camera_model.h"
#include "os/model/world.h"

// Each watcher test runs in a process of its own (ctest runs every case alone): the watcher is
// once per process.
namespace {

using namespace std::chrono_literals;
using meeting_watcher::ShareWindow;
using SignalKind = MeetingSignal::Kind;

// The baseline that passes the indicator rule: 28 by 28 points, 2 below the top edge. The table
// test below copies it and spoils one property at a time.
const ShareWindow kIndicatorWindow{"Window Server", std::nullopt, 2147483630, 1,
                                   os::Rect{100, 2, 28, 28}};

// Stands in for the system's window list. It reports no displays, which lifts the position check
// on the indicator, and until set() is called it reports no list at all. The mutex is needed
// because the watcher scans while the test sets windows or reads the count.
class FakeWindows final : public meeting_watcher::WindowSource {
 public:
  std::vector<os::Rect> displays() override { return {}; }
  std::optional<std::vector<ShareWindow>> windows() override {
    std::lock_guard lock(mutex_);
    // Counted under the same lock that reads the list, so a rise in the count after set() means
    // that scan saw the new list.
    ++scans_;
    return windows_;
  }
  void set(std::optional<std::vector<ShareWindow>> w) {
    std::lock_guard lock(mutex_);
    windows_ = std::move(w);
  }
  int scans() {
    std::lock_guard lock(mutex_);
    return scans_;
  }

 private:
  std::mutex mutex_;
  std::optional<std::vector<ShareWindow>> windows_;
  int scans_ = 0;
};

// A running watcher over the model camera, fake windows and processes, on a manual clock.
struct Watch {
  os::model::ManualClock clock;
  os::model::ModelCamera camera;
  FakeWindows windows;
  FakeProcesses processes;
  // Read when spawn() runs, so a test has to change it before start().
  std::optional<std::string> capture_daemon = "replayd";
  std::mutex mutex;
  std::vector<MeetingSignal> sent;
  // Declared last so that it is destroyed first, while the mutex and the list its callback uses
  // still exist.
  std::unique_ptr<meeting_watcher::MeetingWatcher> watcher;

  Result<std::unique_ptr<meeting_watcher::MeetingWatcher>> spawn() {
    return meeting_watcher::spawn_meeting_watcher(
        [this](MeetingSignal s) {
          std::lock_guard lock(mutex);
          sent.push_back(s);
        },
        {camera, windows, processes, clock, capture_daemon});
  }
  // Returns void because the ASSERT macros need that; tests that expect a failure call spawn() and
  // look at the result themselves.
  void start() {
    auto spawned = spawn();
    ASSERT_TRUE(spawned) << spawned.error();
    watcher = std::move(*spawned);
  }
  // The signals so far, once `count` came or 1 s passed.
  std::vector<MeetingSignal> signals(std::size_t count) {
    for (int i = 0; i < 100; ++i) {
      {
        // The inner scope frees the lock before the sleep; held across it, the lock would block
        // the callback that adds the awaited signal.
        std::lock_guard lock(mutex);
        if (sent.size() >= count) break;
      }
      std::this_thread::sleep_for(10ms);
    }
    // Reached after a timeout too, so the result may be shorter than asked. To show that nothing
    // more comes, a test asks for one more signal than it expects and checks the size.
    std::lock_guard lock(mutex);
    return sent;
  }
  // Moves the manual clock 10 ms at a time until the next cycle scans the windows; the time it
  // took (the watcher's real waits are short slices, so it notices within a step or two).
  std::chrono::milliseconds advance_to_next_cycle() {
    const int before = windows.scans();
    std::chrono::milliseconds advanced{0};
    // The 2 s of manual time bound the loop if the watcher stops scanning; the caller then sees a
    // time far beyond either period.
    while (windows.scans() == before && advanced < 2s) {
      clock.advance(10ms);
      advanced += 10ms;
      std::this_thread::sleep_for(30ms);
    }
    return advanced;
  }
  // Waits up to 1 s for the scan count to reach `count`; the count then.
  int scans(int count) {
    for (int i = 0; i < 100 && windows.scans() < count; ++i) std::this_thread::sleep_for(10ms);
    return windows.scans();
  }
};

TEST(MeetingWatcher, FirstCycleSendsBothThenNothingWhileNothingChanges) {
  Watch w;
  w.start();
  // No window list was set, and the missing list counts as no indicator, so the first cycle
  // reports false for both kinds.
  EXPECT_EQ(w.signals(2), (std::vector<MeetingSignal>{{SignalKind::Camera, false},
                                                      {SignalKind::ShareIndicator, false}}));
  for (int i = 0; i < 2; ++i) w.advance_to_next_cycle();
  EXPECT_EQ(w.signals(3).size(), 2u);
}

// Where the system has no capture process (X11), a sharing program's bar alone confirms the share
// at its fifth cycle and ends it in the cycle that no longer sees it; no process is looked for.
TEST(MeetingWatcher, ACaptureBarConfirmsAShareWithoutACaptureProcess) {
  Watch w;
  w.capture_daemon = std::nullopt;
  ShareWindow bar{"chromium", "http://127.0.0.1:8765 is sharing your screen.", 100, 0.96,
                  os::Rect{404, 656, 473, 64}};
  bar.capture_bar = true;
  // Set before the start so that the first cycle already counts towards the five.
  w.windows.set(std::vector<ShareWindow>{bar});
  w.start();
  EXPECT_EQ(w.signals(2).size(), 2u);
  // The cycle at the start plus these three make four; the single step after the check is the
  // fifth.
  for (int i = 0; i < 3; ++i) w.advance_to_next_cycle();
  EXPECT_EQ(w.signals(3).size(), 2u) << "four cycles do not confirm";
  w.advance_to_next_cycle();
  auto sent = w.signals(3);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2], (MeetingSignal{SignalKind::ShareIndicator, true}));
  w.windows.set(std::vector<ShareWindow>{});
  w.advance_to_next_cycle();
  sent = w.signals(4);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[3], (MeetingSignal{SignalKind::ShareIndicator, false}));
  EXPECT_EQ(w.processes.lookups(), 1) << "only the display driver's check at the start";
}

// The manual clock never moves here, so the third signal can only come from the camera listener
// waking the watcher.
TEST(MeetingWatcher, CameraFlipWakesACycleWithoutTheClock) {
  Watch w;
  w.camera.set_devices(std::vector<std::uint32_t>{5});
  w.start();
  w.signals(2);
  // Id 1 is the camera system object, which is listened to beside device 5.
  EXPECT_EQ(w.camera.listened(), (std::set<std::uint32_t>{1, 5}));
  w.camera.set_running(5, true);
  const auto sent = w.signals(3);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2], (MeetingSignal{SignalKind::Camera, true}));
}

// Measures the manual time between two scans: about 150 ms while the indicator is seen, about 400
// ms without it. The upper bounds leave 30 ms, three clock steps, for the watcher to notice.
TEST(MeetingWatcher, PeriodFollowsTheIndicator) {
  Watch w;
  w.windows.set(std::vector<ShareWindow>{kIndicatorWindow});
  w.start();
  // The first scan has to be over, or the time measured next would not start at a cycle.
  ASSERT_EQ(w.scans(1), 1);
  const auto with = w.advance_to_next_cycle();
  EXPECT_GE(with, 150ms);
  EXPECT_LE(with, 180ms);
  w.windows.set(std::nullopt);
  w.advance_to_next_cycle();  // still the indicator's period; this cycle sees none
  const auto without = w.advance_to_next_cycle();
  EXPECT_GE(without, 400ms);
  EXPECT_LE(without, 430ms);
}

TEST(MeetingWatcher, FailedListenerIsRetriedEachCycle) {
  Watch w;
  w.camera.fail_listener(os::kCameraSystemObject, true);
  w.start();
  w.scans(1);
  const int first = w.camera.listener_attempts();
  w.advance_to_next_cycle();
  // One cycle must add exactly one attempt: none would mean the listener was given up, more would
  // mean retries within the cycle.
  EXPECT_EQ(w.camera.listener_attempts(), first + 1);
  w.camera.fail_listener(os::kCameraSystemObject, false);
  w.advance_to_next_cycle();
  EXPECT_EQ(w.camera.listened(), std::set<std::uint32_t>{1});
}

TEST(MeetingWatcher, DropJoinsRemovesListenersAndSendsNothingMore) {
  Watch w;
  w.camera.set_devices(std::vector<std::uint32_t>{3});
  w.start();
  w.signals(2);
  // The check on the next line does not wait, so the listeners must be gone by the time the
  // destructor returns.
  w.watcher.reset();
  EXPECT_TRUE(w.camera.listened().empty());
  w.camera.set_running(3, true);
  // More than two of the longest periods, so a thread still running would have cycled and reported
  // the camera change.
  w.clock.advance(1s);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(w.signals(3).size(), 2u);
}

TEST(MeetingWatcher, SecondSpawnFails) {
  Watch w;
  w.start();
  // Has fakes of its own, so the refusal comes from the process-wide limit and not from shared
  // objects.
  Watch other;
  auto second = other.spawn();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "meeting watcher already spawned in this process");
}

TEST(MeetingWatcher, PumpFailureIsTheSpawnError) {
  Watch w;
  // There are two results here: the outer one says whether the job ran on the main thread, the
  // inner one is what spawn() returned. The outer must succeed and the inner must fail.
  auto on_main = main_thread::run_on_main([&] { return w.spawn(); });
  ASSERT_TRUE(on_main);
  ASSERT_FALSE(*on_main);
  EXPECT_EQ(on_main->error(), main_thread::kOnMainThread);
}

// Only an unset variable or exactly "0" turns the trace off. The text is not read as a number, so
// "00" and the empty string turn it on.
TEST(MeetingWatcher, ShareTraceSwitch) {
  EXPECT_FALSE(meeting_watcher::trace_on(nullptr));
  EXPECT_FALSE(meeting_watcher::trace_on("0"));
  EXPECT_TRUE(meeting_watcher::trace_on(""));
  EXPECT_TRUE(meeting_watcher::trace_on("1"));
  EXPECT_TRUE(meeting_watcher::trace_on("00"));
}

TEST(MeetingWindows, OverlayRule) {
  const std::vector<os::Rect> display = {{0, 0, 1000, 800}};
  struct Case {
    std::optional<std::string> owner;
    std::vector<os::Rect> displays;
    double layer, alpha, x, y, w, h;
    bool overlay;
  };
  // The rows sit on both sides of each limit. Layer 99 fails and 100 passes. Sides are measured
  // separately: 860 by 688 passes with 74% of the display's area, while 840 by 800 fails with 84%.
  // The centre may lie 8 points past the edge: x = 578 gives 578 + 430 = 1008 and passes, 1009
  // fails. Without displays the least size is 800 by 500.
  const Case cases[] = {
      {"zoom.us", display, 99, 1, 0, 0, 1000, 800, false},
      {"zoom.us", display, 100, 0.5, 70, 56, 860, 688, true},
      {"zoom.us", display, 100, 0, 0, 0, 1000, 800, false},
      {"zoom.us", display, 100, 1, 0, 0, 840, 800, false},
      {"Google Chrome Helper", display, 200, 1, 0, 0, 1000, 800, true},
      {"Notes", display, 200, 1, 0, 0, 1000, 800, false},
      {std::nullopt, display, 200, 1, 0, 0, 1000, 800, false},
      {"zoom.us", display, 100, 1, 1000 - 860 / 2.0 + 8, 0, 860, 800, true},
      {"zoom.us", display, 100, 1, 1000 - 860 / 2.0 + 9, 0, 860, 800, false},
      {"OBS", {}, 100, 1, 0, 0, 800, 500, true},
      {"OBS", {}, 100, 1, 0, 0, 799, 500, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(meeting_watcher::is_share_overlay_window(c.owner, c.displays, c.layer, c.alpha, c.x,
                                                       c.y, c.w, c.h),
              c.overlay)
        << c.owner.value_or("<none>") << " " << c.layer << " " << c.x;
}

TEST(MeetingWindows, IndicatorAndSuppressorTables) {
  const std::vector<os::Rect> display = {{0, 0, 1000, 800}};
  auto flags = [&](ShareWindow w, std::vector<os::Rect> displays) {
    return meeting_watcher::scan_windows({w}, displays).seen;
  };
  ShareWindow cursor = kIndicatorWindow;
  cursor.name = "Cursor";
  EXPECT_FALSE(flags(cursor, display).indicator);
  EXPECT_TRUE(flags(kIndicatorWindow, display).indicator);
  ShareWindow big = kIndicatorWindow;
  // Just 0.6 points wider than the baseline is already too large.
  big.bounds = os::Rect{100, 2, 28.6, 28};
  EXPECT_FALSE(flags(big, display).indicator);
  ShareWindow low = kIndicatorWindow;
  low.bounds = os::Rect{100, 65, 28, 28};
  EXPECT_FALSE(flags(low, display).indicator) << "more than 64 points below the top edge";
  EXPECT_TRUE(flags(low, {}).indicator) << "no displays: anywhere";
  ShareWindow outside = kIndicatorWindow;
  // Starts inside the display, but the centre decides: 990 + 14 is past the edge at 1000. The
  // overlay rule's 8 points of slack do not apply here.
  outside.bounds = os::Rect{990, 2, 28, 28};  // centre at 1004
  EXPECT_FALSE(flags(outside, display).indicator);

  struct Tool {
    std::string owner;
    double layer, w, h;
    bool suppressor;
  };
  // The layer rule depends on the owner: Dock passes on 18 but not on 17 or 25, AltTab on 1 but
  // not on 0 or 25, and screencaptureui even on -5. Finder fails at any size or layer tried.
  const Tool tools[] = {
      {"Dock", 18, 300, 140, true},          {"Dock", 25, 300, 140, false},
      {"Dock", 17, 300, 140, false},         {"AltTab", 1, 120, 80, true},
      {"AltTab", 0, 120, 80, false},         {"AltTab", 25, 120, 80, false},
      {"Spotlight", 25, 300, 140, true},     {"Spotlight", 18, 299, 140, false},
      {"screencaptureui", -5, 80, 30, true}, {"screencaptureui", 0, 80, 29, false},
      {"Finder", 30, 1000, 1000, false},
  };
  for (const auto& t : tools)
    EXPECT_EQ(
        flags({t.owner, std::nullopt, t.layer, 1, os::Rect{0, 0, t.w, t.h}}, display).suppressor,
        t.suppressor)
        << t.owner << " " << t.layer;
  // A large Spotlight window marks the suppressor even beside an overlay.
  auto both =
      meeting_watcher::scan_windows({{"zoom.us", std::nullopt, 100, 1, os::Rect{0, 0, 1000, 800}},
                                     {"Spotlight", std::nullopt, 20, 1, os::Rect{0, 0, 600, 300}}},
                                    display);
  EXPECT_TRUE(both.seen.overlay);
  EXPECT_TRUE(both.seen.suppressor);
  // Windows without a layer or bounds are skipped.
  EXPECT_FALSE(
      flags({"Window Server", std::nullopt, std::nullopt, 1, os::Rect{100, 2, 28, 28}}, display)
          .indicator);
}

// Neither the title nor the shape counts: with layer 0 and no owner the window sets no indicator
// until capture_bar is true. The flag then gives indicator and overlay without a suppressor, the
// combination that confirms a share by its overlay.
TEST(MeetingWindows, ACaptureBarIsTheIndicatorAndAnOverlay) {
  ShareWindow bar{std::nullopt, "https://a.example is sharing a window.", 0, 1,
                  os::Rect{0, 0, 400, 60}};
  EXPECT_FALSE(meeting_watcher::scan_windows({bar}, {{0, 0, 1000, 800}}).seen.indicator);
  bar.capture_bar = true;
  const auto seen = meeting_watcher::scan_windows({bar}, {{0, 0, 1000, 800}}).seen;
  EXPECT_TRUE(seen.indicator);
  EXPECT_TRUE(seen.overlay);
  EXPECT_FALSE(seen.suppressor);
}

TEST(MeetingWindows, ScanStopsOnceAllThreeAreFound) {
  const std::vector<os::Rect> display = {{0, 0, 1000, 800}};
  // The first three windows set one flag apiece, so the scan has its answer after them and must
  // leave both Finder windows unexamined: 3, not 5.
  const std::vector<ShareWindow> windows = {
      kIndicatorWindow,
      {"zoom.us", std::nullopt, 100, 1, os::Rect{0, 0, 1000, 800}},
      {"Spotlight", std::nullopt, 20, 1, os::Rect{0, 0, 600, 300}},
      {"Finder", std::nullopt, 0, 1, os::Rect{0, 0, 10, 10}},
      {"Finder", std::nullopt, 0, 1, os::Rect{0, 0, 10, 10}},
  };
  const auto scan = meeting_watcher::scan_windows(windows, display);
  EXPECT_TRUE(scan.seen.indicator && scan.seen.overlay && scan.seen.suppressor);
  EXPECT_EQ(scan.examined, 3u);
}

}  // namespace
