#pragma once
// The engine session's start: claim the control socket, load every store into the state, revive
// the focus timer, then accept clients for the rest of the process's life, each served by
// `serve_client` in a task of its own.
//
// The process start runs it next to its signal handlers:
//   auto ended = co_await session::run(args);
//   ended.error().code == std::errc::address_in_use: "kestarad: already running", exit 0;
//   otherwise: session::remove_owned_socket(args), session::stop_all_wallpapers(args),
//   "kestarad: " + ended.error().message, exit 1.

#include <asio/awaitable.hpp>

#include "common/result.h"
#include "engine/session/session.h"
#include "engine/session/socket_claim.h"

namespace session {

// Completes only when the start fails (the socket cannot be claimed). Runs on an io_context (or a
// strand of one), whose threads then also serve the connections.
asio::awaitable<Result<void, StartError>> run(SessionArgs& args);

}  // namespace session
