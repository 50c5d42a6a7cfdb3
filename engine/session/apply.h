#pragma once
// The session's one road from an item and a list of screens to windows on the desktop: the
// renderer set does the windows, and a video also goes to the lock screen, each screen with its
// own lock-screen item where it has one. Nothing is recorded and nothing broadcast: after a
// success the caller records the item (recording.h) and announces it.

#include "common/result.h"
#include "engine/core/renderer.h"
#include "engine/session/session_state.h"

namespace session {

Result<void, RenderError> apply_item(SessionState& state, const ApplyRequest& request);

}  // namespace session
