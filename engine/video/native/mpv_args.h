#pragma once
// The options every libmpv wallpaper window starts its player with: a silent, looping,
// hardware-decoding video source drawn through the render API, with bounded demuxer caches and the
// fill fit. Only the frame-rate cap varies; later caps go through the "vf" property.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class MpvArgs {
 public:
  using Pair = std::pair<std::string, std::string>;

  explicit MpvArgs(std::vector<Pair> pairs) : pairs_(std::move(pairs)) {}

  // The option pairs in the order they are set, as the caller's own copies.
  std::vector<Pair> pairs() const { return pairs_; }

 private:
  std::vector<Pair> pairs_;
};

class MpvArgsBuilder {
 public:
  static MpvArgs build(std::uint32_t fps_cap);
};

// The video filter that caps the frame rate: "fps=" and the cap.
std::string mpv_fps_filter(std::uint32_t fps_cap);
