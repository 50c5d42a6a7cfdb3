#pragma once
// Text measured as 0.55 × size per character and 1.2 × size high, and the sources of a layout
// with no pictures, sound unknown, the environment empty and the clock at `now`.

#include "common/text/utf8.h"
#include "engine/panel/panel_layout.h"

namespace panel::testing {

class FakeMeasurer final : public TextMeasurer {
 public:
  TextSize measure(std::string_view text, double size, Weight, bool) override {
    std::size_t chars = 0;
    for (unsigned char c : text) chars += (c & 0xC0) != 0x80;
    return {0.55 * size * static_cast<double>(chars), 1.2 * size};
  }
};

inline overlay::Environment empty_env() {
  return [](const char*) -> std::optional<std::string> { return std::nullopt; };
}

inline LayoutSources plain_sources(TextMeasurer& measurer, std::uint64_t now = 1000) {
  return LayoutSources{
      measurer,
      [](const WallpaperItem&) -> std::optional<std::string> { return std::nullopt; },
      [](const std::string&, int, int) -> std::optional<Thumbnail> { return std::nullopt; },
      [](const std::string&) { return AudioVerdict::Unknown; },
      empty_env(),
      [now] { return now; },
  };
}

}  // namespace panel::testing
