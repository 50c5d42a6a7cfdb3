/*
 * Works out thumbnail sizes and keeps decoded pictures in a short list. `get` takes the file's
 * time before searching, so a hit also notices a changed file; a miss goes on to the loader, and
 * only a successful load alters the list.
 */
#include "engine/panel/thumbnails.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "common/fs/paths.h"
#include "common/text/utf8.h"

namespace panel {

std::optional<PixelSize> scaled_size(int width, int height, int box_w, int box_h) {
  if (width <= 0 || height <= 0) return std::nullopt;
  // The larger ratio makes the picture cover the box: 4000 × 1000 in 680 × 320 gives max(0.17,
  // 0.32) = 0.32, so 1280 × 320.
  const double scale = std::min(
      1.0, std::max(static_cast<double>(box_w) / width, static_cast<double>(box_h) / height));
  if (scale >= 0.99) return std::nullopt;
  const auto side = [scale](int n) { return std::max(1, static_cast<int>(std::round(n * scale))); };
  return PixelSize{side(width), side(height)};
}

ThumbnailCache::ThumbnailCache(Loader loader, Stat stat)
    : loader_(std::move(loader)), stat_(std::move(stat)) {}

std::optional<Thumbnail> ThumbnailCache::get(const std::string& path, int box_w, int box_h) {
  // stat(2) would stop at an embedded NUL and report on a different, shorter path.
  const auto modified = path.find('\0') == std::string::npos ? stat_(path) : std::nullopt;
  for (const auto& entry : entries_)
    if (entry.box_w == box_w && entry.box_h == box_h && entry.modified == modified &&
        paths::same_path(entry.path, path))
      return entry.thumbnail;
  if (!text::is_utf8(path)) return std::nullopt;
  auto loaded = loader_(path, box_w, box_h);
  if (!loaded) return std::nullopt;
  // Replaces the outdated entry for this path and box, so a changed file doesn't push out another
  // picture.
  std::erase_if(entries_, [&](const Entry& e) {
    return e.box_w == box_w && e.box_h == box_h && paths::same_path(e.path, path);
  });
  if (entries_.size() >= kLimit) entries_.erase(entries_.begin());
  entries_.push_back({path, modified, box_w, box_h, *loaded});
  return loaded;
}

std::optional<ModifiedTime> file_modified_time(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return ModifiedTime{info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
}

}  // namespace panel
