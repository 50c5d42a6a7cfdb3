#include "engine/process/daemon.h"

#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/crash_report/crash_report.h"
#include "common/fs/paths.h"
#include "common/text/utf8.h"
#include "common/user_dirs.h"
#include "engine/core/config.h"
#include "engine/engine_choice.h"
#include "engine/panel/native/tray_panel.h"
#include "engine/process/hotkeys.h"
#include "engine/process/launcher.h"
#include "engine/process/native/main_thread.h"
#include "engine/process/native/panic.h"
#include "engine/process/panel_actions.h"
#include "engine/process/panel_tasks.h"
#include "engine/process/session_setup.h"
#include "engine/process/stop_steps.h"
#include "engine/session/bridge.h"
#include "engine/session/diagnostics.h"
#include "engine/session/process_cells.h"
#include "engine/session/shutdown.h"
#include "engine/session/snapshot.h"
#include "engine/session/start.h"
#include "engine/session/sync/session_executor.h"
#include "engine/session/sync/spawn.h"
#include "engine/stills/native/lock_screen/lock_screen.h"
#include "engine/stills/native/lock_screen/native_host.h"
#include "engine/stills/native/workspace.h"
#include "engine/video/native/avplayer_watch.h"
#include "os/api/backend.h"
#include "os/api/threads.h"
#include "os/linux/app_launch.h"
#include "os/linux/desktop_appearance.h"
#include "os/linux/ffmpeg_frames.h"
#include "os/linux/ffmpeg_media.h"
#include "os/linux/gst_playback.h"
#include "os/linux/linux_system.h"
#include "os/linux/proc_table.h"
#include "os/linux/session_bus.h"
#include "os/linux/x11_backend.h"
#include "os/linux/x11_gl.h"
#include "os/linux/x11_hotkeys.h"
#include "os/linux/x11_layers.h"
#include "os/linux/x11_lock_screen.h"
#include "os/linux/x11_queries.h"
#include "os/linux/x11_root_picture.h"
#include "os/linux/x11_workspace.h"

namespace process {
namespace {

namespace fs = std::filesystem;
using session::stderr_line;

// Whether an engine accepts on `path` now. Only connects and closes.
bool engine_answers(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool answered = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return answered;
}

// The main thread's X11 backend, made by `install_backend`.
os::linux_x11::X11Backend* x11 = nullptr;

// The X11 backend, on the display when there is one, with a second connection for the queries
// made off the main thread.
void install_backend() {
  auto display = os::linux_x11::open_display();
  if (!display) stderr_line("kestarad: " + display.error() + "; wallpapers will not be shown");
  // All live until the process ends: the main thread uses them to the last moment.
  auto* backend = new os::linux_x11::X11Backend(display ? *display : nullptr);
  x11 = backend;
  static os::SystemClock clock;
  if (display) os::linux_x11::install_error_handlers(run_exit_cleanup);
  auto* gl = new os::linux_x11::X11Gl(backend->display());
  static os::linux_x11::LinuxAppLaunch app_launch;
  auto* hotkeys = new os::linux_x11::X11Hotkeys(*backend);
  auto second = display ? os::linux_x11::open_display() : Result<Display*>(Err("no X display"));
  auto* queries = new os::linux_x11::X11Queries(second ? *second : nullptr);
  const auto bus = os::linux_bus::session_bus_address();
  auto* appearance = new os::linux_x11::DesktopAppearance(*backend, bus);
  auto* system = new os::linux_x11::LinuxSystem(*queries, *appearance, bus);
  auto* workspace = new os::linux_x11::X11Workspace(*backend, *queries, *appearance);
  static os::linux_proc::ProcTable processes;
  static os::ffmpeg::FfmpegMedia media;
  static os::ffmpeg::FfmpegFrames frames;
  auto* layers = new os::linux_x11::X11Layers(backend->display());
  auto* lock_screen = new os::linux_x11::X11LockScreen(*backend);
  auto* desktop_pictures =
      new os::linux_x11::X11RootPicture(backend->display(), [layers, lock_screen] {
        layers->desktop_picture_changed();
        lock_screen->desktop_picture_changed();
      });
  auto* playback = display ? new os::linux_gst::GstPlayback(*backend) : nullptr;
  os::install(os::Backend{backend, backend, backend, &clock, gl, &app_launch, hotkeys, system,
                          workspace, &processes, &media, layers, desktop_pictures, lock_screen,
                          playback, &frames});
  static lock_screen::NativeHost lock_host;
  lock_screen::install_host(&lock_host);
}

[[noreturn]] void run_daemon_thread(std::string socket_path) {
  // Never destroyed: its workers run until the process ends, also while a panic of this thread
  // unwinds.
  auto* io = new asio::io_context(2);
  auto* work = new asio::executor_work_guard<asio::io_context::executor_type>(io->get_executor());
  (void)work;
  for (int i = 0; i < 2; ++i) spawn_named("kestarad-worker", [io] { io->run(); }).detach();
  auto finished = asio::co_spawn(*io, async_main(std::move(socket_path)), asio::use_future);
  finished.get();  // an exception of async_main is a panic of this thread
  exit_process(0);
}

// The data directory made ready, none when there is none to be had.
std::optional<std::string> prepare_data_dir() {
  auto dir = user_dirs::data_dir();
  if (!dir) {
    stderr_line(fmt::format("kestarad: cannot create config dir: {}", dir.error()));
    return std::nullopt;
  }
  std::error_code error;
  fs::create_directories(*dir, error);
  if (error)
    stderr_line(fmt::format("kestarad: cannot create config dir {}: {}", *dir, error.message()));
  fs::remove(paths::join(*dir, "quit_requested"), error);
  return std::move(*dir);
}

DaemonConfig load_config(const std::optional<std::string>& dir) {
  if (!dir) return DaemonConfig{};
  auto loaded = DaemonConfig::load(*dir);
  if (loaded.report) stderr_line(store::report_line(kConfigCorruptOpening, *loaded.report));
  return std::move(loaded.record);
}

void report_task_panic(const std::string&, std::exception_ptr failure) {
  report_task_failure(failure);
}

// The one way out after the start: whichever of the session's failure and a signal comes first.
std::atomic<bool> leaving{false};

// The stop's budget, from the signal to the exit: well within the half minute a logout or the
// desktop app's supervisor waits for the engine to go, on a loaded machine too. The steps share it;
// these caps keep one slow step from taking what the later ones need.
using namespace std::chrono_literals;
constexpr auto kStopBudget = 10000ms;
constexpr auto kWatchThreadsLimit = 2000ms;
constexpr auto kWatchThreadsCap = 3000ms;
// The wait for lock-screen workers, and what the exit itself needs after it.
constexpr auto kLockWorkersCap = 5000ms;
constexpr auto kExitReserve = 500ms;

std::chrono::milliseconds cap_of(session::StopStep step) {
  // The lock-screen restore waits for the lock-screen lock, which a worker may hold.
  return step == session::StopStep::LockScreen ? 7000ms : 4000ms;
}

constexpr const char* kWatchThreadsStep = "stopping the video watch threads";

// A stop that overran is a failed one, whatever started it.
constexpr int kOverranStatus = 1;

// "kestarad: stop step "closing the video windows" overran its 4 s deadline; exiting"
// "kestarad: stop step "restoring the lock screen" overran the stop's 10 s budget; exiting"
void report_overrun(const StopSteps::Overrun& late, std::string_view then) {
  const double seconds = std::chrono::duration<double>(late.limit).count();
  stderr_line(late.budget ? fmt::format("kestarad: stop step \"{}\" overran the stop's {} s "
                                        "budget; {}",
                                        late.step, seconds, then)
                          : fmt::format("kestarad: stop step \"{}\" overran its {} s deadline; {}",
                                        late.step, seconds, then));
}

// Removes the socket file and takes the wallpapers down within the stop's budget, counted from
// `began`. A step that overruns is named; the stop goes on past a step that can be left behind,
// and ends the process at once when the session itself is stuck in one. Answers the status to
// exit with: `status`, or `kOverranStatus` after an overrun.
asio::awaitable<int> stop_engine(session::SessionArgs& args, int status,
                                 StopSteps::Clock::time_point began) {
  StopSteps steps(began, kStopBudget, [](const StopSteps::Overrun& late) {
    report_overrun(late, "exiting");
    exit_process(kOverranStatus);
  });
  session::remove_owned_socket(args);
  // A lock-screen still being made is given up: its worker would only compete with the stop.
  lock_screen::begin_stop();
  // The primary host's watchdog and snapshot threads end before anything they use goes.
  steps.begin(kWatchThreadsStep, kWatchThreadsCap);
  const auto watch_limit = std::min(kWatchThreadsLimit, steps.left());
  if (!avplayer::stop_watch_threads(watch_limit)) {
    report_overrun({kWatchThreadsStep, watch_limit, false}, "going on");
    status = kOverranStatus;
  }
  steps.begin("waiting for the session lock");
  co_await session::stop_all_wallpapers(args, [&steps](session::StopStep step) {
    steps.begin(std::string(session::step_name(step)), cap_of(step));
  });
  // A worker still inside a still copy or a frame grab is stale now, but must not run on into
  // the exit while it writes; the exit does not wait past the budget for it.
  steps.begin("waiting for the lock-screen workers");
  if (!lock_screen::wait_for_workers(std::clamp(steps.left() - kExitReserve, 0ms, kLockWorkersCap)))
    stderr_line("kestarad: lock-screen worker still running at exit");
  steps.finish();
  co_return status;
}

asio::awaitable<void> run_session(session::SessionArgs& args) {
  auto ended = co_await session::run(args);
  if (leaving.exchange(true)) co_return;
  // `run` completes only when the start failed.
  const auto& error = ended.error();
  if (error.code == std::errc::address_in_use) {
    stderr_line("kestarad: " + error.message);
    stderr_line("kestarad: already running");
    exit_process(0);
  }
  const int status = co_await stop_engine(args, 1, StopSteps::Clock::now());
  stderr_line("kestarad: " + error.message);
  exit_process(status);
}

// The tray icon and its panel, made on the main thread; without them (no display, no pump) the
// engine goes on with `NoPanel`.
std::shared_ptr<Panel> install_tray() {
  auto installed = main_thread::run_on_main([] { return panel::native::install_tray(*x11); });
  const std::optional<std::string> error = !installed ? std::optional(to_string(installed.error()))
                                           : !*installed ? std::optional(installed->error())
                                                         : std::nullopt;
  if (error) {
    stderr_line("kestarad: menu-bar tray unavailable: " + *error);
    return std::make_shared<NoPanel>();
  }
  return std::make_shared<panel::native::TrayPanel>();
}

// What the bridge publishes reaches the panel and the shortcuts: the panel state, first as it
// stands and then every change (the pause shortcut reads `PLAYBACK_PAUSED` from it), and the
// shortcut settings, from the loaded ones and then from every `set_config`.
void start_panel_tasks(session::Session& session, const asio::any_io_executor& executor,
                       const std::shared_ptr<Panel>& panel) {
  session::ProcessCells& cells = *session.cells;
  if (auto published = cells.read(&session::ProcessCells::panel_state)) {
    apply_panel_state(*panel, published->get().value);
    session::spawn_logged(executor, panel_state_task(panel, published), "panel state");
  }
  if (auto hotkey_config = cells.read(&session::ProcessCells::hotkey_config)) {
    session::spawn_logged(executor,
                          hotkeys::registration_task(*os::backend().hotkeys, hotkey_config,
                                                     [](const std::array<HotkeyEntry, 5>& entries) {
                                                       session::publish_hotkey_status({entries});
                                                     }),
                          "hotkey registration");
  }
  session::spawn_logged(executor,
                        panel_refresh_task(panel, session.events.subscribe(), session.clock),
                        "panel refresh");
}

#ifdef KESTARA_TEST_HOOKS
// Test hooks: KESTARA_TEST_PANIC names where a panic happens once the socket serves.
asio::awaitable<void> until_bound(const session::SessionArgs& args) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!args.socket_file.bound.load()) {
    timer.expires_after(std::chrono::milliseconds(10));
    co_await timer.async_wait(asio::use_awaitable);
  }
}

asio::awaitable<void> test_panic(const session::SessionArgs& args, std::string where) {
  co_await until_bound(args);
  if (where == "worker") {
    panic("test panic on a runtime worker");
  } else if (where == "thread") {
    spawn_named("kestara-test", [] { panic("test panic on a thread"); }).detach();
  } else if (where == "main") {
    UniqueFunction job([] { panic("test panic in a main-thread job"); });
    if (main_thread::post(job)) main_thread::nudge_main_run_loop();
  }
}
#endif

}  // namespace

Result<std::optional<std::string>> parse_command_line(int argc, const char* const* argv) {
  std::optional<std::string> socket;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg != "--socket") return Err("unknown argument: " + text::decode_lossy(arg));
    if (i + 1 == argc) return Err("--socket requires a path");
    socket = argv[++i];
  }
  return socket;
}

asio::awaitable<void> async_main(std::string socket_path) {
  const auto data_dir = prepare_data_dir();
  DaemonConfig config = load_config(data_dir);
  const EngineChoice engine = engine_choice::from_env();
  stderr_line(fmt::format("kestarad: video engine selection {} (avplayer → mpv fallback)",
                          engine_choice::name(engine)));

  // Lives until the process ends: the panic hook may remove its socket at any moment.
  auto* args = new session::SessionArgs;
  args->socket_path = std::move(socket_path);
  args->session = build_session(std::move(config), data_dir, engine);
  set_panic_cleanup([args] { session::remove_owned_socket(*args); });

  const auto executor = co_await asio::this_coro::executor;
  asio::signal_set signals(executor);
  std::error_code error;
  signals.add(SIGINT, error);
  if (error) panic("install SIGINT handler");
  signals.add(SIGTERM, error);
  if (error) panic("install SIGTERM handler");

  co_await session::install_tray_bridge(args->session);
  start_panel_tasks(*args->session, executor, install_tray());
  session::spawn_logged(executor, run_session(*args), "session");
#ifdef KESTARA_TEST_HOOKS
  if (const char* where = std::getenv("KESTARA_TEST_PANIC")) {
    if (std::string_view(where) == "kestarad") {
      co_await until_bound(*args);
      panic("test panic in the runtime's main task");
    }
    session::spawn_logged(executor, test_panic(*args, where), "test panic");
  }
#endif

  const int signal = co_await signals.async_wait(asio::use_awaitable);
  const auto signalled = StopSteps::Clock::now();
  if (leaving.exchange(true)) co_return;
  stderr_line(fmt::format("kestarad: stopping ({})", signal == SIGINT ? "SIGINT" : "SIGTERM"));
  exit_process(co_await stop_engine(*args, 0, signalled));
}

void daemon_main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  crash_report::install("kestarad");
  panic_boundary([&] {
    auto parsed = parse_command_line(argc, argv);
    if (!parsed) {
      stderr_line("kestarad: " + parsed.error());
      stderr_line("usage: kestarad [--socket <path>]");
      exit_process(2);
    }
    std::string socket_path;
    if (*parsed) {
      socket_path = std::move(**parsed);
    } else {
      auto path = session::default_socket_path();
      if (!path) {
        stderr_line("kestarad: " + path.error());
        exit_process(1);
      }
      socket_path = std::move(*path);
    }
    session::set_task_failure_report(report_task_panic);
    if (engine_answers(socket_path)) {
      stderr_line("kestarad: already running");
      exit_process(0);
    }
    auto receiver = main_thread::install();
    // The main thread pumps the window jobs a locked section may wait for.
    session::forbid_locked_sections(os::is_main_thread);
    install_backend();
    PANEL_ACTION_SINK.set([routes = PanelRoutes::engine()](PanelAction action) {
      handle_panel_action(action, routes);
    });
    HOTKEY_SINK.set(on_hotkey);
    workspace::publish_screens();
    try {
      spawn_named("kestarad", [socket_path] { run_daemon_thread(socket_path); }).detach();
    } catch (const std::system_error&) {
      panic("spawn daemon thread");
    }
    // The X11 loop never reports a reopen; another backend's does.
    main_thread::on_reopen(UniqueFunction([] { launcher::open_desktop_app(); }));
    main_thread::run(std::move(receiver));
  });
  exit_process(101);  // not reached: a panic of the main thread ends the process in the boundary
}

}  // namespace process
