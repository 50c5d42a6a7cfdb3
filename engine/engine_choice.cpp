/*
 * Reads one environment variable into an engine choice, treating anything unset, unreadable or
 * unrecognised as Auto rather than as an error.
 */
#include "engine/engine_choice.h"

#include <cstdlib>
#include <string>

#include "common/text/unicode.h"
#include "common/text/utf8.h"

namespace engine_choice {

EngineChoice parse(std::optional<std::string_view> text) {
  if (!text) return EngineChoice::Auto;
  std::string word(unicode::trim_ws(*text));
  // " MPV " is trimmed and lower-cased to "mpv", which gives FallbackOnly; "mpv2" matches nothing
  // and gives Auto.
  for (char& c : word)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (word == "avplayer" || word == "avfoundation") return EngineChoice::PrimaryOnly;
  if (word == "mpv" || word == "libmpv") return EngineChoice::FallbackOnly;
  return EngineChoice::Auto;
}

EngineChoice from_env() {
  const char* value = std::getenv("KESTARA_VIDEO_ENGINE");
  // The null test comes first: making a string_view from a null pointer is undefined.
  if (value == nullptr || !text::is_utf8(value)) return EngineChoice::Auto;
  return parse(std::string_view(value));
}

std::string_view name(EngineChoice choice) {
  switch (choice) {
    case EngineChoice::Auto:
      return "Auto";
    case EngineChoice::PrimaryOnly:
      return "PrimaryOnly";
    case EngineChoice::FallbackOnly:
      return "FallbackOnly";
  }
  return "Auto";
}

}  // namespace engine_choice
