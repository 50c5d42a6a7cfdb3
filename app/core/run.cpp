/*
 * Takes the process from its crash hooks to its exit: it answers the install-class query, settles
 * which instance owns the gate, then builds the app and stays in the front end's loop until a
 * status comes back. The gate is claimed before the App exists, so a second instance leaves
 * without starting the daemon or touching the login entry.
 */
#include "app/core/run.h"

#include <fmt/format.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <exception>

#include "app/core/app.h"
#include "app/core/app_url.h"
#include "app/core/commands.h"
#include "app/core/daemon.h"
#include "app/core/gate.h"
#include "app/core/install.h"
#include "app/core/start_at_login.h"
#include "app/core/url_handler.h"
#include "common/crash_report/crash_report.h"
#include "common/runtime_dir.h"

namespace app {

namespace {

void on_terminate() {
  std::string what = "terminate called";
  if (auto e = std::current_exception()) {
    try {
      // Rethrowing gives the stored exception its type back so that what() can be read; a type
      // outside std::exception keeps the default text.
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      what = ex.what();
    } catch (...) {
    }
  }
  // Linux limits thread names to 16 bytes including the terminator.
  char name[16] = "unnamed";
  pthread_getname_np(pthread_self(), name, sizeof name);
  report_fatal(name, what);
  (void)crash_report::write_panic(name, what);
  // _Exit runs no atexit handlers or static destructors and need not flush stdio, so stderr is
  // flushed by hand.
  std::fflush(stderr);
  std::_Exit(101);
}

}  // namespace

int run(const std::vector<std::string>& args, FrontEnd& front_end) {
  crash_report::install("kestara-ui");
  std::set_terminate(on_terminate);
  ::signal(SIGPIPE, SIG_IGN);
  (void)own_executable();  // where we started from, before an update can replace the tree
  if (std::find(args.begin(), args.end(), "--install-class") != args.end()) {
    const auto o = current_install_offer();
    fmt::print("class={} offer={} dest={}\n", o.install_class, o.offer, o.destination);
    return 0;
  }
  AppPaths paths = AppPaths::from_env();
  // Stays -1 when there is no runtime directory, and start_background gets it as such.
  int listener = -1;
  if (paths.gate_socket.empty()) {
    fmt::print(stderr, "kestara-ui: runtime directory refused ({}); running without the gate\n",
               runtime_dir::path().error());
  } else {
    const GateClaim claim = claim_gate(paths.gate_socket, paths.url_spool, app_url_args(args));
    if (claim.outcome == GateClaim::Outcome::AnotherInstance) return 0;
    listener = claim.listener;
  }
  App app(front_end.host(), std::move(paths), args);
  App::spawn_ensure_daemon();
  spawn_guarded("start-at-login", [] { start_at_login(StartAtLoginContext::from_env()); });
  spawn_guarded("url-handler", [] {
    const auto exe = own_executable();
    if (!exe) return;
    if (auto r = url_handler::register_handler(url_handler::Places::from_env(), *exe); !r)
      fmt::print(stderr, "kestara-ui: link handler not registered: {}\n", r.error());
  });
  Commands commands(app);
  front_end.start(app, commands);
  app.start_background(listener);
  const int status = front_end.run_loop();
  app.exit_process(status);
}

}  // namespace app
