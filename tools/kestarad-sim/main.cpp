// kestarad-sim: the engine session served on a real Unix socket over the recording fakes of the
// platform, the video hosts and the still windows, in virtual time. End-to-end tests start it
// with a temporary HOME and talk to both of its sockets.
//
//   kestarad-sim [--socket <path>] [--control <path>] [--screens <id>[:<w>x<h>][,...]] [--dark]
//                [--fail spawn_power_watcher|spawn_screen_watcher]...
//
// --socket is the control-protocol socket ("kestarad.sock" in the per-user runtime directory by
// default); --control is the simulator's own command socket (see control.h), none by default.
// --screens are connected at start ("1" by default, 1920x1080); --dark starts with a dark
// appearance; each --fail makes that platform operation fail with "simulated failure".
// KESTARA_VIDEO_ENGINE chooses the video engine and the KESTARA_DOWNLOAD_* and
// KESTARA_MEDIA_CACHE_* variables set up the downloads, as in the real engine; downloads reach the
// real network. The data directory is the engine's (common/user_dirs.h). SIGINT and SIGTERM stop
// the engine as the real one stops.

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "common/fs/paths.h"
#include "common/user_dirs.h"
#include "control.h"
#include "engine/core/config.h"
#include "engine/downloads/cache.h"
#include "engine/session/bridge.h"
#include "engine/session/diagnostics.h"
#include "engine/session/shutdown.h"
#include "engine/session/start.h"
#include "engine/session/sync/activity.h"
#include "engine/session/sync/spawn.h"

namespace {

namespace fs = std::filesystem;
using Acceptor = asio::local::stream_protocol::acceptor;

struct Options {
  std::optional<std::string> socket;
  std::optional<std::string> control;
  std::vector<ScreenInfo> screens;
  bool dark = false;
  std::vector<std::string> failures;
};

[[noreturn]] void finish(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(status);
}

[[noreturn]] void usage_error(const std::string& error) {
  session::stderr_line("kestarad: " + error);
  session::stderr_line(
      "usage: kestarad-sim [--socket <path>] [--control <path>] [--screens <ids>] [--dark] "
      "[--fail <operation>]...");
  finish(2);
}

std::vector<std::string_view> split_commas(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t end = std::min(text.find(',', at), text.size());
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

Options parse_options(int argc, char** argv) {
  Options options;
  options.screens = *sim::parse_screens({"1"});
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--dark") {
      options.dark = true;
      continue;
    }
    if (i + 1 == argc) usage_error(arg + " requires a value");
    const std::string value = argv[++i];
    if (arg == "--socket") {
      options.socket = value;
    } else if (arg == "--control") {
      options.control = value;
    } else if (arg == "--screens") {
      auto screens = sim::parse_screens(split_commas(value));
      if (!screens) usage_error(screens.error());
      options.screens = std::move(*screens);
    } else if (arg == "--fail") {
      options.failures.push_back(value);
    } else {
      usage_error("unknown argument: " + arg);
    }
  }
  return options;
}

// The data directory made ready and the settings loaded, as the engine's process start does.
DaemonConfig prepare_data_dir(const std::string& dir) {
  std::error_code error;
  fs::create_directories(dir, error);
  if (error)
    session::stderr_line(
        fmt::format("kestarad: cannot create config dir {}: {}", dir, error.message()));
  fs::remove(paths::join(dir, "quit_requested"), error);
  auto loaded = DaemonConfig::load(dir);
  if (loaded.report)
    session::stderr_line(store::report_line(kConfigCorruptOpening, *loaded.report));
  return std::move(loaded.record);
}

// The fakes scripted by the start options.
std::shared_ptr<sim::Controls> build_fakes(const Options& options) {
  auto controls = std::make_shared<sim::Controls>();
  auto& platform = *controls->fakes.platform;
  platform.set_screens(options.screens);
  platform.set_appearance_dark(options.dark);
  for (const auto& operation : options.failures)
    if (auto failing = platform.set_failure(operation, "simulated failure"); !failing)
      usage_error(failing.error());
  controls->clock = std::make_shared<session::VirtualClock>(
      session::Instant{std::chrono::steady_clock::now(), platform.now()});
  return controls;
}

// The session's state assembled as the engine's process start assembles it, over the fakes.
session::SessionState assemble_state(DaemonConfig config, const std::string& dir,
                                     const fakes::FakeSystem& fakes) {
  return session::assemble_state(
      {std::move(config), dir, fakes.platform, fakes.workspace, session::no_json_get(),
       {fakes.avplayer, fakes.mpv, fakes.stills, fakes.still_windows, fakes.overlay_pool},
       engine_choice::from_env()});
}

// The control socket, bound before the engine starts so that a test can connect as soon as the
// process runs. Only this process removes the file (at exit).
Acceptor bind_control(asio::io_context& io, const std::string& path) {
  Acceptor acceptor(io);
  std::error_code error;
  acceptor.open(asio::local::stream_protocol(), error);
  if (!error) ::fcntl(acceptor.native_handle(), F_SETFD, FD_CLOEXEC);
  if (!error) acceptor.bind(asio::local::stream_protocol::endpoint(path), error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    session::stderr_line(
        fmt::format("kestarad: cannot serve the control socket {}: {}", path, error.message()));
    finish(1);
  }
  return acceptor;
}

// The one way out after the engine started: whichever of the session's end and a signal comes
// first leaves; the other finds the door taken.
class Exit {
 public:
  Exit(session::SessionArgs& args, std::optional<std::string> control)
      : args_(args), control_(std::move(control)) {}

  bool claim() { return !taken_.exchange(true); }

  // Removes the files this process made and ends it.
  [[noreturn]] void leave(int status) {
    if (control_) ::unlink(control_->c_str());
    finish(status);
  }

  session::SessionArgs& args() { return args_; }

 private:
  session::SessionArgs& args_;
  const std::optional<std::string> control_;
  std::atomic<bool> taken_{false};
};

asio::awaitable<void> run_session(Exit& exit) {
  // As the engine's process start does, so that the panel has a first state.
  co_await session::install_tray_bridge(exit.args().session);
  auto ended = co_await session::run(exit.args());
  if (!exit.claim()) co_return;
  // `run` completes only when the start failed.
  const auto& error = ended.error();
  if (error.code == std::errc::address_in_use) {
    session::stderr_line("kestarad: already running");
    exit.leave(0);
  }
  session::remove_owned_socket(exit.args());
  co_await session::stop_all_wallpapers(exit.args());
  session::stderr_line("kestarad: " + error.message);
  exit.leave(1);
}

asio::awaitable<void> stop_on_signal(asio::signal_set& signals, Exit& exit) {
  const int signal = co_await signals.async_wait(asio::use_awaitable);
  if (!exit.claim()) co_return;
  session::stderr_line(
      fmt::format("kestarad: stopping ({})", signal == SIGINT ? "SIGINT" : "SIGTERM"));
  session::remove_owned_socket(exit.args());
  co_await session::stop_all_wallpapers(exit.args());
  exit.leave(0);
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  const Options options = parse_options(argc, argv);
  std::string socket_path;
  if (options.socket) {
    socket_path = *options.socket;
  } else {
    auto path = session::default_socket_path();
    if (!path) {
      session::stderr_line("kestarad: " + path.error());
      finish(1);
    }
    socket_path = std::move(*path);
  }

  auto dir = user_dirs::data_dir();
  if (!dir) {
    session::stderr_line(fmt::format("kestarad: cannot create config dir: {}", dir.error()));
    finish(1);
  }
  auto controls = build_fakes(options);
  auto state = assemble_state(prepare_data_dir(*dir), *dir, controls->fakes);
  state.http = controls->http;
  controls->session = std::make_shared<session::Session>(std::move(state), controls->clock);
  controls->session->state.count_in(controls->activity);
  session::SessionArgs args;
  args.socket_path = socket_path;
  args.session = controls->session;

  asio::io_context io(2);
  asio::signal_set signals(io, SIGINT, SIGTERM);
  Exit exit(args, options.control);
  if (options.control)
    session::spawn_logged(io.get_executor(),
                          sim::serve_control(bind_control(io, *options.control), controls),
                          "control");
  session::spawn_logged(io.get_executor(), stop_on_signal(signals, exit), "signals");
  // The engine's own tasks run on a counting executor, so that the control socket can tell when
  // the engine has settled; client connections run on the io_context itself.
  session::spawn_logged(session::CountingExecutor(io.get_executor(), controls->activity),
                        run_session(exit), "session");

  std::thread second([&io] { io.run(); });
  io.run();
  second.join();
  return 0;
}
