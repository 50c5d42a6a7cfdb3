#pragma once
// Media through FFmpeg: the first audio stream in stream order, each decoded frame converted to
// interleaved signed 16-bit PCM at its own rate and channel layout as one block.

#include "os/api/media.h"

namespace os::ffmpeg {

class FfmpegMedia final : public Media {
 public:
  Result<std::unique_ptr<AudioTrack>> first_audio_track(const std::string& path) override;
};

}  // namespace os::ffmpeg
