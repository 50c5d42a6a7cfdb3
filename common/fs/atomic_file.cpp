/*
 * Replaces a file as a whole and reads one back whole. The new text is written, synced and closed
 * under a temporary name, then a rename puts it in place, so a reader of the target sees either
 * the old or the new content. System errors come back as their message text.
 */
#include "common/fs/atomic_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace fs_atomic {
namespace {

std::string errno_text(int err) { return std::generic_category().message(err); }

}  // namespace

Result<void> write_file(const std::string& path, std::string_view text, mode_t mode,
                        const BeforeRename& before_rename) {
  const std::filesystem::path target(path);
  // The same folder means the same file system, which rename requires. For e.desktop and process
  // 42 the name is ".e.desktop.42.tmp".
  const std::string temp =
      (target.parent_path() / fmt::format(".{}.{}.tmp", target.filename().string(), ::getpid()))
          .string();
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  // Returns without removing anything: with O_EXCL the name may belong to a file this call did not
  // create.
  if (fd < 0) return Err(errno_text(errno));
  auto fail = [&](std::string error) -> Result<void> {
    ::unlink(temp.c_str());
    return Err(std::move(error));
  };
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Kept before close, which may overwrite errno. A write of zero bytes sets no errno, so it
      // is reported as EIO.
      const int err = n < 0 ? errno : EIO;
      ::close(fd);
      return fail(errno_text(err));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(errno_text(err));
  }
  if (::close(fd) != 0) return fail(errno_text(errno));
  if (before_rename) {
    if (auto hook = before_rename(temp); !hook) return fail(hook.error());
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(errno_text(errno));
  return {};
}

Result<std::string> read_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Err(errno_text(errno));
  std::string out;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return Err(errno_text(err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace fs_atomic
