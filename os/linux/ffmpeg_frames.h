#pragma once
// The picture a video shows at a time, through FFmpeg: seek back to the key frame at or before
// it, decode up to the frame on screen at that time, turn it upright by the stream's display
// matrix and scale it down (aspect kept) to BGRx.

#include "os/api/playback.h"

namespace os::ffmpeg {

class FfmpegFrames final : public FrameSource {
 public:
  Result<Picture> frame_at(const std::string& path, double seconds, int max_width, int max_height,
                           const Cancelled& cancelled) override;
};

// The largest size with the aspect of `width` × `height` inside `max_width` × `max_height`,
// never larger than the picture itself; 0 × 0 is no limit. At least 1 × 1.
std::pair<int, int> fit_within(int width, int height, int max_width, int max_height);

// `frame` turned clockwise by `degrees` (0, 90, 180 or 270).
Picture rotated(const Picture& frame, int degrees);

}  // namespace os::ffmpeg
