#pragma once
// The desktop's dark appearance as the engine and the app both read it: the portal's colour
// scheme where a portal states a preference (portal_settings.h), else the theme's name.

#include <string_view>

namespace os::linux_x11 {

// A theme name counts as dark when it says so, in any case ("Adwaita-dark", "Nordic-Darker").
bool theme_is_dark(std::string_view theme_name);

}  // namespace os::linux_x11
