#pragma once
// The checks that every renderer makes before it touches a screen, written once for the engine's
// renderers and their fakes: whether an item's file can be played on the video road or shown on
// the still road, and which of the connected screens a request means.

#include <string>
#include <vector>

#include "common/result.h"
#include "engine/core/media.h"
#include "engine/core/renderer.h"

namespace video_renderer {

// The item's path when it names a video file that exists: "unsupported wallpaper format" unless
// the extension is a video's, then "wallpaper path is not valid UTF-8: <path>", then "wallpaper
// file not found: <path>" when it is not a regular file (both decode errors).
Result<std::string, RenderError> validate(const WallpaperItem& item);

}  // namespace video_renderer

namespace static_renderer {

// The same checks for a still picture.
Result<std::string, RenderError> validate(const WallpaperItem& item);

// Every connected screen when none is requested; else the requested screens in request order
// without repeats; or, when some are not connected, the decode error "screen(s) not found: <the
// missing ids> (available: <the connected ids>); the display may have been unplugged".
Result<std::vector<ScreenId>, RenderError> select_screens(const std::vector<ScreenId>& requested,
                                                          const std::vector<ScreenId>& connected);

}  // namespace static_renderer
