/*
 * Plays the system for tests from memory: windows, views, screens and GL contexts are map entries,
 * and accepted calls that change them add a line to one log. Tests post closures into a queue from
 * their own thread, and the main thread takes them out one at a time through wait_and_dispatch.
 * One non-recursive mutex guards the state apart from the atomic wake flag and wait counter, so
 * handlers run after it is let go and locking helpers are not called while it is held. Misuse such
 * as a wrong thread or a released window is reported as a test failure and the call then carries
 * on. test_world joins this world to the other models and installs them as the process backend.
 */
#include "os/model/world.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "os/api/threads.h"

namespace os::model {

Clock::time_point ManualClock::now() const {
  // The count is atomic because a test advances the clock from its own thread while the main
  // thread reads it in wait_and_dispatch.
  return time_point(time_point::duration(ticks_.load()));
}

// The raw count is added, so this relies on time_point counting in the same unit as the steady
// clock.
void ManualClock::advance(std::chrono::steady_clock::duration step) { ticks_ += step.count(); }

Clock::time_point AutoClock::now() const {
  return time_point(std::chrono::steady_clock::now() - start_);
}

World::World(Clock& clock) : clock_(clock) {}

// The initializer is positional and must follow the order of Backend's fields. It stores pointers
// to this world and its clock, so both must outlive the installed backend.
Backend World::backend() { return Backend{this, this, this, &clock_, this}; }

void World::main_thread_only(const char* call) const {
  // ADD_FAILURE does not stop the call: the test is marked failed and the caller still does its
  // work.
  if (!is_main_thread()) ADD_FAILURE() << call << " called off the main thread";
}

// Takes the mutex itself, so methods that already hold it push to log_ directly instead.
void World::record(std::string line) {
  std::lock_guard lock(mutex_);
  log_.push_back(std::move(line));
}

std::vector<std::string> World::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

// --- driving ------------------------------------------------------------------------------------

void World::set_screens(std::vector<Screen> screens) {
  std::lock_guard lock(mutex_);
  screens_ = std::move(screens);
  log_.push_back(fmt::format("set_screens {}", screens_.size()));
  // The handler is looked up when the event runs, not when it is posted, so one registered in
  // between is still called. With no handler the event does nothing but still counts as
  // dispatched.
  events_.push_back([this] {
    std::function<void()> handler;
    {
      // Copied under the lock and called outside it, because a handler will often call screens(),
      // which locks the same mutex.
      std::lock_guard lock(mutex_);
      handler = change_handler_;
    }
    if (handler) handler();
  });
  posted_.notify_all();
}

void World::post_event(std::function<void()> event) {
  std::lock_guard lock(mutex_);
  // An empty function is still a filled entry, not a wake, and calling it would throw, so `event`
  // must be callable.
  events_.push_back(std::move(event));
  posted_.notify_all();
}

void World::post_application_event(int subtype) {
  std::lock_guard lock(mutex_);
  if (subtype == kWakeSubtype) {
    // The empty entry keeps its place in the queue: events posted before it are dispatched first,
    // and then one wait returns Wake without raising dispatched_.
    events_.push_back(std::nullopt);
  } else {
    events_.push_back([this, subtype] {
      std::lock_guard lock(mutex_);
      subtypes_.push_back(subtype);
    });
  }
  posted_.notify_all();
}

void World::reopen() {
  std::lock_guard lock(mutex_);
  events_.push_back([this] {
    std::function<void()> handler;
    {
      std::lock_guard lock(mutex_);
      handler = reopen_handler_;
    }
    if (handler) handler();
  });
  posted_.notify_all();
}

// --- inspecting ---------------------------------------------------------------------------------

std::optional<WindowState> World::window(WindowId id) const {
  std::lock_guard lock(mutex_);
  auto found = windows_.find(id);
  if (found == windows_.end()) return std::nullopt;
  // Returns a copy, which stays valid after the lock is released. Released windows are found too,
  // since release only marks the entry.
  return found->second;
}

std::optional<Rect> World::view_frame(ViewId id) const {
  std::lock_guard lock(mutex_);
  auto found = views_.find(id);
  if (found == views_.end()) return std::nullopt;
  return found->second;
}

std::vector<WindowId> World::stacking() const {
  std::lock_guard lock(mutex_);
  return stack_;
}

int World::dispatched() const {
  std::lock_guard lock(mutex_);
  return dispatched_;
}

int World::waits() const { return waits_; }

std::vector<int> World::dispatched_subtypes() const {
  std::lock_guard lock(mutex_);
  return subtypes_;
}

// --- EventLoop ----------------------------------------------------------------------------------

WaitResult World::wait_and_dispatch(std::chrono::milliseconds timeout) {
  main_thread_only("wait_and_dispatch");
  ++waits_;
  // Fixed once on entry in the world's clock. With a manual clock at 0 and a timeout of 50 ms, the
  // wait ends only when the test has advanced the clock to 50 ms or something arrives.
  const auto deadline = clock_.now() + timeout;
  std::unique_lock lock(mutex_);
  for (;;) {
    // The queue is looked at before the wake flag and the deadline, so a zero timeout still
    // dispatches one waiting event, and a pending wake() is reported only once the queue is empty.
    if (!events_.empty()) {
      auto event = std::move(events_.front());
      events_.pop_front();
      if (!event) return WaitResult::Wake;
      ++dispatched_;
      // The event may post further events or call back into the world, which would deadlock if the
      // mutex were still held.
      lock.unlock();
      (*event)();
      return WaitResult::Event;
    }
    // Reading clears the flag, so several wake() calls before this point give a single Wake.
    if (woken_.exchange(false)) return WaitResult::Wake;
    if (clock_.now() >= deadline) return WaitResult::Timeout;
    // A manual clock moves without telling anyone: look again soon.
    posted_.wait_for(lock, std::chrono::milliseconds(2));
  }
}

void World::wake() {
  // Set without the mutex, so the notification can fall between the waiter's check and its sleep;
  // the waiter's short re-look then finds the flag.
  woken_ = true;
  posted_.notify_all();
}

void World::on_reopen(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  reopen_handler_ = std::move(handler);
}

// --- Screens ------------------------------------------------------------------------------------

std::vector<Screen> World::screens() {
  main_thread_only("screens");
  std::lock_guard lock(mutex_);
  return screens_;
}

void World::on_change(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  change_handler_ = std::move(handler);
}

// --- Windows ------------------------------------------------------------------------------------

WindowState& World::live(WindowId window) {
  auto found = windows_.find(window);
  if (found == windows_.end() || found->second.released) {
    ADD_FAILURE() << "window " << window << " used after its release or never made";
    static WindowState nowhere;
    // Cleared on each use, so what one bad call wrote does not show up in the next.
    return nowhere = {};
  }
  return found->second;
}

void World::set(WindowId window, const std::string& setting) {
  // The lock ends with this method, which is why set_level and set_content_view lock again
  // afterwards rather than around the call.
  std::lock_guard lock(mutex_);
  live(window).settings.push_back(setting);
  log_.push_back(fmt::format("window {} {}", window, setting));
}

Result<WindowId> World::create_window(const Rect& frame) {
  main_thread_only("create_window");
  std::lock_guard lock(mutex_);
  // Windows, views and GL views draw from the same counter, so an id never names both a window and
  // a view.
  const WindowId id = next_id_++;
  windows_[id].frame = frame;
  log_.push_back(
      fmt::format("create_window {} {},{} {}x{}", id, frame.x, frame.y, frame.width, frame.height));
  return id;
}

void World::set_level(WindowId window, int level) {
  main_thread_only("set_level");
  set(window, fmt::format("level {}", level));
  std::lock_guard lock(mutex_);
  live(window).level = level;
}

void World::set_ignores_mouse(WindowId window, bool ignores) {
  main_thread_only("set_ignores_mouse");
  set(window, fmt::format("ignores_mouse {}", ignores));
}

void World::set_has_shadow(WindowId window, bool shadow) {
  main_thread_only("set_has_shadow");
  set(window, fmt::format("has_shadow {}", shadow));
}

void World::set_collection_behavior(WindowId window, unsigned behavior) {
  main_thread_only("set_collection_behavior");
  set(window, fmt::format("collection_behavior {}", behavior));
}

void World::set_hides_on_deactivate(WindowId window, bool hides) {
  main_thread_only("set_hides_on_deactivate");
  set(window, fmt::format("hides_on_deactivate {}", hides));
}

ViewId World::create_view(const Rect& frame) {
  main_thread_only("create_view");
  std::lock_guard lock(mutex_);
  const ViewId id = next_id_++;
  views_[id] = frame;
  log_.push_back(
      fmt::format("create_view {} {},{} {}x{}", id, frame.x, frame.y, frame.width, frame.height));
  return id;
}

void World::set_content_view(WindowId window, ViewId view) {
  main_thread_only("set_content_view");
  set(window, fmt::format("content_view {}", view));
  std::lock_guard lock(mutex_);
  live(window).content_view = view;
}

void World::order_front(WindowId window) {
  main_thread_only("order_front");
  std::lock_guard lock(mutex_);
  auto& state = live(window);
  state.shown = true;
  state.closed = false;
  // Taken out first, so ordering a shown window again moves it instead of listing it twice.
  std::erase(stack_, window);
  // In front of every window of its level and below every window of a higher level.
  auto above = std::find_if(stack_.begin(), stack_.end(),
                            [&](WindowId other) { return windows_[other].level > state.level; });
  // With levels 0, 0, 3 from bottom to top, a window of level 0 goes in before the 3. When no
  // level is higher, the position is the end, which is the top.
  stack_.insert(above, window);
  log_.push_back(fmt::format("order_front {}", window));
}

void World::close(WindowId window) {
  main_thread_only("close");
  std::lock_guard lock(mutex_);
  auto& state = live(window);
  state.closed = true;
  state.shown = false;
  std::erase(stack_, window);
  log_.push_back(fmt::format("close {}", window));
}

void World::release(WindowId window) {
  main_thread_only("release");
  std::lock_guard lock(mutex_);
  auto& state = live(window);
  state.closed = true;
  state.shown = false;
  // The entry stays in the map with this mark, so live() can report any later use, including a
  // second release.
  state.released = true;
  std::erase(stack_, window);
  log_.push_back(fmt::format("release {}", window));
}

// --- Gl
// -------------------------------------------------------------------------------------------

class World::Context final : public GlContext {
 public:
  Context(World& world, ViewId view) : world_(world), view_(view) {}
  // Logs through the world, so the world must outlive its contexts. The constructor must not log
  // this way, because create_context runs it with the mutex held.
  ~Context() override { world_.record(fmt::format("release_context {}", view_)); }
  bool make_current() override {
    world_.record(fmt::format("make_current {}", view_));
    return true;
  }
  void flush_buffer() override { world_.record(fmt::format("flush_buffer {}", view_)); }
  void clear_current() override { world_.record(fmt::format("clear_current {}", view_)); }

 private:
  World& world_;
  ViewId view_;
};

void World::set_gl_failure(GlFailure failure) {
  std::lock_guard lock(mutex_);
  gl_failure_ = failure;
}

Result<ViewId> World::create_gl_view(WindowId window) {
  main_thread_only("create_gl_view");
  std::lock_guard lock(mutex_);
  // Refused before an id is taken or a line logged, so a failed call leaves no trace in the world.
  if (gl_failure_ == GlFailure::NoPixelFormat) return Err(kNoPixelFormat);
  const ViewId id = next_id_++;
  views_[id] = live(window).frame;
  // The view covers its window in the window's own coordinates: a window at 100,50 of 800x600
  // gives a view at 0,0 of 800x600.
  views_[id].x = views_[id].y = 0;
  log_.push_back(fmt::format("create_gl_view {} in {}", id, window));
  return id;
}

Result<std::unique_ptr<GlContext>> World::create_context(ViewId view) {
  // The reverse of the window calls: contexts have to be made off the main thread.
  if (is_main_thread()) ADD_FAILURE() << "create_context called on the main thread";
  std::lock_guard lock(mutex_);
  if (gl_failure_ == GlFailure::NoContext) return Err(kNoContext);
  log_.push_back(fmt::format("create_context {}", view));
  return std::unique_ptr<GlContext>(std::make_unique<Context>(*this, view));
}

TestWorld& test_world() {
  // The initializer of a local static runs once even when several threads arrive together, so the
  // backend is installed a single time.
  static TestWorld* const made = [] {
    auto* fresh = new TestWorld;  // never freed: the main thread uses it until the process ends
    Backend backend = fresh->world.backend();
    // backend() fills in only what World implements; the other models are added here, before
    // install. One SystemModel serves four interfaces and one PlaybackModel two.
    backend.system = &fresh->system;
    backend.workspace = &fresh->system;
    backend.processes = &fresh->system;
    backend.media = &fresh->system;
    backend.layers = &fresh->layers;
    backend.desktop_pictures = &fresh->desktop_pictures;
    backend.playback = &fresh->playback;
    backend.frames = &fresh->playback;
    backend.lock_screen = &fresh->lock_screen;
    os::install(backend);
    return fresh;
  }();
  return *made;
}

}  // namespace os::model
