#pragma once
// Test-pattern media made with the ffmpeg found on PATH: the seed's files and the built-in
// collection's placeholders.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/process/process.h"

namespace service::seed {

struct MediaSpec {
  int width = 640, height = 360;
  double seconds = 0;                // 0 makes a still picture
  std::string pattern = "testsrc2";  // an ffmpeg test source
  std::string color = "#3f8ae0";     // for the "gradients" pattern
};

// The ffmpeg children of make_file calls that a stop must end.
class Running {
 public:
  // Holds a started child; kills it at once when already stopped.
  void add(process::Child* child);
  void remove(process::Child* child);
  // Kills the children held and every one added later; their make_file calls fail.
  void stop();

 private:
  std::mutex mutex_;
  std::vector<process::Child*> children_;
  bool stopped_ = false;
};

// Writes `path` (its extension picks the format: mp4, webm, jpg, png, webp) through a temporary
// name, so a half-made file never appears. False with `error` set when ffmpeg fails or is missing,
// or when `running` was stopped.
bool make_file(const std::string& path, const MediaSpec& spec, std::string& error,
               Running* running = nullptr);

struct Probe {
  int width = 0, height = 0;
  double duration = 0;
};

// The picture size and duration of a media file, from ffprobe.
std::optional<Probe> probe(const std::string& path);

// Whether an ffmpeg program is on PATH.
bool ffmpeg_available();

}  // namespace service::seed
