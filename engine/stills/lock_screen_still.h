#pragma once
// Where the lock screen keeps the still picture of a video source, for the readers that show a
// video as a picture (the tray panel's thumbnails).

#include <optional>
#include <string>

namespace lock_screen {

// The PNG still of `source` when that file exists as a regular file; none otherwise.
std::optional<std::string> still_path_for(const std::string& source);

}  // namespace lock_screen
