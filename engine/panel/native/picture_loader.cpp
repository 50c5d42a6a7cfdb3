#include "engine/panel/native/picture_loader.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <set>

#include "engine/process/native/audio_probe.h"
#include "engine/session/diagnostics.h"
#include "engine/stills/lock_screen_still.h"
#include "os/linux/ffmpeg_picture.h"

namespace panel::native {
namespace {

bool is_regular_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::optional<std::string> picture_source(const WallpaperItem& item) {
  if (item.kind == MediaKind::Video) return lock_screen::still_path_for(item.path);
  if (is_regular_file(item.path)) return item.path;
  return std::nullopt;
}

std::optional<Thumbnail> load_thumbnail(const std::string& path, int box_w, int box_h) {
  auto picture = os::ffmpeg::decode_picture_rgba(
      path, 0.0, [box_w, box_h](int w, int h) -> std::optional<std::pair<int, int>> {
        if (const auto size = scaled_size(w, h, box_w, box_h))
          return std::pair(size->width, size->height);
        return std::nullopt;
      });
  if (!picture) {
    if (const auto& size = picture.error().too_large) {
      static std::set<std::string> reported;  // main thread only
      if (reported.insert(path).second)
        session::stderr_line(fmt::format("kestarad: thumbnail skipped for {}: {}x{} is too large",
                                         path, size->first, size->second));
    }
    return std::nullopt;
  }
  auto image = std::make_shared<RgbaImage>();
  image->width = picture->width;
  image->height = picture->height;
  image->pixels = std::move(picture->pixels);
  return Thumbnail{std::move(image), picture->source_height};
}

AudioVerdict audio_verdict(const std::string& path) {
  const auto cached = audio_probe::cached(path);
  if (!cached || !*cached) return AudioVerdict::Unknown;
  switch (**cached) {
    case audio_probe::AudioPresence::None:
      return AudioVerdict::NoTrack;
    case audio_probe::AudioPresence::Silent:
      return AudioVerdict::Silent;
    case audio_probe::AudioPresence::Audible:
      return AudioVerdict::Audible;
  }
  return AudioVerdict::Unknown;
}

}  // namespace panel::native
