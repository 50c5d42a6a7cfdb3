/*
 * Tests how the engine opens its app: telling a bundle from a plain install, building the open
 * arguments, asking a running app through its gate, starting a program beside the engine, and
 * toggling start at login. Some tests use a model that records commands. Others start real shell
 * scripts that write a report file, which the test polls for, and compare it with what the gate's
 * listener heard. Environment variables steer both the code and the scripts, so tests that change
 * them can't run in parallel within one process.
 */
#include "engine/process/launcher.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "common/fs/tests/env_var.h"
#include "engine/core/tests/temp_dir.h"
#include "engine/process/tests/gate_listener.h"
#include "os/linux/app_launch.h"
#include "os/model/app_launch_model.h"
#include "os/model/world.h"

namespace {

namespace fs = std::filesystem;
using Argv = std::vector<std::string>;

// Both parts of the path must match: a folder ending in .app and Contents/MacOS directly below it.
// Either one alone gives no bundle.
TEST(Launcher, AppBundleOf) {
  EXPECT_EQ(launcher::app_bundle_of("/A/Corvane.app/Contents/MacOS/kestarad"), "/A/Corvane.app");
  EXPECT_EQ(launcher::app_bundle_of("/A/X.app/Contents/Resources/kestarad"), std::nullopt);
  EXPECT_EQ(launcher::app_bundle_of("/A/X/Contents/MacOS/kestarad"), std::nullopt);
  EXPECT_EQ(launcher::app_bundle_of("/usr/bin/kestarad"), std::nullopt);
}

TEST(Launcher, OpenArgsOnTheModel) {
  const std::optional<std::string> bundle = "/A/C.app", url = "kestara://view/library", none;
  // The last argument says whether the app is running; when false, -n asks for a new instance. A
  // link goes last and makes the bundle need -a, while a bundle on its own is passed bare. With
  // neither, the identifier stands in.
  EXPECT_EQ(os::open_args(bundle, url, false), (Argv{"-n", "-a", "/A/C.app", *url}));
  EXPECT_EQ(os::open_args(bundle, none, true), (Argv{"/A/C.app"}));
  EXPECT_EQ(os::open_args(none, url, true), (Argv{*url}));
  EXPECT_EQ(os::open_args(none, none, false), (Argv{"-n", "-b", "app.corvane.ui"}));
  // Outside a bundle, with no app running, the model records `open` with the identifier.
  os::model::ModelAppLaunch model;
  model.own_path = "/usr/bin/kestarad";
  TempDir dir;
  // Nothing listens on this path, so the app counts as not running and the command carries -n.
  launcher::reopen_or_launch_ui(model, dir / "no-gate.sock");
  EXPECT_EQ(model.started(), (std::vector<Argv>{{"/usr/bin/open", "-n", "-b", "app.corvane.ui"}}));
}

// A temporary install, in a bundle (Corvane.app/Contents/MacOS) or in a plain bin folder as the
// build lays it out, with the engine's fake own path and a fake `kestara-ui` beside it (and a fake
// `xdg-open` first on PATH) that report what they were started with.
struct Install {
  explicit Install(bool bundle = true)
      : bin(dir / (bundle ? "Corvane.app/Contents/MacOS" : "release/bin")) {
    fs::create_directories(bin);
    fs::create_directories(dir / "bin");
    write_script(bin + "/kestara-ui");
    write_script(dir / "bin/xdg-open");
  }
  // Must stay the first member: the paths below are built from it in declaration order, and it
  // must outlive them.
  TempDir dir;
  std::string bin;
  std::string own = bin + "/kestarad";
  std::string gate = dir / "kestara-ui.sock";
  std::string report = dir / "report";
  // The fake folder only goes in front; the rest of PATH stays because the scripts need cut, mv
  // and sleep.
  EnvVar path{"PATH", dir / "bin:" + std::string(std::getenv("PATH"))};
  EnvVar out{"KESTARA_TEST_OUT", report};

  static void write_script(const std::string& path) {
    // The report holds the program path, its arguments, a "---" line, the session id (field 6 of
    // the stat file) and the pid. It is written under a temporary name and then moved, so a reader
    // that sees the file sees all of it. Cutting the stat line at spaces works because neither
    // script's name contains one.
    write_file(path,
               "#!/bin/sh\nexec 9>\"$KESTARA_TEST_OUT.tmp\"\n"
               "echo \"$0\" >&9\nfor a in \"$@\"; do echo \"$a\" >&9; done\n"
               "echo --- >&9\ncut -d' ' -f6 /proc/$$/stat >&9\necho $$ >&9\n"
               "exec 9>&-\nmv \"$KESTARA_TEST_OUT.tmp\" \"$KESTARA_TEST_OUT\"\n"
               "[ -z \"$KESTARA_TEST_LINGER\" ] || sleep 1\n");
    ::chmod(path.c_str(), 0755);
  }
  // The report of the one program started, after up to 5 s; empty when none came.
  std::string wait_report() const {
    // 500 tries of 10 ms make the 5 s.
    for (int i = 0; i < 500 && !fs::exists(report); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fs::exists(report) ? read_file(report) : "";
  }
  Argv argv_of(const std::string& text) const {
    Argv argv;
    std::istringstream in(text);
    // Stops at the separator, which keeps the session id and pid out of the arguments.
    for (std::string line; std::getline(in, line) && line != "---";) argv.push_back(line);
    return argv;
  }
};

struct Row {
  bool bundle, gate_up, sibling;
  std::optional<std::string> url;  // none: open the app
  Argv argv;                       // what ran; empty: nothing
  std::string line;                // stderr
  std::vector<std::string> gate;   // what the gate heard
};

TEST(Launcher, ArgvTableWithRealGate) {
  const std::string settings(launcher::kSettingsLink), library(launcher::kLibraryLink);
  const std::string ui = "/Corvane.app/Contents/MacOS/kestara-ui",
                    built = "/release/bin/kestara-ui";
  const std::string not_installed =
      "kestarad: could not open the Corvane app (no kestara-ui next to kestarad?)\n";
  // Only a plain open talks to a running app: it sends "reopen" and starts nothing. A link starts
  // the sibling with the link as its argument even when the gate is up. Without a sibling, a link
  // from a plain folder goes to xdg-open, but from a bundle it ends in an error although the fake
  // xdg-open is on PATH.
  const Row rows[] = {
      {true, true, true, std::nullopt, {}, "", {"reopen\n"}},
      {true, false, true, std::nullopt, {ui}, "", {}},
      {true, false, true, settings, {ui, settings}, "", {}},
      {true, true, true, settings, {ui, settings}, "", {}},
      {true, false, false, library, {}, "kestarad: could not open " + library + "\n", {}},
      // The built layout: kestarad and kestara-ui side by side in a bin folder.
      {false, true, true, std::nullopt, {}, "", {"reopen\n"}},
      {false, false, true, std::nullopt, {built}, "", {}},
      {false, false, true, library, {built, library}, "", {}},
      {false, true, true, library, {built, library}, "", {}},
      {false, false, false, std::nullopt, {}, not_installed, {}},
      {false, true, false, library, {"xdg-open", library}, "", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(fmt::format("bundle={} gate={} sibling={} url={}", row.bundle, row.gate_up,
                             row.sibling, row.url.value_or("-")));
    Install install(row.bundle);
    if (!row.sibling) fs::remove(install.bin + "/kestara-ui");
    // Declared after the install, so the listener is joined and its socket removed before the
    // temporary folder goes.
    std::optional<GateListener> gate;
    if (row.gate_up) gate.emplace(install.gate);
    os::linux_x11::LinuxAppLaunch launch(install.own);
    testing::internal::CaptureStderr();
    if (row.url)
      launcher::open_app_url(launch, install.gate, *row.url);
    else
      launcher::reopen_or_launch_ui(launch, install.gate);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), row.line);
    if (row.argv.empty()) {
      // Nothing signals that no program was started, so this gives an unwanted one 200 ms to leave
      // its report.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      EXPECT_FALSE(fs::exists(install.report)) << read_file(install.report);
    } else {
      Argv argv = install.argv_of(install.wait_report());
      // The temporary folder has a new name on each run, so it is cut off:
      // "<dir>/release/bin/kestara-ui" becomes "/release/bin/kestara-ui", and the fake
      // "/bin/xdg-open" is then shortened to its plain name.
      if (!argv.empty() && argv[0].rfind(install.dir.path(), 0) == 0)
        argv[0] = argv[0].substr(install.dir.path().size());
      if (!argv.empty() && argv[0] == "/bin/xdg-open") argv[0] = "xdg-open";
      EXPECT_EQ(argv, row.argv);
    }
    if (gate) {
      // Waits for as many lines as the row expects. A probe that sends no bytes is not recorded,
      // so it can't be mistaken for a line.
      EXPECT_EQ(gate->lines(row.gate.size()), row.gate);
    }
  }
}

// The descriptors of a process, as "<fd> <target>" lines.
std::set<std::string> descriptors(pid_t pid) {
  std::set<std::string> out;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& e : fs::directory_iterator(dir)) {
    // A descriptor may close between being listed and being read; the error code then leaves its
    // target empty instead of throwing.
    std::error_code error;
    const auto target = fs::read_symlink(e.path(), error);
    out.insert(e.path().filename().string() + " " + target.string());
  }
  return out;
}

TEST(Launcher, StartedAppIsDetachedAndReaped) {
  Install install;
  // Keeps the script alive for a second after its report, long enough to read its descriptors
  // under /proc.
  EnvVar linger("KESTARA_TEST_LINGER", "1");
  // What the engine holds: a listening socket and a pipe, both close-on-exec (what this process
  // inherited from the test runner is not the engine's).
  const auto inherited = descriptors(::getpid());
  TempDir sockets;
  GateListener engine_socket(sockets / "engine.sock");
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  std::set<std::string> ours;
  // Keeps the target without the number, so "7 socket:[123]" becomes "socket:[123]". A leaked
  // descriptor is then recognised even if the child holds it under another number.
  for (const auto& d : descriptors(::getpid()))
    if (!inherited.count(d) &&
        (d.find("socket:") != std::string::npos || d.find("pipe:") != std::string::npos))
      ours.insert(d.substr(d.find(' ') + 1));
  ASSERT_FALSE(ours.empty());

  os::linux_x11::LinuxAppLaunch launch(install.own);
  ASSERT_TRUE(launcher::launch_sibling_ui(launch, std::nullopt));
  const std::string report = install.wait_report();
  ASSERT_FALSE(report.empty());
  // Skips the four characters of "---" and its newline to reach the two numbers.
  std::istringstream in(report.substr(report.find("---\n") + 4));
  pid_t sid = 0, pid = 0;
  in >> sid >> pid;
  // A process whose session id equals its pid leads that session, so it is cut off from the
  // engine's terminal.
  EXPECT_EQ(sid, pid) << "a session of its own";
  EXPECT_NE(sid, ::getsid(0));
  const auto held = descriptors(pid);  // it lingers for a second
  for (const char* stream : {"0 /dev/null", "1 /dev/null", "2 /dev/null"})
    EXPECT_TRUE(held.count(stream)) << stream;
  for (const auto& d : held) EXPECT_FALSE(ours.count(d.substr(d.find(' ') + 1))) << d;
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  // The reaper collects it: no zombie is left behind.
  const std::string proc = "/proc/" + std::to_string(pid);
  // A dead child keeps its /proc entry until its parent waits for it, so the entry vanishing shows
  // that it was reaped. The 3 s limit covers the second it lingers.
  for (int i = 0; i < 300 && fs::exists(proc); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(fs::exists(proc));
}

TEST(Launcher, GateRoundTrip) {
  TempDir dir;
  GateListener gate(dir / "g.sock");
  EXPECT_TRUE(launcher::ui_gate_is_up(dir / "g.sock"));
  EXPECT_TRUE(launcher::send_gate_line(dir / "g.sock", "reopen\n"));
  // One line, not two: the probe before it connected but carried no bytes.
  EXPECT_EQ(gate.lines(1), Argv{"reopen\n"});
  EXPECT_FALSE(launcher::ui_gate_is_up(dir / "absent.sock"));
}

// Whether `fd` has something to read within `ms` milliseconds.
bool readable(int fd, int ms) {
  // Also true when the other end has closed, so callers check what the read returns.
  pollfd entry{fd, POLLIN, 0};
  return ::poll(&entry, 1, ms) == 1;
}

// Another user listening on the gate's path, as in a shared directory: a child binds, drops to
// `nobody` before it listens (the credentials a client sees are those of the listen), accepts the
// engine's two connections and reports how many bytes they carried.
TEST(Launcher, GateOfAnotherUserIsNoGateAndGetsNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  TempDir dir;
  const std::string path = dir / "kestara-ui.sock";
  int ready[2], report[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {  // system calls only: the parent has threads
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::setuid(65534) != 0 || ::listen(fd, 4) != 0 || ::write(ready[1], "r", 1) != 1)
      ::_exit(1);
    std::int64_t bytes = 0;
    // One connection is the probe and the other the send. The count is written only after both
    // have closed, so its arrival shows that the engine did connect twice.
    for (int i = 0; i < 2; ++i) {
      const int client = ::accept(fd, nullptr, nullptr);
      char buf[64];
      for (ssize_t n; (n = ::read(client, buf, sizeof buf)) > 0;) bytes += n;
      ::close(client);
    }
    ::_exit(::write(report[1], &bytes, sizeof bytes) == sizeof bytes ? 0 : 1);
  }
  ::close(ready[1]);
  ::close(report[1]);
  // The parent's write ends are closed by now, so a child that dies early gives end of file: the
  // read returns 0 and the failure is reported without the full 5 s wait.
  char byte = 0;
  if (readable(ready[0], 5000) && ::read(ready[0], &byte, 1) == 1) {
    EXPECT_FALSE(launcher::ui_gate_is_up(path));
    EXPECT_FALSE(launcher::send_gate_line(path, "reopen\n"));
    // Starts at -1 so that a count never received can't pass for zero bytes.
    std::int64_t bytes = -1;
    ASSERT_TRUE(readable(report[0], 5000)) << "the listener saw two connections";
    ASSERT_EQ(::read(report[0], &bytes, sizeof bytes), static_cast<ssize_t>(sizeof bytes));
    EXPECT_EQ(bytes, 0) << "nothing was delivered";
  } else {
    ADD_FAILURE() << "the listener did not start";
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(report[0]);
}

TEST(Launcher, ToggleWritesThenRemovesTheEntry) {
  TempDir dir;
  // With XDG_CONFIG_HOME unset the entry goes under .config in HOME, which points at the temporary
  // folder and keeps the real user's autostart untouched.
  EnvVar home("HOME", dir.path()), config("XDG_CONFIG_HOME", std::nullopt);
  os::model::ModelAppLaunch model;
  const std::string entry = dir / ".config/autostart/dev.kestara.kestarad.desktop";
  EXPECT_FALSE(launcher::autostart_enabled());
  launcher::toggle_autostart(model);
  EXPECT_TRUE(launcher::autostart_enabled());
  EXPECT_NE(read_file(entry).find("Exec=\"/Applications/Corvane.app/Contents/MacOS/kestarad\""),
            std::string::npos);
  launcher::toggle_autostart(model);
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_TRUE(model.started().empty()) << "no command runs either way";

  testing::internal::CaptureStderr();
  // Without its own path there is nothing to put in Exec, so the toggle logs the error and writes
  // no entry.
  model.own_path.reset();
  launcher::toggle_autostart(model);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "kestarad: could not resolve own path for start at login: No such file or "
            "directory\n");
  EXPECT_FALSE(fs::exists(entry));

  // A desktop entry is read line by line, so a newline in the path would split the Exec line; such
  // a path is refused.
  model.own_path = "/opt/a\nb";
  testing::internal::CaptureStderr();
  launcher::toggle_autostart(model);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "kestarad: could not enable start at login: program path holds a control character\n");

  // With both variables unset the toggle must still return, and start at login reads as off.
  EnvVar no_home("HOME", std::nullopt);
  launcher::toggle_autostart(model);
  EXPECT_FALSE(launcher::autostart_enabled());
}

}  // namespace
