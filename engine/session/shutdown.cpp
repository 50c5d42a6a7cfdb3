#include "engine/session/shutdown.h"

namespace session {

asio::awaitable<void> stop_all_wallpapers(SessionArgs& args) {
  co_await args.session->state.locked([](SessionState& state) {
    // No video window exists yet: wallpapers show only as stills.
    state.renderers.still_windows->stop_all();
    // With no video window left, no screen draws the overlay itself.
    state.renderers.overlay_pool->sync(std::nullopt, {});
    if (state.display_awake) {
      state.platform->set_display_awake(false);
      state.display_awake = false;
    }
    state.platform->restore_lock_screen_originals();
  });
}

}  // namespace session
