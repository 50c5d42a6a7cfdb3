#pragma once
// A decoded frame as a JPEG file's bytes, through libavcodec's mjpeg encoder.

#include <string>

#include "common/result.h"
#include "os/linux/ffmpeg_input.h"

namespace os::ffmpeg {

// The frame, converted to full-range YUV 4:2:0, encoded at the fixed quantiser `quality`
// (2 best .. 31 worst). Every failure is "JPEG encoding failed".
Result<std::string> encode_jpeg(const AVFrame& frame, int quality);

}  // namespace os::ffmpeg
