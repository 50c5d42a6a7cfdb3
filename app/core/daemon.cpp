#include "app/core/daemon.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <thread>
#include <utility>

#include "app/core/gate.h"
#include "app/core/ui_log.h"
#include "common/fs/paths.h"
#include "common/process/process.h"
#include "common/runtime_dir.h"
#include "common/user_dirs.h"

namespace app {

namespace {

using Clock = std::chrono::steady_clock;

std::string real_path(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) ? std::string(buf) : path;
}

}  // namespace

bool is_regular_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

DaemonContext DaemonContext::from_env() {
  DaemonContext ctx;
  if (auto dir = runtime_dir::path()) ctx.socket_path = paths::join(*dir, "kestarad.sock");
  if (const char* h = std::getenv("HOME")) ctx.home = h;
  return ctx;
}

std::optional<std::string> own_executable(std::string* error) {
  // Read once: once an update has replaced the tree in place, /proc/self/exe names the old file
  // set aside and deleted, while the path the app started from holds the new one.
  static const auto path = []() -> std::pair<std::optional<std::string>, std::string> {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    if (n <= 0 || static_cast<std::size_t>(n) == sizeof buf)
      return {std::nullopt, system_error_text(n < 0 ? errno : ENAMETOOLONG)};
    return {std::string(buf, static_cast<std::size_t>(n)), {}};
  }();
  if (!path.first && error) *error = path.second;
  return path.first;
}

std::optional<std::string> resolve_daemon_binary() {
  std::string error;
  const auto exe = own_executable(&error);
  if (!exe) {
    fmt::print(stderr, "kestara-ui: cannot resolve own executable for daemon autostart: {}\n",
               error);
    return std::nullopt;
  }
  const std::string sibling = paths::with_file_name(*exe, "kestarad");
  if (is_regular_file(sibling)) return sibling;
  if (const char* env = std::getenv("KESTARA_DAEMON_PATH"); env && is_regular_file(env))
    return std::string(env);
  return std::nullopt;
}

std::string daemon_log_path() {
  auto dir = user_dirs::log_dir();
  return dir ? paths::join(*dir, "kestarad.log") : "/dev/null";
}

std::optional<std::string> quit_marker_path() {
  auto dir = user_dirs::data_dir();
  if (!dir) return std::nullopt;
  return paths::join(*dir, "quit_requested");
}

bool probe_socket(const std::string& path) {
  if (path.empty()) return false;
  const int fd = connect_unix(path);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool consume_quit_marker() {
  const auto marker = quit_marker_path();
  if (!marker) return false;
  if (::unlink(marker->c_str()) == 0) return true;
  if (errno != ENOENT)
    fmt::print(stderr, "kestara-ui: cannot consume quit marker {}: {}\n", *marker,
               system_error_text(errno));
  return false;
}

ServeOutcome ensure_serving(const DaemonContext& ctx) {
  if (probe_socket(ctx.socket_path)) return ServeOutcome::Serving;
  const auto exe = resolve_daemon_binary();
  if (!exe) {
    fmt::print(stderr,
               "kestara-ui: no kestarad next to the app and $KESTARA_DAEMON_PATH unset; leaving "
               "the daemon unstarted\n");
    return ServeOutcome::NotStarted;
  }
  const std::string log = daemon_log_path();
  std::string error;
  const auto slash = log.rfind('/');
  int log_fd = -1;
  if (slash != std::string::npos && slash > 0 && !make_dirs(log.substr(0, slash), &error)) {
  } else if ((log_fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666)) < 0) {
    error = system_error_text(errno);
  }
  std::optional<process::Child> child;
  if (log_fd >= 0) {
    process::Spec spec({*exe, "--socket", ctx.socket_path}, process::Stdio::null(),
                       process::Stdio::from_fd(log_fd), process::Stdio::from_fd(log_fd));
    if (ctx.home) spec.env_overrides.push_back("HOME=" + *ctx.home);
    auto spawned = process::spawn(spec);
    ::close(log_fd);
    if (spawned)
      child = std::move(*spawned);
    else
      error = spawned.error();
  }
  if (!child) {
    fmt::print(stderr, "kestara-ui: could not start {}: {} (log: {})\n", *exe, error, log);
    return ServeOutcome::NotStarted;
  }
  const auto deadline = Clock::now() + std::chrono::seconds(3);
  for (;;) {
    if (probe_socket(ctx.socket_path)) {
      fmt::print(stderr, "kestara-ui: kestarad is serving {}\n", ctx.socket_path);
      return ServeOutcome::Launched;  // the child runs on as the engine; the reaper collects it
    }
    if (const auto status = child->try_wait()) {
      if (probe_socket(ctx.socket_path)) return ServeOutcome::Serving;
      fmt::print(stderr, "kestara-ui: {} exited early ({}) before serving {} (log: {})\n", *exe,
                 process::describe_status(*status), ctx.socket_path, log);
      return ServeOutcome::NotStarted;
    }
    const auto now = Clock::now();
    if (now >= deadline) {
      fmt::print(stderr, "kestara-ui: kestarad did not serve {} within {} s (log: {})\n",
                 ctx.socket_path, 3, log);
      return ServeOutcome::Launched;
    }
    std::this_thread::sleep_for(
        std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(100)));
  }
}

void ensure_daemon() { (void)ensure_serving(DaemonContext::from_env()); }

std::vector<pid_t> find_daemon_pids(const DaemonContext& ctx) {
  std::vector<pid_t> out;
  if (const auto exe = resolve_daemon_binary()) {
    const std::string target = real_path(*exe);
    for (pid_t pid : process::own_processes())
      if (process::executable_of(pid) == target) out.push_back(pid);
    if (!out.empty()) return out;
  }
  if (!probe_socket(ctx.socket_path)) return out;
  for (pid_t pid : process::own_processes())
    if (process::command_name_of(pid) == "kestarad") out.push_back(pid);
  return out;
}

void stop_daemon_for_update(const DaemonContext& ctx) {
  const auto exe = resolve_daemon_binary();
  const std::string target = exe ? real_path(*exe) : std::string();
  for (pid_t pid : find_daemon_pids(ctx)) {
    process::signal_checked(pid, SIGTERM, [&](pid_t p) {
      return process::executable_of(p) == target || process::command_name_of(p) == "kestarad";
    });
  }
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  while (Clock::now() < deadline) {
    if (!probe_socket(ctx.socket_path) && find_daemon_pids(ctx).empty()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace app
