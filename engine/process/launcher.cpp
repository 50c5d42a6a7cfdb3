/*
 * Brings up the desktop app by trying ever more general ways, and switches the start-at-login
 * entry. For the window, a line to the app's socket comes first, then the executable beside this
 * one, then the system's opener; a link skips the socket. The functions that do the work take the
 * backend and the socket path as arguments, while `open_desktop_app` and `open_app_view` fill in
 * the real ones and run them on detached threads, so their callers do not wait.
 */
#include "engine/process/launcher.h"

#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common/autostart/autostart.h"
#include "common/fs/paths.h"
#include "common/runtime_dir.h"
#include "engine/process/native/panic.h"
#include "engine/session/diagnostics.h"
#include "os/api/backend.h"

namespace launcher {
namespace {

using session::stderr_line;

// A stream socket connected to `path` whose listener runs as our user, or -1.
int connect_own(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The strict bound leaves room for the terminating zero in the zeroed address. It also turns
  // away the empty path that `gate_path` gives when there is no runtime directory.
  if (path.empty() || path.size() >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  ucred peer{};
  socklen_t size = sizeof peer;
  // The owner can be checked only once connected, since the path does not tell who listens. A
  // listener with another user id is closed here, before a byte is sent.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid()) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool is_regular_file(const std::string& path) {
  // `stat` follows symbolic links, so a link to a regular file passes.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::string> own_bundle(os::AppLaunch& launch) {
  auto exe = launch.own_executable();
  if (!exe) return std::nullopt;
  return app_bundle_of(*exe);
}

void detached(const char* name, std::function<void()> work) {
  try {
    process::spawn_named(name, std::move(work)).detach();
  } catch (const std::system_error&) {
    process::panic("failed to spawn thread");
  }
}

}  // namespace

std::string gate_path() {
  auto dir = runtime_dir::path();
  return dir ? paths::join(*dir, "kestara-ui.sock") : std::string();
}

bool send_gate_line(const std::string& path, std::string_view line) {
  const int fd = connect_own(path);
  if (fd < 0) return false;
  // The limit of 200,000 microseconds holds for each `send` call. When it runs out, `send` fails,
  // the loop ends and the line counts as not sent.
  const timeval timeout{0, 200 * 1000};
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  std::size_t done = 0;
  while (done < line.size()) {
    // With MSG_NOSIGNAL a peer that has hung up gives an error here; without it SIGPIPE could end
    // the whole process. A short write moves `done` forward and the rest goes out in the next
    // round.
    const ssize_t n = ::send(fd, line.data() + done, line.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return done == line.size();
}

bool ui_gate_is_up(const std::string& path) {
  const int fd = connect_own(path);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

std::optional<std::string> app_bundle_of(std::string_view exe) {
  // Works on the path's text alone: nothing is looked up on disk and no link is resolved.
  const std::filesystem::path macos = std::filesystem::path(exe).parent_path();
  const std::filesystem::path contents = macos.parent_path();
  const std::filesystem::path bundle = contents.parent_path();
  if (macos.filename() != "MacOS" || contents.filename() != "Contents" ||
      bundle.extension() != ".app")
    return std::nullopt;
  return bundle.string();
}

bool launch_sibling_ui(os::AppLaunch& launch, const std::optional<std::string>& url) {
  auto exe = launch.own_executable();
  if (!exe) return false;
  const std::string sibling = paths::with_file_name(*exe, "kestara-ui");
  if (!is_regular_file(sibling)) return false;
  std::vector<std::string> argv = {sibling};
  if (url) argv.push_back(*url);
  return launch.spawn_detached(argv).has_value();
}

void reopen_or_launch_ui(os::AppLaunch& launch, const std::string& gate) {
  if (send_gate_line(gate, "reopen\n")) return;
  if (launch_sibling_ui(launch, std::nullopt)) return;
  // The gate is probed afresh, because a failed line does not prove that nobody listens: the send
  // may have timed out on a live app.
  auto opened = launch.open_app(own_bundle(launch), std::nullopt, ui_gate_is_up(gate));
  // The result is a wait status, so an opener killed by a signal counts as a failure just like a
  // non-zero exit code.
  if (!opened || !WIFEXITED(*opened) || WEXITSTATUS(*opened) != 0)
    stderr_line("kestarad: could not open the Corvane app (no kestara-ui next to kestarad?)");
}

void open_app_url(os::AppLaunch& launch, const std::string& gate, const std::string& url) {
  // The gate carries no links: a running app takes one from a second instance of itself, which
  // hands it over and exits.
  if (launch_sibling_ui(launch, url)) return;
  if (!launch.open_app(own_bundle(launch), url, ui_gate_is_up(gate)))
    stderr_line("kestarad: could not open " + url);
}

void open_desktop_app() {
  detached("kestara-open-app", [] { reopen_or_launch_ui(*os::backend().app_launch, gate_path()); });
}

void open_app_view(std::string url) {
  // The closure owns the link, since the thread outlives this call.
  detached("kestara-open-view",
           [url = std::move(url)] { open_app_url(*os::backend().app_launch, gate_path(), url); });
}

bool autostart_enabled() {
  auto path = autostart::entry_path();
  return path && autostart::is_on(*path);
}

void toggle_autostart(os::AppLaunch& launch) {
  auto path = autostart::entry_path();
  if (!path) return;
  // The entry on disk decides the direction each time, so a change made elsewhere is respected.
  if (autostart::is_on(*path)) {
    if (auto removed = autostart::disable(*path); !removed)
      stderr_line("kestarad: could not disable start at login: " + removed.error());
    return;
  }
  // The own path is needed only for switching on; switching off works even when it cannot be
  // resolved.
  auto exe = launch.own_executable();
  if (!exe) {
    stderr_line("kestarad: could not resolve own path for start at login: " + exe.error());
    return;
  }
  if (auto written = autostart::enable(*path, *exe); !written)
    stderr_line("kestarad: could not enable start at login: " + written.error());
}

}  // namespace launcher
