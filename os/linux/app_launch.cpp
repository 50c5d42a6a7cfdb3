/*
 * Resolves the running executable and starts other programs with their standard streams detached.
 * Both launch paths build the same process description; spawn_detached returns at once, while
 * open_app waits for its child and returns the result of that wait.
 */
#include "os/linux/app_launch.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/fs/paths.h"
#include "common/process/process.h"

namespace os::linux_x11 {
namespace {

// The new session keeps the child out of this process's terminal and its signals.
process::Spec detached_spec(const std::vector<std::string>& argv) {
  process::Spec spec(argv, process::Stdio::null(), process::Stdio::null(), process::Stdio::null());
  spec.new_session = true;
  return spec;
}

}  // namespace

Result<std::string> LinuxAppLaunch::own_executable() {
  if (own_path_) return *own_path_;
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n < 0) return Err(std::generic_category().message(errno));
  // readlink adds no terminator and cuts silently, so a full buffer may hold a shortened path and
  // is refused.
  if (static_cast<std::size_t>(n) == sizeof buf)
    return Err(std::generic_category().message(ENAMETOOLONG));
  return std::string(buf, static_cast<std::size_t>(n));
}

Result<void> LinuxAppLaunch::spawn_detached(const std::vector<std::string>& argv) {
  auto child = process::spawn(detached_spec(argv));
  if (!child) return Err(child.error());
  return {};  // dropped unwaited: the reaper collects it
}

Result<int> LinuxAppLaunch::open_app(const std::optional<std::string>& bundle,
                                     const std::optional<std::string>& url, bool) {
  std::vector<std::string> argv;
  if (bundle) {
    argv.push_back(paths::join(*bundle, "Contents/MacOS/kestara-ui"));
    if (url) argv.push_back(*url);
  } else if (url) {
    argv = {"xdg-open", *url};
  } else {
    return Err("no app bundle and no link to open");
  }
  // argv is passed as separate arguments, so a link needs no shell quoting.
  auto child = process::spawn(detached_spec(argv));
  if (!child) return Err(child.error());
  return child->wait();
}

}  // namespace os::linux_x11
