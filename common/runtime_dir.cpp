#include "common/runtime_dir.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "common/fs/paths.h"

namespace runtime_dir {
namespace {

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// Refuses `dir` unless it is a real directory (not a link to one) owned by us with no access for
// group or others: sockets in it are then reachable by us alone.
Result<void> check_private(const std::string& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    return Err(fmt::format("cannot inspect runtime directory {}: {}", dir, errno_text(errno)));
  }
  if (S_ISLNK(st.st_mode)) return Err(fmt::format("runtime directory {} is a symbolic link", dir));
  if (!S_ISDIR(st.st_mode)) return Err(fmt::format("runtime directory {} is not a directory", dir));
  if (st.st_uid != ::geteuid()) {
    return Err(fmt::format("runtime directory {} is not owned by uid {}", dir, ::geteuid()));
  }
  if ((st.st_mode & 077) != 0) {
    return Err(fmt::format("runtime directory {} is accessible by other users (mode {:04o})", dir,
                           st.st_mode & 07777));
  }
  return {};
}

// Trailing slashes dropped: lstat("link/") would follow the link.
std::string_view without_trailing_slashes(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  return p;
}

// Creates `dir` with mode 0700 when missing, then refuses it unless it is private.
Result<std::string> make_private(std::string dir) {
  if (::mkdir(dir.c_str(), 0700) == 0) {
    // The umask may have taken owner bits away from the new directory.
    if (::chmod(dir.c_str(), 0700) != 0) {
      return Err(
          fmt::format("cannot set the mode of runtime directory {}: {}", dir, errno_text(errno)));
    }
  } else if (errno != EEXIST) {
    return Err(fmt::format("cannot create runtime directory {}: {}", dir, errno_text(errno)));
  }
  if (auto ok = check_private(dir); !ok) return Err(ok.error());
  return dir;
}

}  // namespace

Result<std::string> path_from(std::string_view xdg_runtime_dir, std::string_view tmp_base) {
  // A relative or unusable $XDG_RUNTIME_DIR is ignored, as the base directory rules say.
  if (!xdg_runtime_dir.empty() && xdg_runtime_dir.front() == '/') {
    std::string xdg(without_trailing_slashes(xdg_runtime_dir));
    if (check_private(xdg)) return xdg;
  }

  return make_private(paths::join(tmp_base, fmt::format("kestara-{}", ::geteuid())));
}

Result<std::string> path() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  return path_from(xdg != nullptr ? xdg : "", "/tmp");
}

Result<std::string> private_subdir(std::string_view name) {
  auto base = path();
  if (!base) return Err(base.error());
  return make_private(paths::join(*base, name));
}

}  // namespace runtime_dir
