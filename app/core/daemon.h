#pragma once
// Reaching the engine, launching it when nobody serves its socket, and stopping it for an update.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace app {

struct DaemonContext {
  std::string socket_path;          // "kestarad.sock" in the runtime directory
  std::optional<std::string> home;  // $HOME when the context was built

  // A fresh context from the environment; the socket path is empty when the runtime directory is
  // refused (then nothing answers and nothing is launched).
  static DaemonContext from_env();
};

enum class ServeOutcome { Serving, Launched, NotStarted };

// Whether `path` names an existing regular file (links followed).
bool is_regular_file(const std::string& path);

// The running executable's path (/proc/self/exe as it read at the first call, which the app
// makes at start), or the system's error text.
std::optional<std::string> own_executable(std::string* error = nullptr);

// "kestarad" beside the app when it is a regular file, else $KESTARA_DAEMON_PATH when that names
// one, else none.
std::optional<std::string> resolve_daemon_binary();

// "kestarad.log" in the log folder, or "/dev/null" without one.
std::string daemon_log_path();

// The quit marker "quit_requested" in the engine's data folder, or none.
std::optional<std::string> quit_marker_path();

// Whether a connection to `path` succeeds (closed at once).
bool probe_socket(const std::string& path);

// Removes the quit marker; true only when a file was removed.
bool consume_quit_marker();

// Reaches the engine or launches it (`--socket <socket_path>`, output appended to the engine
// log) and waits up to 3 s for it to serve. The launched child is left to the reaper.
ServeOutcome ensure_serving(const DaemonContext& ctx);

// `ensure_serving` with a fresh context, outcome ignored.
void ensure_daemon();

// Our own processes running the engine executable (by /proc/<pid>/exe); when none runs it but the
// socket answers, our processes whose command name is exactly "kestarad".
std::vector<pid_t> find_daemon_pids(const DaemonContext& ctx);

// TERM to every engine process (through a pidfd, after checking it is still the engine), then up
// to 2 s for them to go.
void stop_daemon_for_update(const DaemonContext& ctx);

}  // namespace app
