#pragma once
// The approximate measurer, and the sources of a layout with no pictures, sound unknown, the
// environment empty and the clock at `now`.

#include "engine/panel/panel_layout.h"

namespace panel::testing {

using FakeMeasurer = ApproximateMeasurer;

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
