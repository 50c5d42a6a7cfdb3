/*
 * Reads, replaces and sets aside store files as wholes. A save serialises the record, writes it to
 * a temporary file beside the target and then renames that over the target, so a failed write
 * leaves the previous file as it was. The load template relies on `read_text` for the contents and
 * on `quarantine_corrupt_file` when parsing fails. Renames, unlinks and the clock go through one
 * shared set of replaceable functions, while opening, reading and writing call the system
 * directly.
 */
#include "engine/core/store.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "common/json/writer.h"
#include "common/text/utf8.h"

namespace store {
namespace {

// Call it directly after the failing call, because a later one may change `errno`.
std::error_code last_error() { return {errno, std::generic_category()}; }

Seams real_seams() {
  return Seams{
      [](const char* from, const char* to) { return ::rename(from, to); },
      [](const char* path) { return ::unlink(path); },
      [] {
        using namespace std::chrono;
        return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
      },
  };
}

// Writes all of `bytes` to `fd`, retrying short writes and interruptions.
Result<void, std::error_code> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(last_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void, std::error_code> write_file(const std::string& path, std::string_view bytes) {
  // Truncation discards whatever an interrupted save left in the temporary file.
  const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) return Err(last_error());
  auto written = write_all(fd, bytes);
  // Closing can report a delayed write error, so it counts as a failure too, but an earlier write
  // error takes precedence. The descriptor is closed in both cases.
  if (::close(fd) != 0 && written) return Err(last_error());
  return written;
}

}  // namespace

Seams& seams() {
  static Seams s = real_seams();
  return s;
}

// Assigns into the same object, so references obtained from `seams()` earlier stay valid.
void reset_seams() { seams() = real_seams(); }

Result<void, std::error_code> write_store_file(const std::string& dir, std::string_view name,
                                               std::string_view bytes) {
  const std::string target = paths::join(dir, name);
  // The temporary file shares the target's directory because a rename cannot cross file systems.
  const std::string temp = target + ".tmp";
  if (auto w = write_file(temp, bytes); !w) return w;
  auto& sys = seams();
  if (sys.rename(temp.c_str(), target.c_str()) == 0) return {};
  // Taken before the unlink and the second rename, either of which may overwrite `errno`.
  const std::error_code first = last_error();
  // Some file systems refuse to rename over an existing file: remove it and try once more.
  // unlink (never a call that would also remove an empty directory in the store's place).
  sys.unlink(target.c_str());
  if (sys.rename(temp.c_str(), target.c_str()) == 0) return {};
  return Err(first);
}

// "wallpaper.json" gives "wallpaper" and "a.json.json" gives "a.json"; a name without that ending
// is kept whole.
std::string backup_stem(std::string_view path) {
  const auto name = paths::file_name(path);
  if (!name || !text::is_utf8(*name)) return "corrupt";
  std::string_view stem = *name;
  if (stem.ends_with(".json")) stem.remove_suffix(5);
  return std::string(stem);
}

Result<std::string, std::error_code> quarantine_corrupt_file(const std::string& path) {
  auto& sys = seams();
  const std::int64_t ms = sys.now_ms();
  // At 1700000000000 ms, "wallpaper.json" becomes "wallpaper.corrupt-1700000000000.json"; a clock
  // set before 1970 counts as 0.
  const std::string backup_name =
      fmt::format("{}.corrupt-{}.json", backup_stem(path), ms < 0 ? 0 : ms);
  std::string backup = paths::with_file_name(path, backup_name);
  if (sys.rename(path.c_str(), backup.c_str()) != 0) return Err(last_error());
  return backup;
}

std::optional<std::string> read_text(const std::string& path) {
  // O_NONBLOCK so that a FIFO in a store's place cannot stall the load; only regular files are
  // read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  struct stat st {};
  // Checks the opened descriptor rather than the path, so the file tested is the file read.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    std::string text;
    char buf[16384];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      if (n == 0) {
        // Set only at end of file, so a read error midway yields none instead of partial text. The
        // UTF-8 check waits for the whole text because a buffer boundary can split a character.
        if (text::is_utf8(text)) out = std::move(text);
        break;
      }
      text.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return out;
}

Result<void, std::error_code> save(const std::string& dir, std::string_view name,
                                   const json::Ordered& record) {
  auto text = json::write_pretty(record);
  if (!text) return Err(std::make_error_code(std::errc::illegal_byte_sequence));
  return write_store_file(dir, name, *text);
}

std::string report_line(std::string_view opening, const QuarantineReport& report) {
  // The closing parenthesis matches one that `opening` has to contain.
  return fmt::format("{}{}, parse error: {})", opening, report.backup_path, report.parse_error);
}

}  // namespace store
