/*
 * Checks how actions from the panel and from hotkeys reach their handlers, and what quitting does.
 * A hotkey number and the paused flag are turned into a PanelAction, which goes through a sink
 * that can be set once; handle_panel_action then picks one route by the action's kind. The quit
 * test follows the marker file, the line sent to the gate socket and the SIGTERM to the process
 * itself.
 */
#include "engine/process/panel_actions.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <thread>

#include "engine/core/tests/temp_dir.h"
#include "engine/process/panel_tasks.h"
#include "engine/process/tests/gate_listener.h"

namespace {

using process::PanelAction;
using ActionKind = PanelAction::Kind;

// Every route records what it was given, as one line.
struct Recorder {
  std::vector<std::string> calls;
  // The routes hold a pointer to this recorder, so it has to outlive them.
  process::PanelRoutes routes() {
    process::PanelRoutes r;
    r.user_events = [this](PowerEvent e) { calls.push_back(fmt::format("user {}", e.value)); };
    r.tray_commands = [this](PanelAction a) {
      calls.push_back(fmt::format("tray {}", static_cast<int>(a.kind)));
    };
    r.open_app = [this] { calls.push_back("open app"); };
    r.open_view = [this](std::string url) { calls.push_back("open " + url); };
    r.toggle_login = [this] { calls.push_back("toggle login"); };
    r.quit = [this] { calls.push_back("quit"); };
    return r;
  }
};

TEST(PanelActions, EachVariantTakesItsRoute) {
  PanelAction speed{ActionKind::Speed};
  speed.speed = 1.5;
  // OpenView branches on the view's name: "settings" and "library" become URLs, and a name without
  // a URL, here "about", just opens the app.
  PanelAction settings{ActionKind::OpenView}, library{ActionKind::OpenView},
      other{ActionKind::OpenView};
  settings.view = "settings";
  library.view = "library";
  other.view = "about";
  // The tray numbers are the integer values of Kind, so renumbering the enum breaks these rows.
  // Pause and Resume go to the user events instead, as 1 and 0.
  const std::pair<PanelAction, std::string> cases[] = {
      {{ActionKind::Pause}, "user 1"},
      {{ActionKind::Resume}, "user 0"},
      {{ActionKind::Next}, "tray 2"},
      {{ActionKind::Previous}, "tray 3"},
      {{ActionKind::Shuffle}, "tray 4"},
      {{ActionKind::Restart}, "tray 5"},
      {speed, "tray 6"},
      {{ActionKind::Favorite}, "tray 7"},
      {{ActionKind::ApplyRecent}, "tray 8"},
      {{ActionKind::BusyPause}, "tray 9"},
      {{ActionKind::Audio}, "tray 10"},
      {{ActionKind::Timer}, "tray 11"},
      {{ActionKind::TimerSkip}, "tray 12"},
      {{ActionKind::TimerStop}, "tray 13"},
      {{ActionKind::ChooseScene}, "tray 14"},
      {settings, "open kestara://view/settings"},
      {library, "open kestara://view/library"},
      {other, "open app"},
      {{ActionKind::OpenApp}, "open app"},
      {{ActionKind::ToggleLogin}, "toggle login"},
      {{ActionKind::Quit}, "quit"},
  };
  for (const auto& [action, expected] : cases) {
    // A fresh recorder per case; comparing the whole list also shows that no second route was
    // called.
    Recorder recorder;
    process::handle_panel_action(action, recorder.routes());
    EXPECT_EQ(recorder.calls, std::vector<std::string>{expected}) << expected;
  }
  // An empty route drops the action.
  process::handle_panel_action({ActionKind::Next}, process::PanelRoutes{});
}

// Id 0 is a toggle decided by the paused flag. Ids 3 and 4 share the Timer kind and differ in
// timer_mode, and an id past the table gives no action.
TEST(PanelActions, HotkeyTable) {
  EXPECT_EQ(process::hotkey_action(0, false)->kind, ActionKind::Pause);
  EXPECT_EQ(process::hotkey_action(0, true)->kind, ActionKind::Resume);
  EXPECT_EQ(process::hotkey_action(1, false)->kind, ActionKind::Next);
  EXPECT_EQ(process::hotkey_action(2, true)->kind, ActionKind::Previous);
  EXPECT_EQ(process::hotkey_action(3, false)->timer_mode, 0);
  EXPECT_EQ(process::hotkey_action(4, false)->timer_mode, 1);
  EXPECT_EQ(process::hotkey_action(4, false)->kind, ActionKind::Timer);
  EXPECT_EQ(process::hotkey_action(5, false), std::nullopt);
}

TEST(PanelActions, HotkeysReachThePanelSinkByPlaybackState) {
  // Static because the process-wide sink keeps the lambda after this test returns; a local list
  // would be gone by then.
  static std::vector<ActionKind> seen;
  process::on_hotkey(0);  // before the sink is set: dropped
  ASSERT_TRUE(process::PANEL_ACTION_SINK.set([](PanelAction a) { seen.push_back(a.kind); }));
  process::PLAYBACK_PAUSED = false;
  process::on_hotkey(0);
  process::PLAYBACK_PAUSED = true;
  process::on_hotkey(0);
  process::on_hotkey(6);
  // Two entries from four calls: the one before the sink was set and the unknown id 6 leave
  // nothing.
  EXPECT_EQ(seen, (std::vector<ActionKind>{ActionKind::Pause, ActionKind::Resume}));
}

TEST(PanelActions, OnceSinkKeepsTheFirstAndDropsEarlyCalls) {
  process::OnceSink<int> sink;
  std::vector<int> seen;
  sink(1);  // before the set: dropped
  EXPECT_TRUE(sink.set([&](int v) { seen.push_back(v); }));
  // Would add -2 for the call below, so a list of just 2 shows that the first receiver stayed.
  EXPECT_FALSE(sink.set([&](int v) { seen.push_back(-v); }));
  sink(2);
  EXPECT_EQ(seen, std::vector<int>{2});
}

// At namespace scope because a signal handler is a plain function pointer and cannot capture;
// atomic because the handler may interrupt any thread.
std::atomic<int> terms{0};

TEST(PanelActions, QuitWritesMarkerThenGateLineThenTerm) {
  TempDir dir;
  // Not created here, so the marker can exist only if quit_engine makes the directory as well.
  const std::string data = dir / "data";
  const std::string marker = data + "/quit_requested";
  std::atomic<bool> marker_at_line{false};
  // Looks for the marker at the moment the line arrives; a check after quit_engine returned could
  // not tell which came first.
  GateListener gate(dir / "gate.sock",
                    [&](const std::string&) { marker_at_line = std::filesystem::exists(marker); });
  // Must be in place before quit_engine runs, since the default action of SIGTERM would end the
  // test process.
  auto* old = std::signal(SIGTERM, [](int) { terms.fetch_add(1); });
  testing::internal::CaptureStderr();
  process::quit_engine(data, dir / "gate.sock");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "kestarad: quit from the menu bar\n");
  EXPECT_EQ(gate.lines(1), std::vector<std::string>{"quit\n"});
  EXPECT_TRUE(marker_at_line);
  // The signal may be handled a little later on another thread, so the count is polled for up to 1
  // s.
  for (int i = 0; i < 100 && terms == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(terms, 1);

  // A marker that cannot be written: its line, and the gate line and the signal still follow.
  const std::string blocked = dir / "file";
  // A regular file where the data directory should be, so any path below it fails with "Not a
  // directory".
  write_file(blocked, "");
  testing::internal::CaptureStderr();
  process::quit_engine(blocked, dir / "gate.sock");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "kestarad: quit from the menu bar\nkestarad: could not write the quit marker " +
                blocked + "/quit_requested: Not a directory\n");
  // The listener keeps its lines across both quits: one from the first and one from this.
  EXPECT_EQ(gate.lines(2).size(), 2u);
  for (int i = 0; i < 100 && terms < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(terms, 2);
  std::signal(SIGTERM, old);
}

}  // namespace
