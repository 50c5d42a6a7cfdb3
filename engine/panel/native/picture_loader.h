#pragma once
// Where the panel's pictures come from and how they are decoded: an image wallpaper is its own
// picture; a video shows its lock-screen still, and nothing until the still exists. A video is
// never decoded here: these run on the main thread, and a 4K frame would stall every window job.
// Pictures decode through the desktop's picture decoder (HEIC included), their size checked
// first, and are scaled to the thumbnail size.

#include <optional>
#include <string>

#include "engine/core/media.h"
#include "engine/panel/panel_layout.h"
#include "engine/panel/thumbnails.h"

namespace panel::native {

// The picture shown for an item; none for a video whose still is not written yet.
std::optional<std::string> picture_source(const WallpaperItem& item);

// The picture scaled for a box of box_w × box_h pixels; none when it cannot be decoded or
// declares a size beyond 16384 px a side or 64 megapixels (either logged once per path).
std::optional<Thumbnail> load_thumbnail(const std::string& path, int box_w, int box_h);

// What the audio probe found for a video so far.
AudioVerdict audio_verdict(const std::string& path);

}  // namespace panel::native
