#include "app/core/files.h"

#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "common/fs/paths.h"
#include "common/text/utf8.h"

namespace app::files {
namespace {

std::string errno_text(int err) { return std::generic_category().message(err); }

}  // namespace

Result<std::vector<Entry>> read_dir(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return Err(fmt::format("read_dir failed: {}", errno_text(errno)));
  std::vector<Entry> out;
  // readdir reports a failure only through errno, which the stat calls below also set.
  for (errno = 0; const dirent* d = ::readdir(dir); errno = 0) {
    const std::string name = d->d_name;
    if (name == "." || name == ".." || !text::is_utf8(name)) continue;
    const std::string full = paths::join(path, name);
    Entry e{name};
    struct stat st {};
    if (::lstat(full.c_str(), &st) == 0) e.is_symlink = S_ISLNK(st.st_mode);
    if (::stat(full.c_str(), &st) == 0) {
      e.is_file = S_ISREG(st.st_mode);
      e.is_directory = S_ISDIR(st.st_mode);
    }
    out.push_back(std::move(e));
  }
  const int err = errno;
  ::closedir(dir);
  if (err != 0) return Err(fmt::format("read_dir failed: {}", errno_text(err)));
  return out;
}

Result<Facts> stat_path(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Err(fmt::format("stat failed: {}", errno_text(errno)));
  Facts f;
  f.size = static_cast<std::uint64_t>(st.st_size);
  f.is_file = S_ISREG(st.st_mode);
  f.is_directory = S_ISDIR(st.st_mode);
  f.mtime_ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
  struct stat lst {};
  f.is_symlink = ::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode);
  return f;
}

}  // namespace app::files
