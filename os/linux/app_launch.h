#pragma once
// Starting programs on Linux: posix_spawn through common/process. There is no `open`: a bundle's
// own `kestara-ui` is run (a running instance takes the link through its gate), a bare link goes
// to `xdg-open`, and with neither nothing runs.

#include <optional>
#include <string>

#include "os/api/app_launch.h"

namespace os::linux_x11 {

class LinuxAppLaunch final : public AppLaunch {
 public:
  // `own_path` stands in for /proc/self/exe (tests put it inside a temporary bundle).
  explicit LinuxAppLaunch(std::optional<std::string> own_path = std::nullopt)
      : own_path_(std::move(own_path)) {}

  Result<std::string> own_executable() override;
  Result<void> spawn_detached(const std::vector<std::string>& argv) override;
  Result<int> open_app(const std::optional<std::string>& bundle,
                       const std::optional<std::string>& url, bool gate_up) override;

 private:
  std::optional<std::string> own_path_;
};

}  // namespace os::linux_x11
