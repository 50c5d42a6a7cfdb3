#include "engine/session/shutdown.h"

namespace session {

asio::awaitable<void> stop_all_wallpapers(SessionArgs& args) {
  co_await args.session->state.locked([](SessionState& state) {
    state.video.close_screens({});
    state.video.still_windows().stop_all();
    state.video.sync_standalone_overlays();
    if (state.display_awake) {
      state.platform->set_display_awake(false);
      state.display_awake = false;
    }
    state.platform->restore_lock_screen_originals();
  });
}

}  // namespace session
