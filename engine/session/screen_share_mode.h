#pragma once
// Screen-share mode: while the screen is shared and the user has chosen a wallpaper for it, every
// screen shows that wallpaper; when sharing stops the earlier wallpapers come back screen by
// screen, except on screens the user gave a wallpaper of their own meanwhile. Runs inside locked
// sections; the callers broadcast the events.

#include <vector>

#include "engine/core/media.h"
#include "engine/protocol/reply.h"
#include "engine/session/session_state.h"

namespace session {

// Starts, changes or ends the mode to match the detector's verdict and the settings.
std::vector<Event> screen_share_sync(SessionState& state);

// Ends the mode, putting the saved wallpapers back; nothing when it is off.
std::vector<Event> end_screen_share_mode(SessionState& state);

// Records `item` as the current wallpaper and as shown on `screens`, without touching a window, so
// that it shows there when the mode ends; screens the user set during the mode keep their own.
void record_behind_screen_share(SessionState& state, const WallpaperItem& item,
                                std::vector<ScreenId> screens);

}  // namespace session
