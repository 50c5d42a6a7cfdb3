/*
 * Sends an image to the renderers after cancelling the lock-screen still, and a video to the
 * renderers first, so a video that fails to apply never reaches the lock screen.
 */
#include "engine/session/apply.h"

namespace session {

Result<void, RenderError> apply_item(SessionState& state, const ApplyRequest& request) {
  if (request.item.kind == MediaKind::Image) {
    state.platform->cancel_lock_screen_still();
    return state.video.apply(request, *state.workspace, state.paused);
  }
  if (auto applied = state.video.apply(request, *state.workspace, state.paused); !applied)
    return applied;
  // An empty screen list stands for the connected screens.
  const auto targets =
      request.screens.empty() ? connected_screens(*state.workspace) : request.screens;
  for (const auto& group :
       lock_screen::lock_still_groups(state.lock_screen.per_screen, request.item, targets))
    state.platform->show_lock_screen(group.item, group.screens);
  return {};
}

}  // namespace session
