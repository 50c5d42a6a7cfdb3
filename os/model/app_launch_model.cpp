/*
 * Records each requested start as an argv list under a lock and runs nothing; the public fields
 * choose whether starts fail and which status comes back.
 */
#include "os/model/app_launch_model.h"

namespace os::model {

std::vector<std::vector<std::string>> ModelAppLaunch::started() const {
  std::lock_guard lock(mutex_);
  return started_;
}

Result<std::string> ModelAppLaunch::own_executable() {
  if (!own_path) return Err("No such file or directory");
  return *own_path;
}

Result<void> ModelAppLaunch::spawn_detached(const std::vector<std::string>& argv) {
  std::lock_guard lock(mutex_);
  // Recorded before the failure check, so a start that is set to fail is listed too.
  started_.push_back(argv);
  if (fail_starts) return Err("No such file or directory");
  return {};
}

Result<int> ModelAppLaunch::open_app(const std::optional<std::string>& bundle,
                                     const std::optional<std::string>& url, bool gate_up) {
  std::vector<std::string> argv = {"/usr/bin/open"};
  for (auto& a : open_args(bundle, url, gate_up)) argv.push_back(std::move(a));
  std::lock_guard lock(mutex_);
  started_.push_back(std::move(argv));
  if (fail_starts) return Err("No such file or directory");
  // Shaped like a wait status, with the exit code above the low byte: 1 becomes 256.
  return open_status << 8;
}

}  // namespace os::model
