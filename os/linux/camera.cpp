#include "os/linux/camera.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <string_view>

namespace os::linux_x11 {
namespace {

// The names of a directory's entries; none when it cannot be read.
std::optional<std::vector<std::string>> entries(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
  ::closedir(d);
  return names;
}

std::optional<std::uint32_t> number(std::string_view s) {
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return n;
}

}  // namespace

std::optional<std::vector<std::uint32_t>> LinuxCamera::devices() {
  auto names = entries(dev_);
  if (!names) return std::nullopt;
  std::vector<std::uint32_t> ids;
  for (const auto& name : *names)
    if (name.rfind("video", 0) == 0)
      if (auto n = number(std::string_view(name).substr(5))) ids.push_back(*n);
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::optional<bool> LinuxCamera::running(std::uint32_t device) {
  const std::string target = dev_ + "/video" + std::to_string(device);
  auto pids = entries(proc_);
  if (!pids) return std::nullopt;
  for (const auto& pid : *pids) {
    if (!number(pid)) continue;
    const std::string fd_dir = proc_ + "/" + pid + "/fd";
    auto fds = entries(fd_dir);
    if (!fds) continue;  // not ours to read
    for (const auto& fd : *fds) {
      char link[PATH_MAX];
      const ssize_t n = ::readlink((fd_dir + "/" + fd).c_str(), link, sizeof link);
      if (n > 0 && std::string_view(link, static_cast<std::size_t>(n)) == target) return true;
    }
  }
  return false;
}

}  // namespace os::linux_x11
