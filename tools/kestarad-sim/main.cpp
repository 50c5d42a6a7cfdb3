// kestarad-sim: the engine session served on a real Unix socket over the recording fakes of the
// platform, the video hosts and the still windows, in virtual time. End-to-end tests start it
// with a temporary HOME and talk to both of its sockets.
//
//   kestarad-sim [--socket <path>] [--control <path>]
//
// --socket is the control-protocol socket ("kestarad.sock" in the per-user runtime directory by
// default); --control is the simulator's own command socket (see control.h), none by default.
// The data directory is the engine's (common/user_dirs.h). One screen, "1", is
// connected at start. SIGINT and SIGTERM stop the engine as the real one stops.

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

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
#include <system_error>
#include <thread>

#include "common/fs/paths.h"
#include "common/user_dirs.h"
#include "control.h"
#include "engine/core/config.h"
#include "engine/session/diagnostics.h"
#include "engine/session/shutdown.h"
#include "engine/session/start.h"
#include "engine/session/sync/spawn.h"

namespace {

namespace fs = std::filesystem;
using Acceptor = asio::local::stream_protocol::acceptor;

struct Options {
  std::optional<std::string> socket;
  std::optional<std::string> control;
};

[[noreturn]] void finish(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(status);
}

[[noreturn]] void usage_error(const std::string& error) {
  session::stderr_line("kestarad: " + error);
  session::stderr_line("usage: kestarad-sim [--socket <path>] [--control <path>]");
  finish(2);
}

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    std::optional<std::string>* target = arg == "--socket"    ? &options.socket
                                         : arg == "--control" ? &options.control
                                                              : nullptr;
    if (!target) usage_error("unknown argument: " + arg);
    if (i + 1 == argc) usage_error(arg + " requires a path");
    *target = argv[++i];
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

std::shared_ptr<sim::Controls> build_session(DaemonConfig config, const std::string& dir) {
  auto controls = std::make_shared<sim::Controls>();
  auto& fakes = controls->fakes;
  fakes.platform->set_screens({ScreenInfo{"1", "Display 1", 1920, 1080, 2.0, 60}});
  controls->clock = std::make_shared<session::VirtualClock>(
      session::Instant{std::chrono::steady_clock::now(), fakes.platform->now()});
  session::SessionState state;
  state.config = std::move(config);
  state.data_dir = dir;
  state.video = session::VideoRenderer(
      {fakes.avplayer, fakes.mpv, fakes.stills, fakes.still_windows, fakes.overlay_pool},
      engine_choice::from_env(), state.config.fps_cap, state.log);
  state.platform = fakes.platform;
  state.workspace = fakes.workspace;
  controls->session = std::make_shared<session::Session>(std::move(state), controls->clock);
  return controls;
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
  auto controls = build_session(prepare_data_dir(*dir), *dir);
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
  session::spawn_logged(io.get_executor(), run_session(exit), "session");

  std::thread second([&io] { io.run(); });
  io.run();
  second.join();
  return 0;
}
