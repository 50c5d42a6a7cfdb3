/*
 * Lowercases a copy of the name and looks for "dark" anywhere inside, so an empty name counts as
 * light.
 */
#include "os/linux/dark_theme.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace os::linux_x11 {

bool theme_is_dark(std::string_view theme_name) {
  std::string lower(theme_name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find("dark") != std::string::npos;
}

}  // namespace os::linux_x11
