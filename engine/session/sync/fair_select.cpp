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

ReadOrEvent fair_choice(bool read, bool event) {
  if (read && event) return coin_toss() ? ReadOrEvent::Read : ReadOrEvent::Event;
  return read ? ReadOrEvent::Read : ReadOrEvent::Event;
}

asio::awaitable<ReadOrEvent> wait_read_or_event(asio::local::stream_protocol::socket& socket,
                                                BroadcastCursor& events) {
  using namespace asio::experimental::awaitable_operators;
  const bool read = readable(socket);
  const bool event = events.ready();
  if (read || event) co_return fair_choice(read, event);
  auto first = co_await (socket.async_wait(asio::socket_base::wait_read,
                                           asio::experimental::as_tuple(asio::use_awaitable)) ||
                         events.wait_ready());
  // The side that ended the wait is ready (a failed socket wait included: the read then reports
  // the failure); the other side is looked at again so that a tie stays a coin toss.
  if (first.index() == 0) co_return fair_choice(true, events.ready());
  co_return fair_choice(readable(socket), true);
}

}  // namespace session
