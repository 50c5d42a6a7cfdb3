/*
 * Builds sessions and states on the fixture's fake system and collects their log lines. Each state
 * shares the same fakes, so a test can change a screen or inspect a renderer from outside.
 */
#include "engine/session/tests/session_fixture.h"

namespace session::test {

void run_task(asio::awaitable<void> task) {
  asio::io_context io;
  start(io, std::move(task));
  EXPECT_TRUE(finish(io));
}

store::LineSink Lines::sink() {
  // The sink holds a pointer to this object, which must outlive every state that logs through it.
  return [this](std::string_view line) {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
  };
}

std::vector<std::string> Lines::take() {
  std::lock_guard lock(mutex_);
  // The exchange empties the list under the lock, so each line is returned once.
  return std::exchange(lines_, {});
}

SessionTest::SessionTest() { system.platform->set_screens({kLaptop, kMonitor}); }

std::shared_ptr<Session> SessionTest::make_session(bool with_data_dir, DaemonConfig config) {
  return std::make_shared<Session>(make_state(with_data_dir, std::move(config)), clock);
}

SessionState SessionTest::make_state(bool with_data_dir, DaemonConfig config) {
  SessionState state;
  state.config = std::move(config);
  if (with_data_dir) state.data_dir = data.path();
  state.platform = system.platform;
  state.workspace = system.workspace;
  state.log = lines.sink();
  // Reads the cap from the state because config has been moved from.
  state.video = video_renderer(state.config.fps_cap);
  return state;
}

VideoRenderer SessionTest::video_renderer(std::uint32_t fps_cap) {
  return VideoRenderer(Renderers{system.avplayer, system.mpv, system.stills, system.still_windows,
                                 system.overlay_pool},
                       engine, fps_cap, lines.sink());
}

}  // namespace session::test
