// The panel tasks against a recording panel, in virtual time.

#include "engine/process/panel_tasks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <mutex>

#include "engine/session/sync/test_tasks.h"

namespace {

using namespace std::chrono_literals;
using session::test::settle;
using session::test::start;
using testing::ElementsAre;

// Writes each call as one line in a single list, so a test can check the order between different
// methods and not just that they were called.
class RecordingPanel final : public process::Panel {
 public:
  void replace_model(const session::PanelState& state) override {
    calls.push_back(state.current ? "model " + state.current->path : "model");
  }
  void ensure_probed(const std::string& path) override { calls.push_back("probe " + path); }
  void playback_changed(const std::optional<PauseReasons>& paused) override {
    // The number is the count of pause reasons; no value at all means playing.
    calls.push_back(paused ? "paused " + std::to_string(paused->size()) : "playing");
  }
  void refresh_panel() override { calls.push_back("refresh"); }

  std::vector<std::string> calls;
};

const session::Instant kStart{std::chrono::steady_clock::time_point(1h),
                              std::chrono::system_clock::time_point(1'700'000'000s)};

session::PanelState panel_state(std::optional<PauseReasons> paused,
                                std::optional<WallpaperItem> current) {
  session::PanelState state;
  state.pause_reasons = std::move(paused);
  state.current = std::move(current);
  return state;
}

Event applied(std::string path) {
  return Event{Event::WallpaperApplied{WallpaperItem{std::move(path), MediaKind::Video}}};
}

// The model is replaced first, then a video is probed, and the playback state comes last. The
// second state holds an image, so its lines have no probe between "model" and "playing".
// PLAYBACK_PAUSED must follow as well, because the hotkeys read it to choose between pause and
// resume.
TEST(ApplyPanelState, FlagModelProbeThenStatusItem) {
  RecordingPanel panel;
  process::apply_panel_state(panel, panel_state(PauseReasons{PauseReason::User},
                                                WallpaperItem{"/v/a.mp4", MediaKind::Video}));
  EXPECT_TRUE(process::PLAYBACK_PAUSED);
  process::apply_panel_state(
      panel, panel_state(std::nullopt, WallpaperItem{"/p/b.png", MediaKind::Image}));
  EXPECT_FALSE(process::PLAYBACK_PAUSED);
  EXPECT_THAT(panel.calls, ElementsAre("model /v/a.mp4", "probe /v/a.mp4", "paused 1",
                                       "model /p/b.png", "playing"));
}

TEST(PanelStateTask, AppliesTheLatestPublishedState) {
  asio::io_context io;
  auto panel = std::make_shared<RecordingPanel>();
  auto published = std::make_shared<session::WatchCell<session::PanelState>>();
  start(io, process::panel_state_task(panel, published));
  settle(io);
  // The task has run up to its wait: the cell's initial value is not applied, only what is
  // published later.
  EXPECT_TRUE(panel->calls.empty());
  published->set(panel_state(PauseReasons{PauseReason::User}, std::nullopt));
  // Published before the loop runs again, so it replaces the paused state and "paused 1" is never
  // recorded.
  published->set(panel_state(std::nullopt, std::nullopt));
  settle(io);
  EXPECT_THAT(panel->calls, ElementsAre("model", "playing"));
}

// Drives the refresh task by a virtual clock. A test calls begin() first, since that creates the
// channel and subscribes the task; events sent afterwards reach it at the next settle().
class PanelRefreshTask : public testing::Test {
 protected:
  void begin(std::size_t capacity = 256) {
    events = std::make_unique<session::Broadcast<Event>>(capacity);
    start(io, process::panel_refresh_task(panel, events->subscribe(), clock));
    settle(io);
  }

  // Moving the clock does not run the task by itself; settling the loop lets it act on the timers
  // that came due.
  void advance(std::chrono::milliseconds step) {
    clock->advance(step);
    settle(io);
  }

  asio::io_context io;
  std::shared_ptr<RecordingPanel> panel = std::make_shared<RecordingPanel>();
  std::shared_ptr<session::VirtualClock> clock = std::make_shared<session::VirtualClock>(kStart);
  std::unique_ptr<session::Broadcast<Event>> events;
};

// Three wallpapers applied at time 0 are refreshed at 800, 1600 and 2400 ms: the waits follow one
// another and are not merged into one. The error event adds no refresh.
TEST_F(PanelRefreshTask, OneRefreshPerAppliedWallpaper800msApart) {
  begin();
  for (const char* path : {"/a.mp4", "/b.mp4", "/c.mp4"}) events->send(applied(path));
  events->send(Event{Event::Error{"ignored", true}});
  settle(io);
  advance(799ms);
  EXPECT_TRUE(panel->calls.empty());
  for (std::size_t refreshes = 1; refreshes <= 3; ++refreshes) {
    // The step to the exact multiple of 800 ms triggers the refresh, and the 799 ms after it must
    // not bring another.
    advance(1ms);
    EXPECT_EQ(panel->calls.size(), refreshes);
    advance(799ms);
    EXPECT_EQ(panel->calls.size(), refreshes);
  }
  advance(10s);
  EXPECT_EQ(panel->calls.size(), 3u);
}

TEST_F(PanelRefreshTask, GoesOnAfterLagAndEndsWhenTheChannelCloses) {
  begin(2);
  // Four events go into a channel of two before the task can read, so the two oldest are lost. The
  // task has to take the lag as a gap and go on, which gives two refreshes.
  for (const char* path : {"/a.mp4", "/b.mp4", "/c.mp4", "/d.mp4"}) events->send(applied(path));
  settle(io);
  advance(800ms);  // the first kept event
  advance(800ms);
  EXPECT_EQ(panel->calls.size(), 2u);
  events->close();
  advance(800ms);
  EXPECT_EQ(panel->calls.size(), 2u);
  // Confirms that the task really ended after the close and is not still waiting.
  EXPECT_TRUE(session::test::finish(io));
}

}  // namespace
