#include "engine/fakes/fake_video_host.h"

#include <fmt/format.h>

#include <stdexcept>
#include <utility>

#include "engine/fakes/args.h"

namespace fakes {
namespace {

class FakeWindow final : public VideoWindow {
 public:
  FakeWindow(const FakeVideoHost* host, std::string name, std::string close_call,
             std::shared_ptr<CallLog> log)
      : host(host),
        name(std::move(name)),
        close_call_(std::move(close_call)),
        log_(std::move(log)) {}
  ~FakeWindow() override { log_->record(close_call_, json::Ordered::array({name})); }

  const FakeVideoHost* const host;
  const std::string name;

 private:
  const std::string close_call_;
  const std::shared_ptr<CallLog> log_;
};

const FakeWindow& fake_window(const VideoWindow& window) {
  const auto* fake = dynamic_cast<const FakeWindow*>(&window);
  if (fake == nullptr) throw std::invalid_argument("not a window of a fake video host");
  return *fake;
}

}  // namespace

FakeVideoHost::FakeVideoHost(std::string label, std::shared_ptr<CallLog> log,
                             std::shared_ptr<const FakePlatform> platform)
    : label_(std::move(label)), log_(std::move(log)), platform_(std::move(platform)) {}

void FakeVideoHost::add_create_failure(CreateFailure failure) {
  std::lock_guard lock(mutex_);
  failures_.push_back(std::move(failure));
}

void FakeVideoHost::clear_create_failures() {
  std::lock_guard lock(mutex_);
  failures_.clear();
}

const std::string& FakeVideoHost::window_name(const VideoWindow& window) {
  return fake_window(window).name;
}

Result<std::unique_ptr<VideoWindow>, RenderError> FakeVideoHost::create(const ScreenId& screen,
                                                                        const std::string& path,
                                                                        std::uint32_t fps_cap) {
  log_->record(label_ + ".create", json::Ordered::array({screen, path, fps_cap}));
  std::lock_guard lock(mutex_);
  for (const auto& f : failures_) {
    if ((!f.screen || *f.screen == screen) && (!f.path || *f.path == path))
      return Err(RenderError::decode(f.error));
  }
  std::unique_ptr<VideoWindow> window = std::make_unique<FakeWindow>(
      this, fmt::format("{}-{}", label_, ++made_), label_ + ".close", log_);
  return window;
}

void FakeVideoHost::record_window_call(std::string_view operation, const VideoWindow& window,
                                       json::Ordered more) {
  const FakeWindow& fake = fake_window(window);
  if (fake.host != this)
    throw std::invalid_argument(fmt::format("window {} is not one of {}", fake.name, label_));
  json::Ordered args = json::Ordered::array({fake.name});
  for (auto& a : more) args.push_back(std::move(a));
  log_->record(fmt::format("{}.{}", label_, operation), std::move(args));
}

void FakeVideoHost::show(VideoWindow& window) { record_window_call("show", window); }

void FakeVideoHost::set_paused(VideoWindow& window, bool paused) {
  record_window_call("set_paused", window, json::Ordered::array({paused}));
}

void FakeVideoHost::set_speed(VideoWindow& window, double rate) {
  record_window_call("set_speed", window, json::Ordered::array({rate}));
}

void FakeVideoHost::set_gravity(VideoWindow& window, FitMode fit) {
  record_window_call("set_gravity", window, json::Ordered::array({to_string(fit)}));
}

void FakeVideoHost::set_overlay(VideoWindow& window, const std::optional<OverlayFrame>& overlay) {
  record_window_call("set_overlay", window, json::Ordered::array({overlay_arg(overlay)}));
}

void FakeVideoHost::set_audio(VideoWindow& window, bool on) {
  record_window_call("set_audio", window, json::Ordered::array({on}));
}

void FakeVideoHost::set_fps_cap(VideoWindow& window, std::uint32_t fps) {
  record_window_call("set_fps_cap", window, json::Ordered::array({fps}));
}

std::vector<ScreenId> FakeVideoHost::screens() {
  log_->record(label_ + ".screens");
  return platform_->screen_ids();
}

}  // namespace fakes
