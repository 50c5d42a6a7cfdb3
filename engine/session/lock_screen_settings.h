#pragma once
// The lock-screen settings request: the whole spec replaced and saved, and the lock screen of each
// screen whose setting changed updated at once where the screen plays a video (a still screen's
// lock screen follows the desktop picture).

#include <vector>

#include "engine/core/lock_screen.h"
#include "engine/protocol/reply.h"
#include "engine/session/session_state.h"

namespace session {

// The screens whose lock-screen item differs between two specs (in one and not the other, or by
// path components or kind), in ascending byte order.
std::vector<ScreenId> changed_lock_screens(const LockScreenSpec& before,
                                           const LockScreenSpec& after);

// Empty, or one StateChanged (raw) when some screen changed.
std::vector<Event> set_lock_screen(SessionState& state, LockScreenSpec spec);

}  // namespace session
