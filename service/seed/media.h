#pragma once
// Test-pattern media made with the ffmpeg found on PATH: the seed's files and the built-in
// collection's placeholders.

#include <optional>
#include <string>

namespace service::seed {

struct MediaSpec {
  int width = 640, height = 360;
  double seconds = 0;                // 0 makes a still picture
  std::string pattern = "testsrc2";  // an ffmpeg test source
  std::string color = "#3f8ae0";     // for the "gradients" pattern
};

// Writes `path` (its extension picks the format: mp4, webm, jpg, png, webp) through a temporary
// name, so a half-made file never appears. False with `error` set when ffmpeg fails or is missing.
bool make_file(const std::string& path, const MediaSpec& spec, std::string& error);

struct Probe {
  int width = 0, height = 0;
  double duration = 0;
};

// The picture size and duration of a media file, from ffprobe.
std::optional<Probe> probe(const std::string& path);

bool ffmpeg_available();

}  // namespace service::seed
