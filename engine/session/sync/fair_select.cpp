#include "engine/session/sync/fair_select.h"

#include <poll.h>

#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <random>

#include "engine/session/sync/as_tuple.h"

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

ReadOrEventWait::ReadOrEventWait(asio::local::stream_protocol::socket& socket,
                                 BroadcastCursor& events)
    : socket_(socket),
      events_(events),
      rearm_(socket.get_executor(), asio::steady_timer::time_point::max()) {}

asio::awaitable<ReadOrEvent> ReadOrEventWait::next() {
  for (;;) {
    const bool read = readable(socket_);
    const bool event = events_.ready();
    if (read || event) co_return fair_choice(read, event);
    rearm_.cancel();  // the watch may wait for the next event
    in_socket_wait_ = true;
    const auto [error] = co_await socket_.async_wait(asio::socket_base::wait_read, kAsTuple);
    in_socket_wait_ = false;
    // A wait that ended by itself needs no second look at the socket (a failed one is left to the
    // read to report); one broken off by the watch looks again.
    if (error != asio::error::operation_aborted) co_return fair_choice(true, events_.ready());
  }
}

asio::awaitable<void> ReadOrEventWait::watch() {
  for (;;) {
    co_await events_.wait_ready();
    if (in_socket_wait_) socket_.cancel();
    co_await rearm_.async_wait(kAsTuple);
    const auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) co_return;
  }
}

}  // namespace session
