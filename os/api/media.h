#pragma once
// Reading media files: the first audio track of a file, decoded to interleaved little-endian
// signed 16-bit PCM one block at a time. Any thread but the main one.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"

namespace os {

inline constexpr const char* kNoPcmDecoder = "the audio track cannot be decoded to PCM";

class PcmReader {
 public:
  virtual ~PcmReader() = default;
  // The next block into `block` (replacing its bytes; it may come back empty); false at the end
  // of the track or on a read error.
  virtual bool next_block(std::vector<std::uint8_t>& block) = 0;
};

class AudioTrack {
 public:
  virtual ~AudioTrack() = default;
  // A reader from the start of the track; fails with kNoPcmDecoder or the system's error text.
  virtual Result<std::unique_ptr<PcmReader>> open_reader() = 0;
};

class Media {
 public:
  virtual ~Media() = default;
  // The file's first audio track, null when it has none; fails with the system's error text.
  virtual Result<std::unique_ptr<AudioTrack>> first_audio_track(const std::string& path) = 0;
};

}  // namespace os
