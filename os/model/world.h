#pragma once
// One deterministic world in place of the real system, for tests: screens, windows with their
// settings and stacking, an in-process event loop and manual clocks. Tests drive it from their
// own thread and inspect it; the code under test calls it through the `os/api` interfaces. Every
// mutation is logged in order. A main-thread-only call made off the main thread fails the test.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "os/api/backend.h"
#include "os/model/lock_screen_model.h"
#include "os/model/pictures_model.h"
#include "os/model/playback_model.h"
#include "os/model/system.h"

namespace os::model {

// Time that moves only when the test says so.
class ManualClock final : public Clock {
 public:
  time_point now() const override;
  std::chrono::nanoseconds recheck_interval() const override { return std::chrono::milliseconds(20); }
  void advance(std::chrono::steady_clock::duration step);

 private:
  std::atomic<time_point::rep> ticks_{0};
};

// Time that moves by itself, at the pace of the system's steady clock, from zero.
class AutoClock final : public Clock {
 public:
  time_point now() const override;

 private:
  const time_point start_ = std::chrono::steady_clock::now();
};

struct WindowState {
  Rect frame;
  int level = 0;
  std::vector<std::string> settings;  // every setting, in call order
  std::optional<ViewId> content_view;
  bool shown = false;
  bool closed = false;
  bool released = false;
};

// The subtype of the application event that only wakes the loop.
inline constexpr int kWakeSubtype = 70;

// What the model's OpenGL refuses.
enum class GlFailure { None, NoPixelFormat, NoContext };

class World final : public EventLoop, public Screens, public Windows, public Gl {
 public:
  explicit World(Clock& clock);

  // The world as the process backend.
  Backend backend();

  // --- driving it
  // --------------------------------------------------------------------------------- Replaces the
  // screens; the change handler runs on the main thread as an event.
  void set_screens(std::vector<Screen> screens);
  // An application-defined event: the wake subtype is swallowed, every other one dispatched.
  void post_application_event(int subtype);
  // Runs `event` on the main thread as one event of the loop.
  void post_event(std::function<void()> event);
  // The application is reopened: the reopen handler runs on the main thread as an event.
  void reopen();
  // From now on `create_gl_view` or `create_context` fails.
  void set_gl_failure(GlFailure failure);

  // --- inspecting it
  // ------------------------------------------------------------------------------
  std::vector<std::string> log() const;
  std::optional<WindowState> window(WindowId id) const;
  std::optional<Rect> view_frame(ViewId id) const;
  // The shown windows that are not closed, bottom to top.
  std::vector<WindowId> stacking() const;
  // Dispatched events (not counting swallowed wakes).
  int dispatched() const;
  // Calls of `wait_and_dispatch` so far.
  int waits() const;
  // Application events of any subtype other than the wake's that reached their handler.
  std::vector<int> dispatched_subtypes() const;

  // --- EventLoop
  // -----------------------------------------------------------------------------------
  WaitResult wait_and_dispatch(std::chrono::milliseconds timeout) override;
  void wake() override;
  void on_reopen(std::function<void()> handler) override;

  // --- Screens
  // -------------------------------------------------------------------------------------
  std::vector<Screen> screens() override;
  void on_change(std::function<void()> handler) override;

  // --- Windows
  // -------------------------------------------------------------------------------------
  Result<WindowId> create_window(const Rect& frame) override;
  void set_level(WindowId window, int level) override;
  void set_ignores_mouse(WindowId window, bool ignores) override;
  void set_has_shadow(WindowId window, bool shadow) override;
  void set_collection_behavior(WindowId window, unsigned behavior) override;
  void set_hides_on_deactivate(WindowId window, bool hides) override;
  ViewId create_view(const Rect& frame) override;
  void set_content_view(WindowId window, ViewId view) override;
  void order_front(WindowId window) override;
  void close(WindowId window) override;
  void release(WindowId window) override;

  // --- Gl
  // -----------------------------------------------------------------------------------------
  // A context's calls are logged as "<call> <view>": make_current, flush_buffer, clear_current
  // and release_context.
  Result<ViewId> create_gl_view(WindowId window) override;
  Result<std::unique_ptr<GlContext>> create_context(ViewId view) override;

 private:
  class Context;

  using Event = std::function<void()>;

  void main_thread_only(const char* call) const;
  void record(std::string line);
  void set(WindowId window, const std::string& setting);
  WindowState& live(WindowId window);

  Clock& clock_;
  mutable std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::optional<Event>> events_;  // an empty entry is a wake event
  std::atomic<bool> woken_{false};
  int dispatched_ = 0;
  std::atomic<int> waits_{0};
  std::vector<int> subtypes_;
  std::function<void()> reopen_handler_;
  std::function<void()> change_handler_;
  std::vector<Screen> screens_;
  std::map<WindowId, WindowState> windows_;
  std::vector<WindowId> stack_;  // shown windows, bottom to top
  std::map<ViewId, Rect> views_;
  std::uint64_t next_id_ = 1;
  std::vector<std::string> log_;
  GlFailure gl_failure_ = GlFailure::None;
};

// The process's world over a manual clock, made and installed as the backend on first use.
struct TestWorld {
  ManualClock clock;
  World world{clock};
  SystemModel system{world};
  LayersModel layers;
  DesktopPicturesModel desktop_pictures;
  PlaybackModel playback;
  ModelLockScreen lock_screen;
};
TestWorld& test_world();

}  // namespace os::model
