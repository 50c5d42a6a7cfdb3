#pragma once
// Claiming the control socket. A live engine on the path is never displaced; a socket file that
// is younger than 2 seconds with nobody answering belongs to an engine that is starting, so the
// claim backs off; anything else at the path is stale and is taken over. Only the process that
// bound the socket file removes it.

#include <asio/any_io_executor.hpp>
#include <asio/local/stream_protocol.hpp>
#include <string>
#include <system_error>

#include "common/result.h"
#include "engine/session/session.h"

namespace session {

// Why the session could not start: the error's kind and its text. A `code` equal to
// `std::errc::address_in_use` means another engine serves (or is starting) on the socket.
struct StartError {
  std::error_code code;
  std::string message;
};

// A listening socket at `path`, registered with `executor`, after creating the path's missing
// parent directories. `bound` records the socket file made, for `remove_owned_socket`.
Result<asio::local::stream_protocol::acceptor, StartError> claim_socket(
    const asio::any_io_executor& executor, const std::string& path, BoundSocket& bound);

// "kestarad.sock" in the per-user runtime directory: the socket when the process start was given
// none.
Result<std::string> default_socket_path();

// Whether the file at `path` (links followed) is a socket modified less than 2 whole seconds ago;
// a modification time in the future counts as stale.
bool socket_claim_is_fresh(const std::string& path);

// Removes the socket file at `args.socket_path` when this process bound it and it is still the
// same file; anything else at the path is left alone. Safe from any thread.
void remove_owned_socket(const SessionArgs& args);

}  // namespace session
