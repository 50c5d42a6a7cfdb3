/*
 * Builds the session record from its starting state and works out which pause reasons count under
 * the active scene.
 */
#include "engine/session/session.h"

#include <utility>

namespace session {

// platform and log are copied before initial is moved from. Members initialise in declaration
// order, so state must stay declared after both.
Session::Session(SessionState initial, std::shared_ptr<SessionClock> clock)
    : platform(initial.platform),
      clock(std::move(clock)),
      log(initial.log),
      state(std::move(initial)) {}

SessionState assemble_state(StateParts parts) {
  SessionState state;
  state.config = std::move(parts.config);
  state.data_dir = std::move(parts.data_dir);
  state.platform = std::move(parts.platform);
  state.workspace = std::move(parts.workspace);
  state.http = std::move(parts.http);
  state.downloads = download::DownloadQueue(download::max_attempts_from_env());
  // The cap is read from state.config because parts.config has already been moved from.
  state.video = VideoRenderer(std::move(parts.renderers), parts.engine, state.config.fps_cap,
                              state.log);
  return state;
}

PauseReasons effective_pause_reasons(const SessionState& state) {
  return scene::effective_pause_reasons(state.pause_reasons, state.scenes.active_scene());
}

}  // namespace session
