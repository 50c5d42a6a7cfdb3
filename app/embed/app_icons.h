#pragma once
// The app's icons, compiled in from the PNG files its configuration lists, in the listed order
// (the 32x32 first, then the larger ones).

#include <cstddef>
#include <span>
#include <string_view>

namespace app {

struct IconFile {
  std::string_view name;  // as listed, e.g. "icons/32x32.png"
  const unsigned char* data;
  std::size_t size;
};

// Generated.
std::span<const IconFile> app_icons();

}  // namespace app
