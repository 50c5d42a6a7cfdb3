#pragma once
// Waiting for a client's bytes and the session's events at once, losing neither. It only waits
// for readiness and takes nothing: the caller then reads from the side it is told, and the other
// side's bytes or events stay where they are for a later pass. (Racing two consuming reads with
// `||` would drop the loser's result.) When both sides are ready, either is chosen at random, each
// time afresh, so that neither a busy client nor a busy event stream starves the other.
//
// Run it in a task started by `spawn_logged`, which gives the task a strand: the cancellation of
// the losing wait must not race its completion.

#include <asio/awaitable.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/steady_timer.hpp>

#include "engine/session/sync/async_queue.h"
#include "engine/session/sync/broadcast.h"

namespace session {

enum class ReadOrEvent { Read, Event };

// The wait between one connection's socket and its events, for the connection's whole life.
// The wait for events stays parked from one `next` to the next and only breaks off the socket's
// wait when an event comes, so a request costs one socket wait rather than a race of two. `watch`
// does that; it runs beside the loop that calls `next`, in the same task, until cancelled:
//
//   ReadOrEventWait wait(socket, events);
//   co_await (serve(socket, events, wait) || wait.watch());
class ReadOrEventWait {
 public:
  ReadOrEventWait(asio::local::stream_protocol::socket& socket, BroadcastCursor& events);

  // The side to take now. `Read` also when the socket has reached end of stream or failed: the
  // read then says so.
  asio::awaitable<ReadOrEvent> next();
  // Interrupts the socket's wait of `next` whenever an event is ready; ends only when cancelled.
  asio::awaitable<void> watch();

 private:
  asio::local::stream_protocol::socket& socket_;
  BroadcastCursor& events_;
  asio::steady_timer rearm_;     // `watch` waits on it until `next` parks on the socket again
  bool in_socket_wait_ = false;  // `next` is parked on the socket
};

// The side to take when `read` and `event` tell which sides are ready, at least one of them.
ReadOrEvent fair_choice(bool read, bool event);

// The same wait between a queue and the events: `Read` when the queue has a value or has ended.
template <class T>
asio::awaitable<ReadOrEvent> wait_queue_or_event(AsyncQueue<T>& queue, BroadcastCursor& events) {
  const bool item = queue.ready();
  const bool event = events.ready();
  if (item || event) co_return fair_choice(item, event);
  using namespace asio::experimental::awaitable_operators;
  auto first = co_await (queue.wait_ready() || events.wait_ready());
  if (first.index() == 0) co_return fair_choice(true, events.ready());
  co_return fair_choice(queue.ready(), true);
}

}  // namespace session
