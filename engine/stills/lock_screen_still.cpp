#include "engine/stills/lock_screen_still.h"

namespace lock_screen {

// No stills are written yet: every video is shown from its own frames.
std::optional<std::string> still_path_for(const std::string&) { return std::nullopt; }

}  // namespace lock_screen
