/*
 * Builds a fresh option list for one player, kept in the order the player applies it; the
 * frame-rate cap enters through the same filter text that later re-caps set.
 */
#include "engine/video/native/mpv_args.h"

MpvArgs MpvArgsBuilder::build(std::uint32_t fps_cap) {
  return MpvArgs({
      {"profile", "fast"},
      {"fbo-format", "rgba8"},
      {"vo", "libmpv"},
      {"loop-file", "inf"},
      {"hwdec", "auto"},
      {"really-quiet", "yes"},
      {"ao", "null"},
      {"aid", "no"},
      {"demuxer-max-bytes", "33554432"},
      {"demuxer-max-back-bytes", "16777216"},
      {"panscan", "1.0"},
      {"vf", mpv_fps_filter(fps_cap)},
  });
}

std::string mpv_fps_filter(std::uint32_t fps_cap) { return "fps=" + std::to_string(fps_cap); }
