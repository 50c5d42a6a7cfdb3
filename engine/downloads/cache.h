#pragma once
// The media cache: one directory of downloaded files held under a size limit by deleting the files
// with the oldest modification times whenever a download finishes, and the environment settings
// of the downloads. A single file may exceed the limit; what guards the disk is the free margin,
// the space a download must leave free on the cache's file system.
//
// Eviction runs in two steps so that it never deletes a file a screen shows: `adopt` (without the
// session lock) touches the new file, lists the directory and plans, leaving out the files the
// caller names as spared; `evict` (under the lock) deletes the plan, checking each name against
// the spared files once more.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/store.h"

namespace download {

struct CacheEntry {
  std::string name;
  std::int64_t modified_s = 0;  // since the Unix epoch
  std::int64_t modified_ns = 0;
  std::uint64_t size = 0;
};

struct MediaCache {
  std::string dir;
  std::uint64_t limit_bytes = 0;
  std::uint64_t free_margin_bytes = 0;

  // The bytes an unprivileged writer may still use on the file system of `dir`; none when it
  // cannot be read.
  std::optional<std::uint64_t> free_bytes() const;

  // A regular file (links followed) of at least one byte.
  static bool holds(const std::string& path);

  // After a download was renamed to `path` in `dir`: sets its modification time to now (access time
  // kept), lists `dir` and answers the names to delete, oldest first. Not counted: the new file,
  // ".part-" files, names that are not UTF-8 and anything that is not a regular file. Files whose
  // paths appear in `spared` count towards the size but are never chosen. Problems are logged.
  std::vector<std::string> adopt(const std::string& path, const std::vector<std::string>& spared,
                                 const store::LineSink& log) const;

  // Deletes the planned names, skipping any whose path is in `spared` now; failures are logged.
  void evict(const std::vector<std::string>& names, const std::vector<std::string>& spared,
             const store::LineSink& log) const;
};

// Names to delete, oldest first (stable for equal times), until the rest and `incoming` fit in
// `limit`; nothing for a limit of 0.
std::vector<std::string> plan_eviction(std::vector<CacheEntry> entries, std::uint64_t incoming,
                                       std::uint64_t limit);

// KESTARA_MEDIA_CACHE_DIR as it stands, else "kestara/media" in the user's cache home, else in the
// system temporary directory; the limit from KESTARA_MEDIA_CACHE_MB and the free margin from
// KESTARA_MEDIA_CACHE_FREE_MARGIN_MB. Nothing is created.
MediaCache default_media_cache();

// The settings from their variables' values (none when unset); the `_from_env` forms read the
// environment. A value is trimmed and read as an unsigned decimal with an optional "+"; text that
// is not UTF-8 counts as unset.
std::uint64_t cache_limit_from(std::optional<std::string_view> megabytes);  // MiB, 2048 by default
std::uint64_t free_margin_from(std::optional<std::string_view> megabytes);  // MiB, 1024 by default
std::uint32_t max_attempts_from(std::optional<std::string_view> value);     // 5 by default
unsigned download_concurrency_from(std::optional<std::string_view> value);  // 1 to 4, 2 by default
std::uint32_t max_attempts_from_env();
unsigned download_concurrency_from_env();

}  // namespace download
