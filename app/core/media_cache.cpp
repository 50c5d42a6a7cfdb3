/*
 * Measures and empties the media cache folder. Counting and clearing share one directory walk, so
 * a file that is skipped in the totals is also never deleted. No state is kept between calls; each
 * one reads the folder afresh.
 */
#include "app/core/media_cache.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <set>

#include "common/fs/paths.h"
#include "common/user_dirs.h"

namespace app::media_cache {
namespace {

// When realpath fails, for instance because the file is gone, the path is used as given.
std::string resolved(const std::string& path) {
  std::unique_ptr<char, void (*)(void*)> real(::realpath(path.c_str(), nullptr), std::free);
  return real ? std::string(real.get()) : path;
}

// Calls `each` with the path and size of every counted file of `dir`.
void for_each_file(const std::string& dir,
                   const std::function<void(const std::string&, std::uint64_t)>& each) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  if (!d) return;
  while (const dirent* e = ::readdir(d.get())) {
    const std::string name = e->d_name;
    // Part files are downloads still being written.
    if (name == "." || name == ".." || name.starts_with(".part-")) continue;
    const std::string path = paths::join(dir, name);
    struct stat st {};
    // lstat does not follow links, so a link is skipped even when it points to a regular file.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    each(path, static_cast<std::uint64_t>(st.st_size));
  }
}

}  // namespace

std::string folder() {
  // A variable that is set but empty counts as unset.
  if (const char* env = std::getenv("KESTARA_MEDIA_CACHE_DIR"); env != nullptr && *env != '\0')
    return env;
  if (auto cache = user_dirs::cache_home()) return paths::join(*cache, "kestara/media");
  return {};
}

Usage stats(const std::string& dir) {
  Usage usage;
  for_each_file(dir, [&](const std::string&, std::uint64_t size) {
    usage.bytes += size;
    ++usage.files;
  });
  return usage;
}

Usage clear(const std::string& dir, const std::vector<std::string>& keep) {
  std::set<std::string> kept;
  for (const auto& path : keep) {
    // Both spellings are kept, so a file still matches when the folder is reached through a link:
    // with /link pointing to /c, "/link/a.mp4" resolves to the kept "/c/a.mp4".
    kept.insert(path);
    kept.insert(resolved(path));
  }
  for_each_file(dir, [&](const std::string& path, std::uint64_t) {
    if (!kept.contains(path) && !kept.contains(resolved(path))) ::unlink(path.c_str());
  });
  // Counting again means files that could not be deleted still show up.
  return stats(dir);
}

}  // namespace app::media_cache
