#pragma once
// Thumbnails of the panel's pictures, scaled once to the pixel box they are shown in and kept in
// a list of at most 10, keyed by path, box and modification time, so a changed file is decoded
// again. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/panel/panel_tree.h"

namespace panel {

struct Thumbnail {
  std::shared_ptr<const RgbaImage> image;
  std::optional<std::int64_t> tallest;  // the source's pixel height
};

struct ModifiedTime {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  bool operator==(const ModifiedTime&) const = default;
};

// The scaled size of an L × M picture for a box: covers the box, never enlarges, and is used as
// loaded (none) unless it saves at least 1 % in each side.
struct PixelSize {
  int width = 0, height = 0;
  bool operator==(const PixelSize&) const = default;
};
std::optional<PixelSize> scaled_size(int width, int height, int box_w, int box_h);

class ThumbnailCache {
 public:
  static constexpr std::size_t kLimit = 10;

  // Decodes a picture for a box (scaled with `scaled_size`); none when it cannot.
  using Loader =
      std::function<std::optional<Thumbnail>(const std::string& path, int box_w, int box_h)>;
  // The file's modification time; none when it cannot be read.
  using Stat = std::function<std::optional<ModifiedTime>(const std::string& path)>;

  ThumbnailCache(Loader loader, Stat stat);

  std::optional<Thumbnail> get(const std::string& path, int box_w, int box_h);

 private:
  struct Entry {
    std::string path;
    std::optional<ModifiedTime> modified;
    int box_w = 0, box_h = 0;
    Thumbnail thumbnail;
  };
  Loader loader_;
  Stat stat_;
  std::vector<Entry> entries_;  // oldest first
};

// The file's modification time through stat(2).
std::optional<ModifiedTime> file_modified_time(const std::string& path);

}  // namespace panel
