// The system facts and workspace signals of the X11 backend against a private Xvfb, with real
// peers: xset, xdotool, xrandr and x11-peer (another application's windows).

// GoogleTest before Xlib, whose macros (None, Bool) would break it.
// clang-format off
#include <gtest/gtest.h>
#include "os/linux/x11_workspace.h"
// clang-format on

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "os/linux/linux_system.h"
#include "os/linux/tests/xvfb_fixture.h"
#include "os/linux/x11_queries.h"

// Changes an X server from outside and checks what the backend reports about it. Commands and a
// scripted peer process are spawned with this process's environment, so DISPLAY is set here first
// and reaches them through environ. The fixture's subscription collects workspace signals in a
// vector, and wait_for runs the backend's event loop until the wanted one is there. Tests then
// read the resulting state through the system and workspace objects. The last test builds the same
// objects on null displays, with no server at all.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using os::WorkspaceSignal;

// Runs a command on the test's display and waits for it; true when it exited with 0.
bool run_on_display(const std::string& display, std::vector<std::string> args) {
  ::setenv("DISPLAY", display.c_str(), 1);
  // The pointers borrow the strings in args, which is taken by value and so outlives the spawn.
  // The closing null is how the child finds the end of its arguments.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  if (::posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  ::waitpid(child, &status, 0);
  // A command ended by a signal counts as failed too, as WEXITSTATUS has meaning only after a
  // normal exit.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// x11-peer on the display, driven one command at a time.
class Peer {
 public:
  explicit Peer(const std::string& display) {
    ::setenv("DISPLAY", display.c_str(), 1);
    int in[2], out[2];
    // Close-on-exec keeps the parent's pipe ends out of every spawned program. An inherited copy
    // of the write end would keep the peer's input open after the parent closed its own.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates on 0 and 1 do not carry the close-on-exec flag, so just these two ends
    // survive into the peer as its standard input and output.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // KESTARA_BIN_DIR must be set, since a std::string cannot be built from the null that getenv
    // returns otherwise.
    const std::string program = std::string(std::getenv("KESTARA_BIN_DIR")) + "/x11-peer";
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    const int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
    if (spawned != 0) throw std::runtime_error("cannot start x11-peer");
  }
  // SIGTERM ends the peer even if it does not react to its closed input, and waitpid then reaps it
  // so that no zombie stays behind.
  ~Peer() {
    ::close(to_);
    ::close(from_);
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

  // The answer line, "" when none came within 5 s.
  std::string say(const std::string& command) {
    const std::string line = command + "\n";
    if (::write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "";
    std::string answer;
    // Reading one byte at a time stops right at the newline and leaves later output in the pipe.
    // The 5 s limit starts anew for each byte, and a stall or end of file midway returns the part
    // read so far.
    pollfd readable{from_, POLLIN, 0};
    char c = 0;
    while (::poll(&readable, 1, 5000) > 0 && ::read(from_, &c, 1) == 1 && c != '\n') answer += c;
    return answer;
  }
  // The window id of an "ok 0x..." answer.
  std::string window(const std::string& args) {
    const std::string answer = say("window " + args);
    // "ok 0x400001" gives "0x400001"; any other answer gives "", which callers have to check
    // before using the id in a command.
    return answer.starts_with("ok ") ? answer.substr(3) : "";
  }

 private:
  pid_t pid_ = 0;
  int to_ = -1, from_ = -1;
};

class X11System : public testing::Test {
 protected:
  void SetUp() override {
    // Xlib's locking has to be set up before the connections below are opened.
    XInitThreads();
    backend = std::make_unique<os::linux_x11::X11Backend>(XOpenDisplay(server.display().c_str()));
    ASSERT_NE(backend->display(), nullptr);
    // The queries get a connection of their own, separate from the one whose events the backend
    // dispatches.
    queries = std::make_unique<os::linux_x11::X11Queries>(XOpenDisplay(server.display().c_str()));
    appearance = std::make_unique<os::linux_x11::DesktopAppearance>(*backend, std::nullopt);
    system = std::make_unique<os::linux_x11::LinuxSystem>(*queries, *appearance);
    workspace = std::make_unique<os::linux_x11::X11Workspace>(*backend, *queries, *appearance);
    ASSERT_TRUE(workspace->subscribe([this](WorkspaceSignal s) { signals.push_back(s); }));
  }

  // Dispatches events until `signal` came or `limit` passed; whether it came.
  bool wait_for(WorkspaceSignal signal, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      for (auto it = signals.begin(); it != signals.end(); ++it) {
        if (*it == signal) {
          // Drops the match and everything before it, but keeps what came later: waiting for
          // AppActivated in {SpaceChanged, AppActivated, ScreenParameters} leaves
          // {ScreenParameters}. A wait that times out removes nothing.
          signals.erase(signals.begin(), it + 1);
          return true;
        }
      }
      backend->wait_and_dispatch(50ms);
    }
    return false;
  }

  // Declaration order matters: members are destroyed in reverse, so the workspace goes before the
  // objects it was built from, and the server goes last, after its clients.
  xvfb::Server server;
  std::unique_ptr<os::linux_x11::X11Backend> backend;
  std::unique_ptr<os::linux_x11::X11Queries> queries;
  std::unique_ptr<os::linux_x11::DesktopAppearance> appearance;
  std::unique_ptr<os::linux_x11::LinuxSystem> system;
  std::unique_ptr<os::linux_x11::X11Workspace> workspace;
  std::vector<WorkspaceSignal> signals;
};

TEST_F(X11System, IdleTimeGrowsAndMotionResetsIt) {
  // The sleep exceeds the 1.0 s checked below by a margin, and the pointer motion then has to
  // bring the value back under it.
  std::this_thread::sleep_for(1200ms);
  const auto idle = system->seconds_since_input();
  ASSERT_TRUE(idle);
  EXPECT_GE(*idle, 1.0);
  ASSERT_TRUE(run_on_display(server.display(), {"xdotool", "mousemove_relative", "1", "1"}));
  const auto after = system->seconds_since_input();
  ASSERT_TRUE(after);
  EXPECT_LT(*after, 1.0);
}

TEST_F(X11System, SaverSignalsLockAndTheAssertionHoldsItOff) {
  ASSERT_TRUE(run_on_display(server.display(), {"xset", "s", "activate"}));
  EXPECT_TRUE(wait_for(WorkspaceSignal::SessionResigned, 3s));
  ASSERT_TRUE(run_on_display(server.display(), {"xdotool", "mousemove_relative", "1", "1"}));
  EXPECT_TRUE(wait_for(WorkspaceSignal::SessionActivated, 3s));

  // Sets the saver's timeout to 2 s. The 4 s wait below is twice that, so without the assertion
  // the saver would start within it; after the release it has to start by itself.
  ASSERT_TRUE(run_on_display(server.display(), {"xset", "s", "2", "0"}));
  auto id = system->create_display_assertion("test");
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, 1u);
  EXPECT_FALSE(wait_for(WorkspaceSignal::SessionResigned, 4s));
  EXPECT_EQ(system->release_display_assertion(*id), 0);
  EXPECT_TRUE(wait_for(WorkspaceSignal::SessionResigned, 5s));
}

TEST_F(X11System, WindowListAndActiveWindow) {
  Peer peer(server.display());
  const std::string alpha = peer.window("Alpha 10 20 100 50");
  const std::string desk = peer.window("Desk 0 0 320 240 desktop");
  ASSERT_FALSE(alpha.empty());
  ASSERT_FALSE(desk.empty());
  ASSERT_EQ(peer.say("opacity " + alpha + " 0.5"), "ok");
  const auto displays = system->display_bounds();
  ASSERT_TRUE(displays);
  EXPECT_EQ(*displays, (std::vector{os::Rect{0, 0, 320, 240}}));
  const auto windows = system->on_screen_windows();
  ASSERT_TRUE(windows);
  const os::WindowInfo* a = nullptr;
  const os::WindowInfo* d = nullptr;
  for (const auto& w : *windows) {
    if (w.owner == "Alpha") a = &w;
    if (w.owner == "Desk") d = &w;
  }
  // Stops here if either window is missing, because the checks below dereference both pointers.
  // They point into the list, which lives until the test ends.
  ASSERT_TRUE(a && d);
  EXPECT_EQ(a->name, "Alpha");
  EXPECT_EQ(a->bounds, (os::Rect{10, 20, 100, 50}));
  // The opacity travels through the peer and back, hence the tolerance. Desk was given none and
  // reads as exactly 1.0.
  EXPECT_NEAR(a->alpha, 0.5, 1e-6);
  EXPECT_EQ(a->layer, 0);
  // A desktop window is told apart by its layer: -1, below the 0 of an ordinary window.
  EXPECT_EQ(d->layer, -1);
  EXPECT_EQ(d->alpha, 1.0);

  // Alpha is open but was never activated, so being on screen alone does not make it the frontmost
  // app.
  EXPECT_EQ(workspace->frontmost_app(), std::nullopt);
  ASSERT_EQ(peer.say("activate " + alpha), "ok");
  EXPECT_TRUE(wait_for(WorkspaceSignal::AppActivated, 3s));
  EXPECT_EQ(workspace->frontmost_app(), "Alpha");
  ASSERT_EQ(peer.say("close " + alpha), "ok");
  EXPECT_EQ(workspace->frontmost_app(), std::nullopt);  // the window is gone
  // Naming no window as active is a change as well: it is signalled, though there is no app to
  // report.
  ASSERT_EQ(peer.say("activate 0"), "ok");
  EXPECT_TRUE(wait_for(WorkspaceSignal::AppActivated, 3s));
  EXPECT_EQ(workspace->frontmost_app(), std::nullopt);
}

// Waits are long for a loaded machine; each ends with its signal.
TEST_F(X11System, TheActiveWindowsStateIsFollowedUntilItGoes) {
  Peer peer(server.display());
  const std::string player = peer.window("Player 10 10 100 80");
  ASSERT_EQ(peer.say("activate " + player), "ok");
  ASSERT_TRUE(wait_for(WorkspaceSignal::AppActivated, 10s));
  ASSERT_EQ(peer.say("fullscreen " + player + " on"), "ok");
  EXPECT_TRUE(wait_for(WorkspaceSignal::SpaceChanged, 10s));
  ASSERT_EQ(peer.say("fullscreen " + player + " off"), "ok");
  EXPECT_TRUE(wait_for(WorkspaceSignal::SpaceChanged, 10s));
  // Gone while still named active: said once, and nothing of it is asked again.
  ASSERT_EQ(peer.say("close " + player), "ok");
  EXPECT_TRUE(wait_for(WorkspaceSignal::SpaceChanged, 10s));
  const std::string other = peer.window("Other 10 10 100 80");
  ASSERT_EQ(peer.say("activate " + other), "ok");
  // This wait also discards any SpaceChanged queued ahead of the activation, so one left over from
  // the closed window cannot satisfy the last check.
  ASSERT_TRUE(wait_for(WorkspaceSignal::AppActivated, 10s));
  ASSERT_EQ(peer.say("fullscreen " + other + " on"), "ok");
  EXPECT_TRUE(wait_for(WorkspaceSignal::SpaceChanged, 10s));
}

TEST_F(X11System, ScreenChangesSignalUntilUnsubscribed) {
  const std::string display = server.display();
  // The numbers are a modeline: the pixel clock in MHz, then display size, sync start, sync end
  // and total for the width and for the height. A mode must be created, then added to the output,
  // before the output can switch to it.
  ASSERT_TRUE(run_on_display(display, {"xrandr", "--newmode", "160x120", "1", "160", "161", "162",
                                       "163", "120", "121", "122", "123"}));
  ASSERT_TRUE(run_on_display(display, {"xrandr", "--addmode", "screen", "160x120"}));
  ASSERT_TRUE(run_on_display(display, {"xrandr", "--output", "screen", "--mode", "160x120"}));
  EXPECT_TRUE(wait_for(WorkspaceSignal::ScreenParameters, 3s));
  EXPECT_EQ(*system->display_bounds(), (std::vector{os::Rect{0, 0, 160, 120}}));
  // SetUp did not keep the id of its subscription; 1 names it here.
  workspace->unsubscribe(1);
  ASSERT_TRUE(run_on_display(display, {"xrandr", "--output", "screen", "--mode", "320x240"}));
  // A wait for something that must not come always lasts its full time, so the limit is short.
  EXPECT_FALSE(wait_for(WorkspaceSignal::ScreenParameters, 500ms));
}

TEST(X11SystemNoDisplay, EverythingAnswersNone) {
  os::linux_x11::X11Queries queries(nullptr);
  os::linux_x11::X11Backend backend(nullptr);
  os::linux_x11::DesktopAppearance appearance(backend, std::nullopt);
  os::linux_x11::LinuxSystem system(queries, appearance);
  os::linux_x11::X11Workspace workspace(backend, queries, appearance);
  EXPECT_EQ(system.seconds_since_input(), std::nullopt);
  // No value means the question could not be asked, which differs from an empty list of windows.
  EXPECT_EQ(system.on_screen_windows(), std::nullopt);
  EXPECT_EQ(system.display_bounds(), std::nullopt);
  EXPECT_EQ(system.create_display_assertion("x").error(), -1);
  EXPECT_EQ(system.release_display_assertion(1), -1);
  EXPECT_EQ(system.appearance_style(), std::nullopt);
  EXPECT_EQ(workspace.frontmost_app(), std::nullopt);
  EXPECT_EQ(workspace.subscribe([](WorkspaceSignal) {}).error(), "no X display");
}

}  // namespace
