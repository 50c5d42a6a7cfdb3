#pragma once
// Makes this app the desktop's handler of kestara:// and corvane:// links: a hidden desktop entry
// whose Exec line starts our own executable with the link, and a default in mimeapps.list for
// each scheme that has no default yet (a user's own choice is never replaced).

#include <string>
#include <string_view>

#include "common/result.h"

namespace app::url_handler {

inline constexpr std::string_view kEntryName = "dev.kestara.kestara-ui.desktop";

// The desktop entry's text for the executable at `program`; refused when the path holds a
// control character.
Result<std::string> render_entry(std::string_view program);

// `mimeapps` (a mimeapps.list text, possibly empty) with our entry as the default of each scheme
// that has no entry under [Default Applications] yet; the same text when nothing is missing.
std::string with_default_handlers(std::string_view mimeapps);

struct Places {
  std::string applications_dir;  // $XDG_DATA_HOME/applications
  std::string mimeapps_list;     // $XDG_CONFIG_HOME/mimeapps.list
  static Places from_env();      // empty fields without HOME
};

// Writes the entry (only when its text differs) and the missing defaults.
Result<void> register_handler(const Places& places, std::string_view program);

}  // namespace app::url_handler
