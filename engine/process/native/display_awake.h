#pragma once
// The one assertion that keeps the display awake (the focus timer's study mode). Any thread.

#include <cstdint>
#include <mutex>
#include <optional>

#include "common/result.h"

namespace display_awake {

inline constexpr const char* kAssertionName = "Kestara pomodoro \u2014 study mode";

class DisplayAwake {
 public:
  // true holds the assertion, false releases it; a repeated value makes no system call. A
  // release counts as done even when the system refuses it, so it is never retried.
  Result<void> set(bool on);

 private:
  std::mutex mutex_;
  std::optional<std::uint32_t> held_;
};

}  // namespace display_awake
