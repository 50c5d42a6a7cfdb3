#pragma once
// Which video engine plays video wallpapers: read once at start from KESTARA_VIDEO_ENGINE and kept
// by the session for its whole life.

#include <cstdint>
#include <optional>
#include <string_view>

enum class EngineChoice : std::uint8_t {
  Auto,          // the primary player first, libmpv when it cannot make the window
  PrimaryOnly,   // the primary player only
  FallbackOnly,  // libmpv only
};

namespace engine_choice {

// "avplayer"/"avfoundation" give PrimaryOnly, "mpv"/"libmpv" FallbackOnly, after trimming Unicode
// white space and lower-casing ASCII; anything else, and no text, gives Auto.
EngineChoice parse(std::optional<std::string_view> text);

// parse() of KESTARA_VIDEO_ENGINE; Auto when it is unset or not valid UTF-8.
EngineChoice from_env();

// "Auto", "PrimaryOnly" or "FallbackOnly".
std::string_view name(EngineChoice choice);

}  // namespace engine_choice
