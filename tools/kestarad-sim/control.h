#pragma once
// The simulator's control socket: tests drive the fakes under the session with one command per
// line. Each command answers its output lines, then "ok" or "error: <text>":
//
//   screens <id>[:<w>x<h>]...  the connected screens become these (none: no screen; 1920x1080)
//   screen-signal              one screen-change notification, screens unchanged
//   power <Variant> <value>    one power event through the platform's power watcher
//   advance <ms>               virtual time moves on, stopping at every deadline on the way
//   idle <seconds>|none        what the platform's idle time answers from now on
//   cpu <percent>|none         what the platform's CPU sample answers from now on
//   create-fail <host> <screen>|* <text>  that host's create on that screen fails with <text>
//   create-slow <host> <screen>|* <ms>    that host's create first blocks for <ms> real ms
//   create-reset <host>        drops both kinds of rule
//   still-failure <text>|off   the still renderer's apply fails with a decode error <text>
//   shown                      one JSON line per window on the screens
//   calls                      the call log, one JSON object per line
//   calls-clear                empties the call log
//   events <n> <text>          broadcasts n recoverable Error events "<text> <i>", i from 1 to n
//   downloads-event <json>     broadcasts one DownloadsChanged with the entries of a one-line JSON
//                              array (the event form); the queue is left as it is
//   front-app <bundle-id>|none an app comes to the front (none: one without a bundle id)
//   camera on|off              one camera message of the meeting watcher
//   share-indicator on|off     one share-indicator message of the meeting watcher
//   wall-clock <unix-seconds>  the wall clock jumps there (back too); steady time stays
//   utc-offset <minutes>|none  the local offset from UTC, east positive
//   overlays                   one JSON line per sync of the standalone overlay windows
//   and the commands of session_controls.h
//
// `screens`, `screen-signal`, `power`, `front-app`, `camera`, `share-indicator` and `advance` answer once the engine is quiet: no locked
// section queued or running and every engine task waiting on a timer or a channel with nothing
// ready (client connections do not count).

#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "engine/fakes/fake_system.h"
#include "engine/session/session.h"
#include "engine/session/sync/activity.h"
#include "engine/session/sync/clock.h"
#include "scripted_http.h"

namespace sim {

struct Controls {
  fakes::FakeSystem fakes;
  std::shared_ptr<session::VirtualClock> clock;
  std::shared_ptr<session::Session> session;
  // The engine's work in progress: its tasks and every locked section.
  std::shared_ptr<session::Activity> activity = std::make_shared<session::Activity>();
  std::shared_ptr<ScriptedHttp> http = std::make_shared<ScriptedHttp>();
};

// A command's answer: its output lines, then "ok".
std::string ok(std::string lines = {});
// A failed command's answer: "error: <text>".
std::string error(std::string_view text);

// The words of a command line, split at blanks.
std::vector<std::string_view> words(std::string_view line);
// A whole decimal number, or none.
std::optional<std::uint64_t> number(std::string_view word);
// A whole signed decimal number, or none.
std::optional<std::int64_t> signed_number(std::string_view word);

// Screens from "<id>[:<w>x<h>]" words, 1920x1080 unless given.
Result<std::vector<ScreenInfo>> parse_screens(const std::vector<std::string_view>& words);

// Runs one command line; `answer` becomes its whole answer.
asio::awaitable<void> run_command(std::string_view line, Controls& controls, std::string& answer);

// Accepts control clients for ever, each served in a task of its own.
asio::awaitable<void> serve_control(asio::local::stream_protocol::acceptor acceptor,
                                    std::shared_ptr<Controls> controls);

}  // namespace sim
