#pragma once
// One client of the control socket. The accept loop starts `serve_client` for every accepted
// connection and forgets it; the task reads the client's request lines, hands each request to
// `session::dispatch`, writes the reply lines, and forwards every event the session broadcasts as
// an event line. Nothing else in the engine writes to a client socket.
//
// Ordering on one connection: replies come in the order of their frames; the replies to all the
// frames of one read go out together in one write, before any event (so an event never overtakes
// the reply of the request that caused it); events come in broadcast order.
//
// Output is bounded per connection: at most one write (the replies of one read, or one event line)
// is in flight, and the task waits for the client to take it. A client that stops reading holds
// only that write; meanwhile its receiver falls behind the broadcast and loses the oldest events
// (the channel keeps 256), and no other connection or task waits for it. Since a write is never
// abandoned half-way, such a client later reads whole lines only.

#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>
#include <memory>
#include <string_view>

#include "engine/core/store.h"

namespace session {

struct Session;

// Serves the connection until it ends: end of stream, a read or write error, more than 1 MiB
// without a newline, or the close of the event channel. A peer that runs as another user is
// closed at once with one line on stderr. On its way out the task shuts down its writing side,
// so the client reads end of stream after the lines already written.
asio::awaitable<void> serve_client(std::shared_ptr<Session> session,
                                   asio::local::stream_protocol::socket socket);

// Whether the peer of a connected Unix socket runs as our user (SO_PEERCRED). When not, or when
// the credentials cannot be read, logs one line "kestarad: refused a <what> ..." and answers
// false.
bool peer_is_ours(asio::local::stream_protocol::socket& socket, std::string_view what,
                  const store::LineSink& log);

}  // namespace session
