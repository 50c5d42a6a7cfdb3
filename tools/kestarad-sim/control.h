#pragma once
// The simulator's control socket: tests drive the fakes under the session with one command per
// line. Each command answers its output lines, then "ok" or "error: <text>":
//
//   screens <id>...      the connected screens become these (none: no screen)
//   advance <ms>         virtual time (the session clock and the platform's wall clock) moves on
//   calls                the call log, one JSON object per line
//   events <n> <text>    broadcasts n recoverable Error events "<text> <i>", i from 1 to n

#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>
#include <memory>
#include <string>
#include <string_view>

#include "engine/fakes/fake_system.h"
#include "engine/session/session.h"
#include "engine/session/sync/clock.h"

namespace sim {

struct Controls {
  fakes::FakeSystem fakes;
  std::shared_ptr<session::VirtualClock> clock;
  std::shared_ptr<session::Session> session;
};

// Runs one command line and returns its whole answer.
std::string run_command(std::string_view line, Controls& controls);

// Accepts control clients for ever, each served in a task of its own.
asio::awaitable<void> serve_control(asio::local::stream_protocol::acceptor acceptor,
                                    std::shared_ptr<Controls> controls);

}  // namespace sim
