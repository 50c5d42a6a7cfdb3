#pragma once
// Test clips made on the spot with libavcodec's mpeg4 encoder, so no media file is stored.

#include <string>

namespace ext::testing {

struct ClipSpec {
  int width = 320;
  int height = 240;
  int frames = 60;  // at 30 per second
  bool b_frames = false;
  // The display matrix's counterclockwise turn in degrees; 0 writes none.
  int rotation = 0;
  // The index tables first, so that a cut after them leaves a track without readable samples.
  bool index_first = false;
};

// An MP4 whose frames are light in the top half and dark in the bottom half, with a mark that
// moves along with the frame number. Throws std::runtime_error when FFmpeg refuses.
void write_clip(const std::string& path, const ClipSpec& spec);

// A WAV file of one second of silence: audio only.
void write_wav(const std::string& path);

// Cuts `path` a few bytes into its sample data.
void truncate_samples(const std::string& path);

}  // namespace ext::testing
