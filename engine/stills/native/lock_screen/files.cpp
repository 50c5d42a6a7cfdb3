/*
 * Wraps single file steps around system calls and the standard library, turning each failure into
 * a Result that holds the system's text. The functions keep no state between calls. A caller
 * replaces a file in one step by filling a name from temp_beside and then moving it over the
 * target with rename_file.
 */
#include "engine/stills/native/lock_screen/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "common/fs/atomic_file.h"
#include "common/fs/paths.h"

namespace lock_screen {

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

Result<std::string> read_file(const std::string& path) { return fs_atomic::read_file(path); }

Result<void> write_file(const std::string& path, const std::string& bytes, bool sync) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Err(errno_text(errno));
  std::size_t done = 0;
  // One write may take fewer bytes than asked, so the loop goes on from `done`; a signal that
  // interrupts it only causes a retry.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      return Err(errno_text(err));
    }
    done += static_cast<std::size_t>(n);
  }
  if (sync) {
    int synced;
    do synced = ::fsync(fd);
    while (synced != 0 && errno == EINTR);
    if (synced != 0) {
      const int err = errno;
      ::close(fd);
      return Err(errno_text(err));
    }
  }
  // Close can still report a write error that was delayed, so its result counts as part of the
  // write.
  if (::close(fd) != 0) return Err(errno_text(errno));
  return {};
}

Result<void> rename_file(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return Err(errno_text(errno));
  return {};
}

Result<void> make_dirs(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return Err(ec.message());
  return {};
}

bool is_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Staying in the same directory keeps the later rename on one file system. Thread 4321 gets
// "a.jpg.4321.tmp" for "a.jpg".
std::string temp_beside(const std::string& path) {
  return path + "." + std::to_string(::gettid()) + ".tmp";
}

std::optional<std::string> lower_extension(const std::string& path) {
  const auto name = paths::file_name(path);
  if (!name) return std::nullopt;
  const auto ext = paths::extension(*name);
  if (!ext) return std::nullopt;
  std::string lower(*ext);
  for (char& c : lower) {
    // Only A to Z change, whatever the locale, so UTF-8 bytes pass through untouched.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace lock_screen
