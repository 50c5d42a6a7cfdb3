#pragma once
// One picture from a media file as RGBA at a chosen size: the first frame of a picture, or the
// frame shown at a given time of a video. Its size is checked before anything is decoded, so a
// file that declares a huge picture costs no memory. Built from two general steps that other
// readers reuse: `decode_frame_at` and `to_rgba`.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "os/linux/ffmpeg_input.h"

namespace os::ffmpeg {

struct PictureLimits {
  int max_side = 16384;
  std::int64_t max_pixels = 64'000'000;
  bool allows(int width, int height) const {
    return width <= max_side && height <= max_side &&
           static_cast<std::int64_t>(width) * height <= max_pixels;
  }
};

struct RgbaPicture {
  int width = 0, height = 0;  // of `pixels`, 8-bit RGBA rows without padding
  std::vector<std::uint8_t> pixels;
  int source_width = 0, source_height = 0;  // the decoded frame's
};

struct PictureError {
  std::string text;
  // Set when the picture was refused for its declared size.
  std::optional<std::pair<int, int>> too_large;
};

// The size to scale a w × h frame to; none keeps it.
using TargetSize = std::function<std::optional<std::pair<int, int>>(int width, int height)>;

// The file's picture: for a source longer than `at_seconds`, the first frame at or after that
// time; otherwise its first frame. Refused above `limits` (the size read from the stream's
// parameters, or from the decoder before it allocates the frame).
Result<RgbaPicture, PictureError> decode_picture_rgba(const std::string& path, double at_seconds,
                                                      const TargetSize& target,
                                                      const PictureLimits& limits = {});

// Decodes forward from a backward seek to `at_seconds` (none: from the start) and answers the
// first frame at or after that time, or the last one when the stream ends before it.
Result<Frame> decode_frame_at(AVFormatContext& input, int stream, AVCodecContext& decoder,
                              std::optional<double> at_seconds);

// The frame scaled to width × height as RGBA (area averaging).
Result<std::vector<std::uint8_t>> to_rgba(const AVFrame& frame, int width, int height);

}  // namespace os::ffmpeg
