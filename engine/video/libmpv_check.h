#pragma once
// Whether libmpv can be used, asked once per process at the first libmpv window. When it cannot,
// the first asker prints why, once: the primary player still plays MP4 and MOV.

#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace video_renderer {

inline constexpr const char* kLibmpvUnavailable =
    "libmpv is not available on this computer (fallback engine off)";

class LibmpvCheck {
 public:
  // `probe` gives nothing when libmpv is usable, else the reason.
  explicit LibmpvCheck(std::function<std::optional<std::string>()> probe)
      : probe_(std::move(probe)) {}

  // The answer; the first call probes and prints the notice. Safe against concurrent first calls.
  bool usable();

 private:
  std::function<std::optional<std::string>()> probe_;
  std::once_flag once_;
  bool usable_ = false;
};

// The process's check, through the libmpv loader.
LibmpvCheck& libmpv_check();

}  // namespace video_renderer
