#pragma once
// A `VideoHost` that records every call in the shared call log. Its calls carry the host's label
// as a prefix ("avplayer.create", "mpv.set_speed"); its windows are named "<label>-<n>", n counting
// the windows this host made from 1, and log "<label>.close" when they are destroyed. Window
// creation succeeds unless a failure rule matches, after the delay of a matching slow rule; the
// screens are the platform's. Each open window keeps the last values it was sent. Every operation,
// closing a window too, first waits the main-thread delay.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/fakes/call_log.h"
#include "engine/fakes/fake_platform.h"
#include "engine/fakes/main_delay.h"
#include "engine/video_host.h"

namespace fakes {

class FakeVideoHost final : public VideoHost {
 public:
  FakeVideoHost(std::string label, std::shared_ptr<CallLog> log,
                std::shared_ptr<const FakePlatform> platform,
                std::shared_ptr<const MainDelay> main_delay);

  // `create` fails with `error` (a decode error) when the screen and the path match; a rule
  // without a screen or a path matches every one. The first matching rule wins.
  struct CreateFailure {
    std::optional<ScreenId> screen;
    std::optional<std::string> path;
    std::string error;
  };
  void add_create_failure(CreateFailure failure);
  // `create` on that screen (none: any) first blocks its caller for `delay` of real time.
  void add_create_delay(std::optional<ScreenId> screen, std::chrono::milliseconds delay);
  // Drops every failure and delay rule.
  void clear_create_failures();

  // An open window and the last values it was sent.
  struct Shown {
    std::string window;
    ScreenId screen;
    std::string path;
    bool shown = false;
    bool paused = false;
    double speed = 1.0;
    FitMode fit = FitMode::Fill;
    bool audio = false;
  };
  // The open windows, in the order they were made.
  std::vector<Shown> windows() const;

  struct Table;  // the open windows, shared with the windows themselves

  // The name of a window this host made.
  static const std::string& window_name(const VideoWindow& window);

  Result<std::unique_ptr<VideoWindow>, RenderError> create(const ScreenId& screen,
                                                           const std::string& path,
                                                           std::uint32_t fps_cap) override;
  void show(VideoWindow& window) override;
  void set_paused(VideoWindow& window, bool paused) override;
  void set_speed(VideoWindow& window, double rate) override;
  void set_gravity(VideoWindow& window, FitMode fit) override;
  void set_overlay(VideoWindow& window, const std::optional<OverlayFrame>& overlay) override;
  void set_audio(VideoWindow& window, bool on) override;
  void set_fps_cap(VideoWindow& window, std::uint32_t fps) override;
  std::vector<ScreenId> screens() override;

 private:
  // Logs "<label>.<operation>" with the window's name followed by the elements of `more`; throws
  // std::invalid_argument for a window of another host (a fault of the caller).
  void record_window_call(std::string_view operation, const VideoWindow& window,
                          json::Ordered more = json::Ordered::array());
  // Records the call, then changes what the window keeps.
  template <class Change>
  void window_call(std::string_view operation, const VideoWindow& window, json::Ordered more,
                   Change change);

  const std::string label_;
  const std::shared_ptr<CallLog> log_;
  const std::shared_ptr<const FakePlatform> platform_;
  const std::shared_ptr<const MainDelay> main_delay_;
  const std::shared_ptr<Table> table_;
  mutable std::mutex mutex_;
  std::uint64_t made_ = 0;
  std::vector<CreateFailure> failures_;
  std::vector<std::pair<std::optional<ScreenId>, std::chrono::milliseconds>> delays_;
};

}  // namespace fakes
