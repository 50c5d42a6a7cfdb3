// Waiting on a socket and a broadcast receiver at once: nothing is taken by the wait, so no byte
// and no event is lost, and when both are ready either may be chosen.
#include "engine/session/sync/fair_select.h"

#include <gtest/gtest.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/local/connect_pair.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/session/sync/spawn.h"
#include "engine/session/sync/test_tasks.h"

namespace session {
namespace {

using Socket = asio::local::stream_protocol::socket;

// Filled by `serve_loop` alone; the test reads it after `test::finish` has returned.
struct Connection {
  std::string bytes;
  std::vector<int> events;
  bool lagged = false;
};

// Records one received event; false once the channel has ended.
bool record(const Received<int>& received, Connection& seen) {
  if (auto* value = std::get_if<int>(&received)) seen.events.push_back(*value);
  // Once set, it stays set, so a lag in the middle of the run still shows at the end.
  seen.lagged = seen.lagged || std::holds_alternative<Lagged>(received);
  return !std::holds_alternative<ChannelClosed>(received);
}

// A client connection's loop: wait for readiness, then take from the side that is ready, until
// the client has closed and the channel has ended.
asio::awaitable<void> serve_loop(Socket& socket, BroadcastReceiver<int>& events, Connection& seen,
                                 ReadOrEventWait& wait) {
  char buffer[64];
  bool end_of_stream = false, open = true;
  while (!end_of_stream || open) {
    ReadOrEvent side = ReadOrEvent::Event;
    // A side that has ended is no longer waited on through `wait`: the loop goes straight to the
    // other side's own receive, which suspends until something comes.
    if (end_of_stream) {
      side = ReadOrEvent::Event;
    } else if (!open) {
      side = ReadOrEvent::Read;
    } else {
      side = co_await wait.next();
      if (side == ReadOrEvent::Event) {
        // A pick of the event side is a promise that the `recv` below has something to take.
        EXPECT_TRUE(events.ready());
      }
    }
    if (side == ReadOrEvent::Read) {
      // `as_tuple` hands the end of the stream back as a value. An exception here would leave the
      // loop while events are still to be received.
      auto [error, n] = co_await socket.async_read_some(
          asio::buffer(buffer), asio::experimental::as_tuple(asio::use_awaitable));
      seen.bytes.append(buffer, n);
      end_of_stream = static_cast<bool>(error);
    } else {
      open = record(co_await events.recv(), seen);
    }
  }
}

asio::awaitable<void> serve(Socket& socket, BroadcastReceiver<int>& events, Connection& seen) {
  using namespace asio::experimental::awaitable_operators;
  // Lives in this coroutine's frame, so it outlasts both branches that use it. When `serve_loop`
  // returns, `||` cancels `watch`, and the task can end.
  ReadOrEventWait wait(socket, events);
  co_await (serve_loop(socket, events, seen, wait) || wait.watch());
}

TEST(FairSelect, InterleavedBytesAndEventsAreAllTakenInOrder) {
  constexpr int kRounds = 3000;
  asio::io_context io;
  Socket server(io), client(io);
  asio::local::connect_pair(server, client);
  // As large as the number of events sent, so the check on `lagged` does not hang on how fast the
  // connection keeps up.
  Broadcast<int> channel(kRounds);
  auto events = channel.subscribe();
  Connection seen;
  spawn_logged(io.get_executor(), serve(server, events, seen), "connection");

  std::string sent;
  std::thread peer([&] {
    for (int i = 0; i < kRounds; ++i) {
      const std::string line = std::to_string(i) + "\n";
      asio::write(client, asio::buffer(line));
      sent += line;
      channel.send(i);
    }
    // Both endings are needed: `serve_loop` runs until the read side and the channel have each
    // finished.
    client.shutdown(Socket::shutdown_send);
    channel.close();
  });
  EXPECT_TRUE(test::finish(io, 2));
  // `sent` is written by the peer thread without a lock, so it may be read only after this join.
  peer.join();

  EXPECT_EQ(seen.bytes, sent);
  EXPECT_FALSE(seen.lagged);
  std::vector<int> expected;
  for (int i = 0; i < kRounds; ++i) expected.push_back(i);
  EXPECT_EQ(seen.events, expected);
}

TEST(FairSelect, WhenBothAreReadyEitherMayBeChosenAndNothingIsTaken) {
  asio::io_context io;
  Socket server(io), client(io);
  asio::local::connect_pair(server, client);
  Broadcast<int> channel(4);
  auto events = channel.subscribe();
  // One byte and one event are in place before the first wait and are never taken, so both sides
  // stay ready for all 200 rounds.
  asio::write(client, asio::buffer("x", 1));
  channel.send(1);

  int reads = 0, event_picks = 0;
  // The lambda captures nothing: parameters are kept in the coroutine's frame, while captures
  // would die with the temporary lambda.
  test::start(io,
              [](Socket& server, BroadcastCursor& events, int& reads,
                 int& event_picks) -> asio::awaitable<void> {
                ReadOrEventWait wait(server, events);
                for (int i = 0; i < 200; ++i) {
                  const ReadOrEvent ready = co_await wait.next();
                  ++(ready == ReadOrEvent::Read ? reads : event_picks);
                }
              }(server, events, reads, event_picks));
  EXPECT_TRUE(test::finish(io));

  // Of 200 picks each side needs at least 21, which leaves room for chance but fails if one side
  // is always preferred.
  EXPECT_GT(reads, 20);
  EXPECT_GT(event_picks, 20);
  EXPECT_EQ(server.available(), 1u);
  EXPECT_EQ(events.try_recv(), Received<int>(1));
}

}  // namespace
}  // namespace session
