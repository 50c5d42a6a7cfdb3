#pragma once
// A picture as a JPEG file's bytes, through libavcodec's mjpeg encoder.

#include <string>

#include "common/result.h"
#include "os/api/picture.h"

namespace os::ffmpeg {

// The opaque picture, converted to full-range YUV 4:2:0, encoded at the fixed quantiser
// `quality` (2 best .. 31 worst). Every failure is "JPEG encoding failed".
Result<std::string> encode_jpeg(const Picture& picture, int quality);

}  // namespace os::ffmpeg
