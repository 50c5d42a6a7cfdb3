#pragma once
// Starting the desktop app from the engine: the engine's own executable path and the two ways to
// start a program. Children get stdio on /dev/null and a session of their own, and are reaped.

#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace os {

// The arguments of the `open` tool for the app: "-n" first when no instance runs, then "-a",
// bundle, link; the bundle alone; the link alone; or "-b", "app.corvane.ui".
std::vector<std::string> open_args(const std::optional<std::string>& bundle,
                                   const std::optional<std::string>& url, bool gate_up);

class AppLaunch {
 public:
  virtual ~AppLaunch() = default;

  // The running engine's executable, or the system's error text.
  virtual Result<std::string> own_executable() = 0;
  // Starts `argv` without waiting for it; the error is the start failure's text.
  virtual Result<void> spawn_detached(const std::vector<std::string>& argv) = 0;
  // The system's way to open the app `bundle` (or the app by its identifier) with `url`, `gate_up`
  // telling whether an instance runs. Waits for it; the answer is its wait status, the error a
  // start failure's text.
  virtual Result<int> open_app(const std::optional<std::string>& bundle,
                               const std::optional<std::string>& url, bool gate_up) = 0;
};

}  // namespace os
