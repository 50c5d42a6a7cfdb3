#pragma once
// The restore at exit: the wallpaper store loses the extension, the extension's container is
// emptied, every screen that shows one of our stills gets back the picture recorded for it, the X
// screen saver is the server's own again and the wallpaper agent stops.

#include <string>
#include <utility>
#include <vector>

#include "engine/stills/native/lock_screen/host.h"
#include "engine/stills/native/lock_screen/lock_screen.h"

namespace lock_screen {

// The screens that show one of our stills in `dir` and have an entry in `backup`, in the order
// of `pictures`, each with its recorded picture (none: no picture at all).
std::vector<std::pair<ScreenId, std::optional<std::string>>> stills_to_restore(
    const std::vector<DesktopImage>& pictures, const std::string& dir, const DesktopBackup& backup);

// Runs on the caller's thread (the main-thread pump must still serve) and reports on stderr.
void restore_original();

}  // namespace lock_screen
