#pragma once
// The life of the kestarad process. The main thread parses the command line, refuses to start a
// second engine, installs the job pump and the operating-system backend, starts the thread
// "kestarad" and then pumps for good. "kestarad" runs the runtime (2 worker threads) whose main
// task installs the panel bridge, starts the panel and shortcut tasks and the session, and owns
// the orderly shutdown. Every way out is `exit_process`.
//
//   kestarad [--socket <path>]     exit 0, 1, 2 (usage) or 101 (panic)

#include <asio/awaitable.hpp>
#include <optional>
#include <string>

#include "common/result.h"

namespace process {

// The socket path given with --socket (bytes, used as given), none for the default; or the usage
// error's text.
Result<std::optional<std::string>> parse_command_line(int argc, const char* const* argv);

// The process entry: never returns.
[[noreturn]] void daemon_main(int argc, char** argv);

// The runtime's main task: start-up, serving, and the shutdown on a signal.
asio::awaitable<void> async_main(std::string socket_path);

}  // namespace process
