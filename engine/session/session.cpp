#include "engine/session/session.h"

#include <utility>

namespace session {

Session::Session(SessionState initial, std::shared_ptr<SessionClock> clock)
    : platform(initial.platform),
      clock(std::move(clock)),
      log(initial.log),
      state(std::move(initial)) {}

PauseReasons effective_pause_reasons(const SessionState& state) {
  return scene::effective_pause_reasons(state.pause_reasons, state.scenes.active_scene());
}

}  // namespace session
