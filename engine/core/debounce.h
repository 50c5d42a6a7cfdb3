#pragma once
// Debouncing of the five scene signals: a signal takes part in scene resolution only after its
// source has asked for a scene for the on delay, and leaves only after it has stopped asking for
// the off delay, so flicker in a source never flips the active scene.

#include <array>
#include <chrono>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

// The scene signals, in precedence order.
enum class SceneSignal { ScreenShare, Camera, Timer, AppOpen, TimeOfDay };

inline constexpr std::array<SceneSignal, 5> kSceneSignals{
    SceneSignal::ScreenShare, SceneSignal::Camera, SceneSignal::Timer, SceneSignal::AppOpen,
    SceneSignal::TimeOfDay};

// "screen_share", "camera", "timer", "app_open", "time_of_day"
std::string_view to_string(SceneSignal s);

class SignalDebouncer {
 public:
  using Clock = std::chrono::steady_clock;

  SignalDebouncer(Clock::duration on_delay, Clock::duration off_delay);

  // Feeds one observation: `raw_on` holds the signals whose source asks for a scene at `now`.
  void update(Clock::time_point now, const std::set<SceneSignal>& raw_on);

  // The signals whose debounced value is on, in precedence order.
  std::vector<SceneSignal> effective() const;

 private:
  struct Entry {
    bool raw = false;
    Clock::time_point since;  // when `raw` was first seen
    bool on = false;
  };

  Clock::duration on_delay_;
  Clock::duration off_delay_;
  std::array<std::optional<Entry>, kSceneSignals.size()> entries_;  // by SceneSignal
};
