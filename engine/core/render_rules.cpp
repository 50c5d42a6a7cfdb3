/*
 * Checks a wallpaper item against the kind of media a renderer can show, and sorts requested
 * screens into connected and missing ones. Both public validate functions go through one helper
 * and differ only in the kind they pass, so their checks and error order stay the same. Nothing is
 * kept between calls.
 */
#include "engine/core/render_rules.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/stat.h>

#include <algorithm>

#include "common/text/utf8.h"

namespace {

Result<std::string, RenderError> validate_as(const WallpaperItem& item, MediaKind road) {
  if (rotation::infer_kind(item.path) != road) return Err(RenderError::unsupported());
  if (!text::is_utf8(item.path))
    return Err(RenderError::decode(
        fmt::format("wallpaper path is not valid UTF-8: {}", text::decode_lossy(item.path))));
  struct stat st {};
  // The NUL test has to come first: c_str() ends at an embedded NUL, so stat() would look at a
  // shorter path.
  if (item.path.find('\0') != std::string::npos || ::stat(item.path.c_str(), &st) != 0 ||
      !S_ISREG(st.st_mode))
    return Err(RenderError::decode(fmt::format("wallpaper file not found: {}", item.path)));
  return item.path;
}

bool contains(const std::vector<ScreenId>& ids, const ScreenId& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

namespace video_renderer {

Result<std::string, RenderError> validate(const WallpaperItem& item) {
  return validate_as(item, MediaKind::Video);
}

}  // namespace video_renderer

namespace static_renderer {

Result<std::string, RenderError> validate(const WallpaperItem& item) {
  return validate_as(item, MediaKind::Image);
}

Result<std::vector<ScreenId>, RenderError> select_screens(const std::vector<ScreenId>& requested,
                                                          const std::vector<ScreenId>& connected) {
  if (requested.empty()) return connected;
  std::vector<ScreenId> selected;
  std::vector<ScreenId> missing;
  for (const auto& id : requested) {
    // With A and B connected and B, C, B requested, B is selected, C is missing and the second B
    // is dropped. One missing id fails the whole request.
    auto& into = contains(connected, id) ? selected : missing;
    if (!contains(into, id)) into.push_back(id);
  }
  if (!missing.empty())
    return Err(RenderError::decode(
        fmt::format("screen(s) not found: {} (available: {}); the display may have been unplugged",
                    fmt::join(missing, ", "), fmt::join(connected, ", "))));
  return selected;
}

}  // namespace static_renderer
