/*
 * Takes the windows down in a fixed order within one locked section, announcing each step before
 * it starts so that a slow stop can be named.
 */
#include "engine/session/shutdown.h"

namespace session {

std::string_view step_name(StopStep step) {
  switch (step) {
    case StopStep::VideoWindows:
      return "closing the video windows";
    case StopStep::StillWindows:
      return "closing the still windows";
    case StopStep::OverlayWindows:
      return "bringing the overlay windows in line";
    case StopStep::DisplayAwake:
      return "releasing the display-awake assertion";
    case StopStep::LockScreen:
      return "restoring the lock screen";
  }
  // Reached only by a value that is none of the named steps.
  return "stopping";
}

asio::awaitable<void> stop_all_wallpapers(SessionArgs& args, StopStepStarted started) {
  co_await args.session->state.locked([&started](SessionState& state) {
    const auto step = [&started](StopStep next) {
      // The callback is empty by default, and calling an empty std::function throws.
      if (started) started(next);
    };
    step(StopStep::VideoWindows);
    state.video.close_screens({});
    step(StopStep::StillWindows);
    state.video.still_windows().stop_all();
    step(StopStep::OverlayWindows);
    state.video.sync_standalone_overlays();
    // Clearing the flag along with the release makes a second call skip this step.
    if (state.display_awake) {
      step(StopStep::DisplayAwake);
      state.platform->set_display_awake(false);
      state.display_awake = false;
    }
    step(StopStep::LockScreen);
    state.platform->restore_lock_screen_originals();
  });
}

}  // namespace session
