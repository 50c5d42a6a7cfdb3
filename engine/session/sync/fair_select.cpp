#include "engine/session/sync/fair_select.h"

#include <poll.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <random>

namespace session {
namespace {

// True when a read would not block: bytes, end of stream or an error are waiting.
bool readable(asio::local::stream_protocol::socket& socket) {
  pollfd probe{socket.native_handle(), POLLIN, 0};
  int found;
  do {
    found = ::poll(&probe, 1, 0);
  } while (found < 0 && errno == EINTR);
  return found != 0;
}

bool coin_toss() {
  thread_local std::minstd_rand generator{std::random_device{}()};
  return std::bernoulli_distribution()(generator);
}

}  // namespace

asio::awaitable<ReadOrEvent> wait_read_or_event(asio::local::stream_protocol::socket& socket,
                                                BroadcastCursor& events) {
  using namespace asio::experimental::awaitable_operators;
  for (;;) {
    const bool read = readable(socket);
    const bool event = events.ready();
    if (read && event) co_return coin_toss() ? ReadOrEvent::Read : ReadOrEvent::Event;
    if (read) co_return ReadOrEvent::Read;
    if (event) co_return ReadOrEvent::Event;
    auto first = co_await (socket.async_wait(asio::socket_base::wait_read,
                                             asio::experimental::as_tuple(asio::use_awaitable)) ||
                           events.wait_ready());
    // A failed wait would fail again: let the read report the failure.
    if (auto* waited = std::get_if<0>(&first); waited && std::get<0>(*waited))
      co_return ReadOrEvent::Read;
  }
}

}  // namespace session
