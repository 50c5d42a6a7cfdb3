#pragma once
// Cameras on Linux: the devices are the N of <dev>/videoN, and one runs while some readable
// <proc>/<pid>/fd/* link points at it (processes we may not read are skipped). Linux has no change
// listener: adding one succeeds and does nothing, so the camera is polled.
//
// One walk of every process's descriptors answers for all devices: it is made by the first
// `running` after `devices`, and the next `devices` starts a fresh one. A poll that lists the
// devices and then asks each of them thus walks once. For one thread at a time.

#include <optional>
#include <set>
#include <string>

#include "os/api/camera.h"

namespace os::linux_x11 {

class LinuxCamera final : public Camera {
 public:
  explicit LinuxCamera(std::string dev_root = "/dev", std::string proc_root = "/proc")
      : dev_(std::move(dev_root)), proc_(std::move(proc_root)) {}

  std::optional<std::vector<std::uint32_t>> devices() override;
  std::optional<bool> running(std::uint32_t device) override;
  bool add_listener(std::uint32_t, std::function<void()>) override { return true; }
  void remove_listener(std::uint32_t) override {}

 private:
  // The devices some process holds open; none when <proc> cannot be read.
  std::optional<std::set<std::uint32_t>> walk() const;

  std::string dev_, proc_;
  std::optional<std::set<std::uint32_t>> open_;  // the current walk
  bool walked_ = false;
};

}  // namespace os::linux_x11
