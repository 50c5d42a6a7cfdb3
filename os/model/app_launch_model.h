#pragma once
// The model's program starts: nothing runs; every start is recorded as its argv, `open_app` as
// the `open` tool's ("/usr/bin/open" and `open_args`).

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "os/api/app_launch.h"

namespace os::model {

class ModelAppLaunch final : public AppLaunch {
 public:
  // The own path (none: it cannot be read), start failures and the exit status of `open`.
  std::optional<std::string> own_path = "/Applications/Corvane.app/Contents/MacOS/kestarad";
  bool fail_starts = false;
  int open_status = 0;

  std::vector<std::vector<std::string>> started() const;

  Result<std::string> own_executable() override;
  Result<void> spawn_detached(const std::vector<std::string>& argv) override;
  Result<int> open_app(const std::optional<std::string>& bundle,
                       const std::optional<std::string>& url, bool gate_up) override;

 private:
  mutable std::mutex mutex_;
  std::vector<std::vector<std::string>> started_;
};

}  // namespace os::model
