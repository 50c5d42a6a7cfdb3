/*
 * Owns the process's threads and turns outside events (opened links, gate messages, supervisor
 * results) into window actions and page events. Window changes are posted to the host's main
 * thread, the io context runs on two threads of its own, and the long-lived loops run on detached
 * guarded threads. The gate functions share `owns_gate_`: while it is set, this process is the one
 * that unlinks the socket file, at release or at exit.
 */
#include "app/core/app.h"

#include <fmt/format.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <exception>

#include "app/core/app_url.h"
#include "app/core/daemon.h"
#include "app/core/gate.h"
#include "app/core/install.h"
#include "app/core/ui_log.h"
#include "common/fs/paths.h"
#include "common/runtime_dir.h"

namespace app {

AppPaths AppPaths::from_env() {
  AppPaths p;
  // Without a runtime directory all three paths stay empty, which `on_reopen` and `reclaim_gate`
  // check before using them.
  if (auto dir = runtime_dir::path()) {
    p.engine_socket = paths::join(*dir, "kestarad.sock");
    p.gate_socket = paths::join(*dir, "kestara-ui.sock");
    p.url_spool = paths::join(*dir, "kestara-ui.urls");
  }
  return p;
}

void report_fatal(std::string_view thread, std::string_view what) {
  const std::string message = fmt::format("panic on thread '{}': {}", thread, what);
  fmt::print(stderr, "kestara-ui: {}\n", message);
  append_ui_log(message);
}

void spawn_guarded(const char* name, std::function<void()> fn) {
  // Only the pointer `name` is captured, so it must outlive the thread; callers pass string
  // literals. Linux refuses thread names longer than 15 characters.
  std::thread([name, fn = std::move(fn)] {
    pthread_setname_np(pthread_self(), name);
    try {
      fn();
    } catch (const std::exception& e) {
      report_fatal(name, e.what());
    }
  }).detach();
}

App::App(Host& host, AppPaths paths, std::vector<std::string> args)
    : host_(host),
      paths_(std::move(paths)),
      start_(std::chrono::steady_clock::now()),
      pending_url_(pending_url_args(args)),
      relay_(
          io_, [this](std::string_view e, const json::Ordered& p) { host_.emit(e, p); },
          paths_.engine_socket) {
  // The work guard keeps `run` from returning while no operation is pending.
  work_.emplace(io_.get_executor());
  for (int i = 0; i < 2; ++i)
    io_threads_.emplace_back([this] {
      pthread_setname_np(pthread_self(), "kestara-io");
      // An exception from a handler leaves `run`, which may simply be called again; a normal
      // return means the context was stopped or ran out of work, and ends the thread.
      for (;;) {
        try {
          io_.run();
          return;
        } catch (const std::exception& e) {
          report_fatal("kestara-io", e.what());
        }
      }
    });
}

App::~App() {
  // The relay goes first, while the io threads still run. The threads are then joined before the
  // members they use are destroyed, and each pool's join waits for the jobs already posted to it.
  relay_.disconnect();
  work_.reset();
  io_.stop();
  for (auto& t : io_threads_) t.join();
  blocking_.join();
  assets_.join();
  engine_.join();
}

std::optional<std::string> App::take_pending_url() {
  std::lock_guard lock(pending_mu_);
  return std::exchange(pending_url_, std::nullopt);
}

void App::show_now() {
  host_.emit("kestara://window-shown", nullptr);
  host_.show_window();
}

void App::show_main_window() {
  host_.post_main([this] { show_now(); });
}

void App::hide_main_window() {
  host_.post_main([this] {
    host_.emit("kestara://window-hidden", nullptr);
    host_.hide_window();
  });
}

void App::on_opened(const std::vector<std::string>& urls) {
  std::vector<std::string> app_urls;
  for (const auto& u : urls)
    if (is_app_url(u)) app_urls.push_back(u);
  if (app_urls.empty()) return;
  // One main-thread job, so the page sees "window-shown" before the links.
  host_.post_main([this, app_urls] {
    if (opening_shows_window(app_urls)) show_now();
    for (const auto& u : app_urls) host_.emit("kestara://url", u);
  });
}

void App::on_reopen() {
  const auto urls = paths_.url_spool.empty() ? std::vector<std::string>{}
                                             : drain_forwarded_urls(paths_.url_spool);
  if (urls.empty())
    show_main_window();
  else
    on_opened(urls);
  ensure_daemon();
}

void App::spawn_ensure_daemon() {
  spawn_guarded("ensure-daemon", [] { ensure_daemon(); });
}

namespace {

// The supervisor's world: the real socket, marker and engine; events to the page.
class LiveWorld : public SupervisorWorld {
 public:
  explicit LiveWorld(App& app) : app_(app) {}
  bool probe() override { return probe_socket(ctx_.socket_path); }
  bool consume_quit_marker() override { return app::consume_quit_marker(); }
  ServeOutcome relaunch() override { return ensure_serving(ctx_); }
  std::string log_path() override { return daemon_log_path(); }
  void emit(const std::string& event) override {
    app_.host().emit(event, nullptr);
    // The page's event is emitted before the exit is posted, and the exit runs on the main thread.
    if (event == "daemon://stopped") app_.host().post_main([this] { app_.exit_process(0); });
  }

 private:
  App& app_;
  DaemonContext ctx_ = DaemonContext::from_env();
};

}  // namespace

void App::start_background(int gate_listener) {
  spawn_guarded("move-finisher", [] { finish_move_off_dmg(); });
  spawn_guarded("supervisor", [this] {
    LiveWorld world(*this);
    Supervisor supervisor(flags_);
    for (;;) {
      std::this_thread::sleep_for(Supervisor::kPeriod);
      supervisor.step(std::chrono::steady_clock::now(), world);
    }
  });
  if (gate_listener >= 0) start_gate(gate_listener);
}

void App::start_gate(int listener) {
  owns_gate_ = true;
  spawn_guarded("gate", [this, listener] {
    serve_gate(listener, [this](GateMessage m) {
      if (m == GateMessage::Quit) {
        host_.post_main([this] { exit_process(0); });
      } else if (m == GateMessage::Reopen) {
        on_reopen();
      }
    });
  });
}

void App::release_gate() {
  // Clearing the flag as it is read makes a second release harmless and stops `exit_process` from
  // unlinking a socket file that by then belongs to the relaunched copy.
  if (owns_gate_.exchange(false)) ::unlink(paths_.gate_socket.c_str());
}

void App::reclaim_gate() {
  if (owns_gate_ || paths_.gate_socket.empty()) return;
  const GateClaim claim = claim_gate(paths_.gate_socket, paths_.url_spool, {});
  if (claim.outcome == GateClaim::Outcome::Taken) start_gate(claim.listener);
}

void App::exit_process(int status) {
  host_.request_exit(status);
  if (owns_gate_) ::unlink(paths_.gate_socket.c_str());
  // `_exit` does not flush stdio buffers, so this must come before it.
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(status);
}

}  // namespace app
