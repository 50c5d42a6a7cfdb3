#pragma once
// The reasons for which the engine pauses playback on its own or at the user's request; the active
// ones form a set, from which the playback status follows.

#include <set>
#include <string_view>

enum class PauseReason { LowBattery, LowPowerMode, FullscreenApp, ScreenLocked, Idle, Busy, User };

using PauseReasons = std::set<PauseReason>;

// "LowBattery", "LowPowerMode", "FullscreenApp", "ScreenLocked", "Idle", "Busy", "User"
constexpr std::string_view to_string(PauseReason r) {
  switch (r) {
    case PauseReason::LowBattery:
      return "LowBattery";
    case PauseReason::LowPowerMode:
      return "LowPowerMode";
    case PauseReason::FullscreenApp:
      return "FullscreenApp";
    case PauseReason::ScreenLocked:
      return "ScreenLocked";
    case PauseReason::Idle:
      return "Idle";
    case PauseReason::Busy:
      return "Busy";
    case PauseReason::User:
      return "User";
  }
  return "";
}
