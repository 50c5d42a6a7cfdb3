/*
 * Settings come from environment variables, and eviction is planned as plain data before any file
 * is removed. The planner works on a list of sizes and times that the directory scan fills,
 * touches no disk itself, and returns bare names that the deleting step joins to the directory
 * again. Each setting passes through one parser, and its caller picks the fallback. No state is
 * kept between calls: each plan starts from a fresh listing.
 */
#include "engine/downloads/cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>

#include "common/fs/paths.h"
#include "common/text/unicode.h"
#include "common/text/utf8.h"
#include "common/user_dirs.h"
#include "engine/downloads/number.h"

namespace download {

namespace {

constexpr std::uint64_t kMiB = 1'048'576;

// The view points into the process environment, so it must be used before that variable is
// changed.
std::optional<std::string_view> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

// The setting's number, when it is set, UTF-8 and parses.
std::optional<std::uint64_t> setting(std::optional<std::string_view> value) {
  if (!value || !text::is_utf8(*value)) return std::nullopt;
  return parse_unsigned(unicode::trim_ws(*value));
}

// MiB in bytes; a count beyond 64 bits saturates.
std::uint64_t mib_bytes(std::uint64_t mib) {
  // Dividing first avoids the wrap: 17,592,186,044,416 MiB is exactly 2^64 bytes and would come
  // out as 0, which `plan_eviction` takes as no limit.
  if (mib > std::numeric_limits<std::uint64_t>::max() / kMiB)
    return std::numeric_limits<std::uint64_t>::max();
  return mib * kMiB;
}

bool is_spared(const std::string& path, const std::vector<std::string>& spared) {
  return std::any_of(spared.begin(), spared.end(),
                     [&](const std::string& s) { return paths::same_path(path, s); });
}

}  // namespace

std::optional<std::uint64_t> MediaCache::free_bytes() const {
  struct statvfs fs {};
  if (::statvfs(dir.c_str(), &fs) != 0) return std::nullopt;
  // `f_bavail` counts units of `f_frsize`: 1000 free blocks of 4096 bytes give 4,096,000. The cast
  // widens before the product is formed.
  return static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
}

bool MediaCache::holds(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

std::vector<std::string> MediaCache::adopt(const std::string& path,
                                           const std::vector<std::string>& spared,
                                           const store::LineSink& log) const {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  // `errno` belongs to whichever of the two calls failed last. A failed touch is logged and
  // planning goes on.
  if (fd < 0 || ::futimens(fd, times) != 0)
    log(fmt::format("kestarad: media cache touch {} failed: {}", path, std::strerror(errno)));
  if (fd >= 0) ::close(fd);

  std::uint64_t incoming = 0;
  // When the file cannot be read, `incoming` stays 0 and the plan gives it no room.
  if (struct stat st{}; ::stat(path.c_str(), &st) == 0)
    incoming = static_cast<std::uint64_t>(st.st_size);

  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) {
    log(fmt::format("kestarad: media cache list {} failed: {}", dir, std::strerror(errno)));
    return {};
  }
  const auto own_name = paths::file_name(path);
  std::vector<CacheEntry> entries;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    // "." and ".." pass this test and fall to the regular-file check below.
    if (!text::is_utf8(name) || name.starts_with(".part-")) continue;
    struct stat st {};
    // Without following links, a symbolic link is not a regular file and cannot be planned. An
    // entry that vanished since `readdir` is skipped too.
    if (::fstatat(::dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode) || name == own_name)
      continue;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // A spared file stays, so it takes room like the incoming one.
    if (is_spared(paths::join(dir, name), spared)) {
      incoming += size;
      continue;
    }
    entries.push_back({std::string(name), st.st_mtim.tv_sec, st.st_mtim.tv_nsec, size});
  }
  ::closedir(listing);
  return plan_eviction(std::move(entries), incoming, limit_bytes);
}

void MediaCache::evict(const std::vector<std::string>& names,
                       const std::vector<std::string>& spared, const store::LineSink& log) const {
  for (const std::string& name : names) {
    const std::string path = paths::join(dir, name);
    if (is_spared(path, spared)) continue;
    // A name already gone since the plan is logged like other failures, and the loop carries on.
    if (::unlink(path.c_str()) != 0)
      log(fmt::format("kestarad: media cache evict {} failed: {}", path, std::strerror(errno)));
  }
}

std::vector<std::string> plan_eviction(std::vector<CacheEntry> entries, std::uint64_t incoming,
                                       std::uint64_t limit) {
  if (limit == 0) return {};
  std::uint64_t total = 0;
  for (const CacheEntry& e : entries) total += e.size;
  // `limit - total` is reached only when `total` is within the limit, so it cannot wrap, as adding
  // `incoming` to `total` could. With limit 100, incoming 40 and three entries of 30, 40 exceeds
  // 10; dropping the oldest leaves 60, and 40 fits.
  const auto over = [&] { return total > limit || incoming > limit - total; };
  if (!over()) return {};
  std::stable_sort(entries.begin(), entries.end(), [](const CacheEntry& a, const CacheEntry& b) {
    return std::pair(a.modified_s, a.modified_ns) < std::pair(b.modified_s, b.modified_ns);
  });
  std::vector<std::string> out;
  for (const CacheEntry& e : entries) {
    // If `incoming` alone exceeds the limit, this stays true at a total of 0 and every entry is
    // chosen.
    if (!over()) break;
    out.push_back(e.name);
    total -= std::min(total, e.size);
  }
  return out;
}

MediaCache default_media_cache() {
  std::string dir;
  if (auto set = env("KESTARA_MEDIA_CACHE_DIR")) {
    dir = std::string(*set);
  } else if (auto home = user_dirs::cache_home()) {
    dir = paths::join(*home, "kestara/media");
  } else {
    dir = (std::filesystem::temp_directory_path() / "kestara" / "media").string();
  }
  return {dir, cache_limit_from(env("KESTARA_MEDIA_CACHE_MB")),
          free_margin_from(env("KESTARA_MEDIA_CACHE_FREE_MARGIN_MB"))};
}

std::uint64_t cache_limit_from(std::optional<std::string_view> megabytes) {
  const auto mib = setting(megabytes).value_or(0);
  // Unset, unreadable and 0 all give 2048 MiB, so this function does not return the 0 that would
  // switch eviction off.
  return mib_bytes(mib == 0 ? 2048 : mib);
}

std::uint64_t free_margin_from(std::optional<std::string_view> megabytes) {
  // 0 stands: only a download that does not fit at all is refused.
  return mib_bytes(setting(megabytes).value_or(1024));
}

std::uint32_t max_attempts_from(std::optional<std::string_view> value) {
  const auto n = setting(value).value_or(0);
  // Out-of-range counts fall back instead of being clamped; 4,294,967,296 would otherwise narrow
  // to 0 attempts.
  if (n == 0 || n > std::numeric_limits<std::uint32_t>::max()) return 5;
  return static_cast<std::uint32_t>(n);
}

unsigned download_concurrency_from(std::optional<std::string_view> value) {
  const auto n = setting(value);
  if (!n) return 2;
  // 0 becomes 1 and 9 becomes 4, while an unset or unreadable value took the default above.
  return static_cast<unsigned>(std::clamp<std::uint64_t>(*n, 1, 4));
}

std::uint32_t max_attempts_from_env() {
  return max_attempts_from(env("KESTARA_DOWNLOAD_ATTEMPTS"));
}

unsigned download_concurrency_from_env() {
  return download_concurrency_from(env("KESTARA_DOWNLOAD_CONCURRENCY"));
}

}  // namespace download
