/*
 * Appends text to the UI log and supplies the small POSIX helpers for it, which other code uses
 * too. Each append looks up the path and opens the file anew, so no descriptor is kept between
 * calls.
 */
#include "app/core/ui_log.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/fs/paths.h"
#include "common/user_dirs.h"

namespace app {

std::string system_error_text(int e) { return std::strerror(e); }

std::optional<std::string> ui_log_path() {
  if (const char* v = std::getenv("KESTARA_UI_LOG")) return std::string(v);
  auto dir = user_dirs::log_dir();
  if (!dir) return std::nullopt;
  return paths::join(*dir, "kestara-ui.log");
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // After a short write the loop goes on with the rest: 10 bytes with 4 written leaves 6.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool make_dirs(const std::string& dir, std::string* error) {
  std::string prefix;
  // For "/a/b" the prefix grows through "/", "/a" and "/a/b"; the root itself is never created.
  for (auto part : paths::components(dir)) {
    prefix = part == "/" ? std::string("/") : paths::join(prefix, part);
    if (part == "/") continue;
    // EEXIST also covers a plain file of that name, which is why the stat below checks for a
    // directory.
    if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
      if (error) *error = system_error_text(errno);
      return false;
    }
  }
  struct stat st;
  if (!dir.empty() && (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
    if (error) *error = system_error_text(errno ? errno : ENOTDIR);
    return false;
  }
  return true;
}

void append_ui_log(std::string_view text) {
  const auto path = ui_log_path();
  if (!path) return;
  std::string error;
  const auto slash = path->rfind('/');
  // A bare file name or one directly under the root has no folder to create.
  if (slash != std::string::npos && slash > 0 && !make_dirs(path->substr(0, slash), &error)) {
    fmt::print(stderr, "kestara-ui: could not write {}: {}\n", *path, error);
    return;
  }
  const int fd = ::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0 || !write_all(fd, text) || !write_all(fd, "\n")) {
    fmt::print(stderr, "kestara-ui: could not write {}: {}\n", *path, system_error_text(errno));
  }
  if (fd >= 0) ::close(fd);
}

}  // namespace app
