#pragma once
// Cameras on Linux: the devices are the N of <dev>/videoN, and one runs while some readable
// <proc>/<pid>/fd/* link points at it (processes we may not read are skipped). Linux has no change
// listener: adding one succeeds and does nothing, so the camera is polled.
//
// Polling stays cheap: the listed nodes are watched (inotify) for opens and closes, and one walk of
// every process's descriptors answers for all devices until a node is opened or closed, appears or
// goes. A node that cannot be watched (or no inotify) makes every question after a listing walk
// again. For one thread at a time.

#include <map>
#include <optional>
#include <set>
#include <string>

#include "os/api/camera.h"

namespace os::linux_x11 {

class LinuxCamera final : public Camera {
 public:
  explicit LinuxCamera(std::string dev_root = "/dev", std::string proc_root = "/proc");
  ~LinuxCamera() override;
  LinuxCamera(const LinuxCamera&) = delete;
  LinuxCamera& operator=(const LinuxCamera&) = delete;

  std::optional<std::vector<std::uint32_t>> devices() override;
  std::optional<bool> running(std::uint32_t device) override;
  bool add_listener(std::uint32_t, std::function<void()>) override { return true; }
  void remove_listener(std::uint32_t) override {}

 private:
  // Reads the pending node events; true when there was one.
  bool nodes_touched();
  // The devices some process holds open; none when <proc> cannot be read.
  std::optional<std::set<std::uint32_t>> walk() const;

  std::string dev_, proc_;
  int inotify_ = -1;
  std::map<int, std::uint32_t> watches_;  // watch descriptor → device
  bool stale_ = true;                     // the walk below no longer answers
  std::optional<std::set<std::uint32_t>> open_;
};

}  // namespace os::linux_x11
