/*
 * Turns calls on a fake host into log entries and into a table of open windows that tests can read
 * back. `create` adds a row and hands out a window that shares the table; later setters find the
 * row by the window's name, and the window's destructor removes it. The failure and delay rules
 * and the window counter are guarded by the host's own mutex, the rows by the table's. `create`
 * takes the host's mutex first and the table's inside it, so code that needs both must keep that
 * order.
 */
#include "engine/fakes/fake_video_host.h"

#include <fmt/format.h>

#include <stdexcept>
#include <thread>
#include <utility>

#include "engine/fakes/args.h"

namespace fakes {

// Held by shared pointer from the host and from its windows, so a window destroyed after its host
// still has a table to take its row out of.
struct FakeVideoHost::Table {
  std::mutex mutex;
  std::vector<Shown> open;  // in the order they were made
};

namespace {

class FakeWindow final : public VideoWindow {
 public:
  FakeWindow(const FakeVideoHost* host, std::string name, std::string close_call,
             std::shared_ptr<CallLog> log, std::shared_ptr<const MainDelay> main_delay,
             std::shared_ptr<FakeVideoHost::Table> table)
      : host(host),
        name(std::move(name)),
        close_call_(std::move(close_call)),
        log_(std::move(log)),
        main_delay_(std::move(main_delay)),
        table_(std::move(table)) {}
  // Logs the close before the row goes, so a reader who finds the window missing from `windows()`
  // already has its close entry in the log. Uses the window's own shared pointers and not `host`,
  // which may be gone by then.
  ~FakeWindow() override {
    main_delay_->wait();
    log_->record(close_call_, json::Ordered::array({name}));
    std::lock_guard lock(table_->mutex);
    std::erase_if(table_->open, [this](const auto& w) { return w.window == name; });
  }

  // Compared by address to tell hosts apart and not dereferenced, as nothing here keeps the host
  // alive.
  const FakeVideoHost* const host;
  const std::string name;

 private:
  const std::string close_call_;
  const std::shared_ptr<CallLog> log_;
  const std::shared_ptr<const MainDelay> main_delay_;
  const std::shared_ptr<FakeVideoHost::Table> table_;
};

const FakeWindow& fake_window(const VideoWindow& window) {
  const auto* fake = dynamic_cast<const FakeWindow*>(&window);
  if (fake == nullptr) throw std::invalid_argument("not a window of a fake video host");
  return *fake;
}

}  // namespace

FakeVideoHost::FakeVideoHost(std::string label, std::shared_ptr<CallLog> log,
                             std::shared_ptr<const FakePlatform> platform,
                             std::shared_ptr<const MainDelay> main_delay)
    : label_(std::move(label)),
      log_(std::move(log)),
      platform_(std::move(platform)),
      main_delay_(std::move(main_delay)),
      table_(std::make_shared<Table>()) {}

void FakeVideoHost::add_create_failure(CreateFailure failure) {
  std::lock_guard lock(mutex_);
  failures_.push_back(std::move(failure));
}

void FakeVideoHost::add_create_delay(std::optional<ScreenId> screen,
                                     std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  delays_.emplace_back(std::move(screen), delay);
}

void FakeVideoHost::clear_create_failures() {
  std::lock_guard lock(mutex_);
  failures_.clear();
  delays_.clear();
}

std::vector<FakeVideoHost::Shown> FakeVideoHost::windows() const {
  std::lock_guard lock(table_->mutex);
  return table_->open;
}

const std::string& FakeVideoHost::window_name(const VideoWindow& window) {
  return fake_window(window).name;
}

Result<std::unique_ptr<VideoWindow>, RenderError> FakeVideoHost::create(const ScreenId& screen,
                                                                        const std::string& path,
                                                                        std::uint32_t fps_cap) {
  main_delay_->wait();
  log_->record(label_ + ".create", json::Ordered::array({screen, path, fps_cap}));
  // The last matching rule wins, unlike the failure rules: with 100 ms for any screen and then 300
  // ms for "2", screen "2" waits 300 ms and "1" waits 100 ms.
  std::chrono::milliseconds delay(0);
  {
    std::lock_guard lock(mutex_);
    for (const auto& [on, ms] : delays_)
      if (!on || *on == screen) delay = ms;
  }
  // Sleeps without the mutex, so a slow screen does not hold up another thread's `create` or rule
  // change. Failure rules are read afterwards, so one added during the sleep still counts.
  std::this_thread::sleep_for(delay);
  std::lock_guard lock(mutex_);
  for (const auto& f : failures_) {
    if ((!f.screen || *f.screen == screen) && (!f.path || *f.path == path))
      return Err(RenderError::decode(f.error));
  }
  // The number is taken after the failure rules, so a failed `create` uses none. The row is added
  // under the same lock, which keeps rows in number order.
  std::string name = fmt::format("{}-{}", label_, ++made_);
  {
    std::lock_guard table(table_->mutex);
    table_->open.push_back(Shown{.window = name, .screen = screen, .path = path});
  }
  std::unique_ptr<VideoWindow> window = std::make_unique<FakeWindow>(
      this, std::move(name), label_ + ".close", log_, main_delay_, table_);
  return window;
}

void FakeVideoHost::record_window_call(std::string_view operation, const VideoWindow& window,
                                       json::Ordered more) {
  main_delay_->wait();
  const FakeWindow& fake = fake_window(window);
  // A foreign window is refused before anything is logged, though the caller has already waited
  // the delay.
  if (fake.host != this)
    throw std::invalid_argument(fmt::format("window {} is not one of {}", fake.name, label_));
  json::Ordered args = json::Ordered::array({fake.name});
  for (auto& a : more) args.push_back(std::move(a));
  log_->record(fmt::format("{}.{}", label_, operation), std::move(args));
}

template <class Change>
void FakeVideoHost::window_call(std::string_view operation, const VideoWindow& window,
                                json::Ordered more, Change change) {
  // Throws for a foreign window, so such a call leaves the table unchanged.
  record_window_call(operation, window, std::move(more));
  const std::string& name = fake_window(window).name;
  std::lock_guard lock(table_->mutex);
  for (auto& w : table_->open)
    if (w.window == name) change(w);
}

void FakeVideoHost::show(VideoWindow& window) {
  window_call("show", window, json::Ordered::array(), [](Shown& w) { w.shown = true; });
}

void FakeVideoHost::set_paused(VideoWindow& window, bool paused) {
  window_call("set_paused", window, json::Ordered::array({paused}),
              [paused](Shown& w) { w.paused = paused; });
}

void FakeVideoHost::set_speed(VideoWindow& window, double rate) {
  window_call("set_speed", window, json::Ordered::array({rate}),
              [rate](Shown& w) { w.speed = rate; });
}

void FakeVideoHost::set_gravity(VideoWindow& window, FitMode fit) {
  window_call("set_gravity", window, json::Ordered::array({to_string(fit)}),
              [fit](Shown& w) { w.fit = fit; });
}

void FakeVideoHost::set_overlay(VideoWindow& window, const std::optional<OverlayFrame>& overlay) {
  // `Shown` has no overlay field, so the call is in the log alone.
  record_window_call("set_overlay", window, json::Ordered::array({overlay_arg(overlay)}));
}

void FakeVideoHost::set_audio(VideoWindow& window, bool on) {
  window_call("set_audio", window, json::Ordered::array({on}), [on](Shown& w) { w.audio = on; });
}

void FakeVideoHost::set_fps_cap(VideoWindow& window, std::uint32_t fps) {
  record_window_call("set_fps_cap", window, json::Ordered::array({fps}));
}

std::vector<ScreenId> FakeVideoHost::screens() {
  main_delay_->wait();
  log_->record(label_ + ".screens");
  return platform_->screen_ids();
}

}  // namespace fakes
