/*
 * Finds camera nodes and answers whether a process holds one open, reusing the last descriptor
 * walk while it is still valid. devices() adds watches for listed nodes and marks the walk stale
 * when it meets an unwatched one; running() drains the watch events, walks again if needed and
 * looks the device up. Without a listing no watch exists, so devices() has to run for opens and
 * closes to be noticed.
 */
#include "os/linux/camera.h"

#include <dirent.h>
#include <sys/inotify.h>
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

// The whole text must be a decimal number that fits 32 bits: "12" passes, while "", "12a" and "-1"
// give none.
std::optional<std::uint32_t> number(std::string_view s) {
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return n;
}

}  // namespace

LinuxCamera::LinuxCamera(std::string dev_root, std::string proc_root)
    : dev_(std::move(dev_root)),
      proc_(std::move(proc_root)),
      inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

LinuxCamera::~LinuxCamera() {
  if (inotify_ >= 0) ::close(inotify_);
}

std::optional<std::vector<std::uint32_t>> LinuxCamera::devices() {
  auto names = entries(dev_);
  if (!names) return std::nullopt;
  std::vector<std::uint32_t> ids;
  for (const auto& name : *names)
    if (name.rfind("video", 0) == 0)
      if (auto n = number(std::string_view(name).substr(5))) ids.push_back(*n);
  // Directory order is arbitrary; sorting gives callers a stable list.
  std::sort(ids.begin(), ids.end());
  for (const std::uint32_t id : ids) {
    const bool watched = std::any_of(watches_.begin(), watches_.end(),
                                     [id](const auto& watch) { return watch.second == id; });
    if (watched) continue;
    stale_ = true;  // new, or not to be watched: only a walk tells
    const std::string node = dev_ + "/video" + std::to_string(id);
    const int watch =
        inotify_ < 0 ? -1 : ::inotify_add_watch(inotify_, node.c_str(), IN_OPEN | IN_CLOSE);
    // A failed watch is not recorded, so the next listing tries it again.
    if (watch >= 0) watches_[watch] = id;
  }
  return ids;
}

bool LinuxCamera::nodes_touched() {
  if (inotify_ < 0) return false;
  bool touched = false;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(inotify_, buffer, sizeof buffer);
    // The descriptor does not block, so a drained queue ends the loop with an error instead of
    // waiting.
    if (n <= 0) return touched;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // Forgetting the watch lets a node that comes back under the same number get a new one.
      if (event->mask & IN_IGNORED) watches_.erase(event->wd);  // the node went
      touched = true;
      // Events vary in size because a name of `len` bytes may follow the fixed part.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

std::optional<bool> LinuxCamera::running(std::uint32_t device) {
  // Events are drained before the walk: a node opened during the walk leaves a new event, and the
  // next call walks again.
  if (nodes_touched()) stale_ = true;
  if (stale_) {
    open_ = walk();
    // A failed walk stays stale, so the next question retries it.
    stale_ = !open_;
  }
  if (!open_) return std::nullopt;
  return open_->count(device) > 0;
}

std::optional<std::set<std::uint32_t>> LinuxCamera::walk() const {
  const std::string prefix = dev_ + "/video";
  DIR* procs = ::opendir(proc_.c_str());
  if (procs == nullptr) return std::nullopt;
  std::set<std::uint32_t> held;
  // Every descriptor of every process: names are read relative to their folder, unallocated.
  while (const dirent* process = ::readdir(procs)) {
    // Only the numeric entries are processes.
    if (!number(process->d_name)) continue;
    const std::string fd_dir = proc_ + "/" + process->d_name + "/fd";
    DIR* fds = ::opendir(fd_dir.c_str());
    if (fds == nullptr) continue;  // not ours to read, or gone
    while (const dirent* fd = ::readdir(fds)) {
      if (fd->d_name[0] == '.') continue;
      char link[PATH_MAX];
      const ssize_t n = ::readlinkat(::dirfd(fds), fd->d_name, link, sizeof link);
      if (n <= 0) continue;
      const std::string_view target(link, static_cast<std::size_t>(n));
      // Leaves just the number: "/dev/video2" yields "2", and a target with any other ending is
      // refused by number().
      if (target.substr(0, prefix.size()) != prefix) continue;
      if (auto id = number(target.substr(prefix.size()))) held.insert(*id);
    }
    ::closedir(fds);
  }
  ::closedir(procs);
  return held;
}

}  // namespace os::linux_x11
