/*
 * Finds the file that stands for a wallpaper item, decodes it within fixed limits and scales it to
 * a thumbnail in memory. picture_source() picks the path and load_thumbnail() turns a path into
 * pixels, with Cairo doing the scaling and a last pass undoing its premultiplied alpha. A missing
 * or undecodable picture gives an empty result, not an error. audio_verdict() stands apart and
 * only translates what the audio probe has cached.
 */
#include "engine/panel/native/picture_loader.h"

#include <cairo.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <set>

#include "engine/process/native/audio_probe.h"
#include "engine/session/diagnostics.h"
#include "engine/stills/lock_screen_still.h"
#include "os/api/picture.h"
#include "os/linux/cairo_painter.h"

namespace panel::native {
namespace {

// Thumbnails decode on the main thread: nothing bigger than this is decoded for them.
constexpr os::PictureLimits kThumbnailLimits{16384, 64'000'000};

// stat follows symbolic links, so a link to a picture counts; a directory or a failed stat does
// not.
bool is_regular_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The picture at `size` (a good filter, its edges padded) as straight RGBA rows.
RgbaImage scaled_rgba(const os::Picture& picture, PixelSize size) {
  cairo_surface_t* target =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size.width, size.height);
  cairo_t* cr = cairo_create(target);
  cairo_scale(cr, static_cast<double>(size.width) / picture.width,
              static_cast<double>(size.height) / picture.height);
  cairo_surface_t* source = os::cairo::surface_of(picture);
  cairo_set_source_surface(cr, source, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  // Padding repeats the border pixels, so the filter does not blend the edges with transparency.
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  // SOURCE replaces the target's pixels, alpha included, instead of blending over them.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(source);
  cairo_surface_flush(target);

  RgbaImage image;
  image.width = size.width;
  image.height = size.height;
  image.pixels.resize(static_cast<std::size_t>(size.width) * size.height * 4);
  const unsigned char* data = cairo_image_surface_get_data(target);
  const int stride = cairo_image_surface_get_stride(target);
  std::uint8_t* out = image.pixels.data();
  for (int y = 0; y < size.height; ++y) {
    const auto* row =
        reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < size.width; ++x, out += 4) {
      const std::uint32_t p = row[x];
      const std::uint32_t a = p >> 24;
      // Reverses the premultiplication: 100 at alpha 128 gives (25500 + 64) / 128 = 199. Alpha 0
      // has no colour to recover and would divide by zero, and the cap keeps rounding or a
      // component above its alpha from wrapping past 255.
      const auto straight = [a](std::uint32_t c) {
        return static_cast<std::uint8_t>(
            a == 0 ? 0 : std::min<std::uint32_t>(255, (c * 255 + a / 2) / a));
      };
      out[0] = straight((p >> 16) & 0xff);
      out[1] = straight((p >> 8) & 0xff);
      out[2] = straight(p & 0xff);
      out[3] = static_cast<std::uint8_t>(a);
    }
  }
  cairo_surface_destroy(target);
  return image;
}

}  // namespace

std::optional<std::string> picture_source(const WallpaperItem& item) {
  // The still's path is passed on as returned; the regular-file check below is for images.
  if (item.kind == MediaKind::Video) return lock_screen::still_path_for(item.path);
  if (is_regular_file(item.path)) return item.path;
  return std::nullopt;
}

std::optional<Thumbnail> load_thumbnail(const std::string& path, int box_w, int box_h) {
  auto picture = os::decode_picture(path, kThumbnailLimits);
  if (!picture) {
    static std::set<std::string> reported;  // main thread only
    // insert() reports whether the path was new, so a picture that is asked for repeatedly logs
    // one line.
    if (reported.insert(path).second)
      session::stderr_line("kestarad: thumbnail skipped: " + picture.error());
    return std::nullopt;
  }
  // When scaled_size() gives nothing, the picture keeps its own size.
  const PixelSize size = scaled_size(picture->width, picture->height, box_w, box_h)
                             .value_or(PixelSize{picture->width, picture->height});
  // The height stored beside the pixels is that of the decoded picture, not of the thumbnail.
  return Thumbnail{std::make_shared<RgbaImage>(scaled_rgba(*picture, size)), picture->height};
}

AudioVerdict audio_verdict(const std::string& path) {
  const auto cached = audio_probe::cached(path);
  // Two levels can be empty, the cache lookup and the value in it, and both mean Unknown.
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
