#pragma once
// The app shared by the window and the dev bridge: its runtime, its process-wide cells, the window
// operations every part uses, the run events, the gate's messages and the exit.

#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/core/host.h"
#include "app/core/relay.h"
#include "app/core/supervisor.h"

namespace app {

struct AppPaths {
  std::string engine_socket;  // "kestarad.sock" in the runtime directory ("" when refused)
  std::string gate_socket;    // "kestara-ui.sock" there ("" when refused)
  std::string url_spool;      // "kestara-ui.urls" there
  static AppPaths from_env();
};

class App {
 public:
  App(Host& host, AppPaths paths, std::vector<std::string> args);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  Host& host() { return host_; }
  const AppPaths& paths() const { return paths_; }
  asio::io_context& io() { return io_; }
  asio::thread_pool& blocking_pool() { return blocking_; }
  asio::thread_pool& asset_pool() { return assets_; }
  // The engine requests' own threads: long blocking work (a download may take minutes) never
  // queues ahead of them.
  asio::thread_pool& engine_pool() { return engine_; }
  Relay& relay() { return relay_; }
  SupervisorFlags& supervisor_flags() { return flags_; }

  std::chrono::steady_clock::time_point start_time() const { return start_; }
  // Takes the deep link of the command line (once).
  std::optional<std::string> take_pending_url();

  // Post one job to the main thread (callable from any thread).
  void show_main_window();
  void hide_main_window();
  // The system asked to open links: app links pass, a host of "apply", "open" or "view" shows the
  // window first, then each goes to the page as "kestara://url".
  void on_opened(const std::vector<std::string>& urls);
  // Reopen: forwarded links take the Opened road, else the window comes forward; then the engine
  // check (on the calling thread).
  void on_reopen();

  // Starts the background threads of the setup work: the supervisor and, with `gate_listener` not
  // -1, the gate.
  void start_background(int gate_listener);

  // Hands the gate over to a relaunched copy (the socket file goes) / takes it back when that
  // relaunch failed.
  void release_gate();
  void reclaim_gate();

  // Starts `ensure_daemon` on a detached thread.
  static void spawn_ensure_daemon();

  // The orderly end: the gate socket goes, output is flushed, the process ends with `status`
  // without running static destructors under live threads.
  [[noreturn]] void exit_process(int status);

 private:
  void show_now();
  void start_gate(int listener);

  Host& host_;
  AppPaths paths_;
  std::chrono::steady_clock::time_point start_;
  std::mutex pending_mu_;
  std::optional<std::string> pending_url_;
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> io_threads_;
  asio::thread_pool blocking_{8};
  asio::thread_pool assets_{4};
  asio::thread_pool engine_{2};
  Relay relay_;
  SupervisorFlags flags_;
  std::atomic<bool> owns_gate_{false};
};

// Runs `fn` on a detached thread named `name`; an escaped exception is reported as a fatal error
// of that thread and ends only the thread.
void spawn_guarded(const char* name, std::function<void()> fn);

// Reports a fatal error of thread `name`: one line on stderr and in the UI log.
void report_fatal(std::string_view thread, std::string_view what);

}  // namespace app
