#include "engine/session/connection.h"

#include <fmt/format.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <variant>

#include "engine/protocol/reply.h"
#include "engine/protocol/request_reader.h"
#include "engine/session/dispatch.h"
#include "engine/session/session.h"
#include "engine/session/sync/as_tuple.h"
#include "engine/session/sync/fair_select.h"

namespace session {
namespace {

using Socket = asio::local::stream_protocol::socket;

// Writes all of `bytes`; false when the client is gone (the connection then ends). Most writes
// fit in the socket buffer at once and are made in place; only the rest waits for the client.
asio::awaitable<bool> write_all(Socket& socket, std::string_view bytes) {
  asio::error_code error;
  bytes.remove_prefix(socket.write_some(asio::buffer(bytes), error));
  if (error && error != asio::error::would_block && error != asio::error::interrupted)
    co_return false;
  if (bytes.empty()) co_return true;
  const auto [waited, written] = co_await asio::async_write(socket, asio::buffer(bytes), kAsTuple);
  co_return !waited;
}

// Appends the reply line that one frame earns, if any.
asio::awaitable<void> answer(Session& session, protocol::Incoming frame, std::string& replies) {
  if (auto* request = std::get_if<protocol::IdentifiedRequest>(&frame)) {
    replies += co_await dispatch(session, request->id, std::move(request->request));
  } else if (const auto* reply = std::get_if<Reply>(&frame)) {
    protocol::write_reply(replies, *reply);
  }
}

// The connection's lines until it ends; `wait` tells which side to take next.
asio::awaitable<void> serve_lines(Session& session, Socket& socket,
                                  BroadcastReceiver<Event>& events, ReadOrEventWait& wait) {
  protocol::RequestReader reader;
  std::array<char, ipc::kReadChunk> chunk;
  std::string out;  // the lines of one write
  asio::error_code error;
  for (bool open = true; open;) {
    out.clear();
    if (co_await wait.next() == ReadOrEvent::Read) {
      const std::size_t n = socket.read_some(asio::buffer(chunk), error);
      if (error == asio::error::would_block || error == asio::error::interrupted) continue;
      if (error) break;  // end of stream included
      auto frames = reader.feed(std::string_view(chunk.data(), n));
      if (!frames) break;
      // Events broadcast while these frames are handled wait in the receiver until the replies
      // are written.
      for (auto& frame : *frames) co_await answer(session, std::move(frame), out);
    } else {
      auto received = events.try_recv();
      if (!received || std::holds_alternative<Lagged>(*received)) continue;
      if (std::holds_alternative<ChannelClosed>(*received)) break;
      // An event that cannot be written as JSON (text that is not UTF-8) is left out.
      protocol::write_event(out, std::get<Event>(*received));
    }
    if (!out.empty()) open = co_await write_all(socket, out);
  }
}

}  // namespace

bool peer_is_ours(Socket& socket, std::string_view what, const store::LineSink& log) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
    log(fmt::format("kestarad: refused a {} whose credentials cannot be read: {}", what,
                    std::strerror(errno)));
    return false;
  }
  if (peer.uid != ::getuid()) {
    log(fmt::format("kestarad: refused a {} of another user (uid {}, pid {})", what, peer.uid,
                    peer.pid));
    return false;
  }
  return true;
}

asio::awaitable<void> serve_client(std::shared_ptr<Session> session, Socket socket) {
  if (!peer_is_ours(socket, "client", session->log)) co_return;
  auto events = session->events.subscribe();
  // Reads and writes are made in place once the socket is known to be ready; they never block.
  asio::error_code error;
  socket.non_blocking(true, error);
  if (error) co_return;
  {
    using namespace asio::experimental::awaitable_operators;
    ReadOrEventWait wait(socket, events);
    co_await (serve_lines(*session, socket, events, wait) || wait.watch());
  }
  asio::error_code ignored;
  socket.shutdown(Socket::shutdown_send, ignored);
}

}  // namespace session
