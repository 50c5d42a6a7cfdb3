#pragma once
// The simulator's commands for the session's own tasks and the menu-bar bridge (see control.h for
// the socket's form):
//
//   http-answer <status> <body…>  queues one answer of the JSON GET, as the real client gives it
//   http-fail <text…>            queues one failure with that text
//   http-delay <ms>              each later request first holds its thread that long, real time
//   http-requests                one JSON line per request so far
//   tray <command> [<argument>]  one panel command; answers once the loop has executed it
//   user-paused <1|0>            the panel's play/pause button
//   panel                        {"version":<n>,"state":{…}} of the published panel state
//   panel-texts                  the JSON list of the label texts the tray panel would draw for
//                                the published state now, in drawing order (text measured
//                                without fonts, no pictures)
//   hotkey-config                {"version":<n>,"hotkeys":{…}} of the published hotkey texts
//   proc-stats <cpu|none> <ram_mb>  what the platform's process figures answer from now on
//   main-delay <ms>              each later main-thread operation of the fakes (video hosts, still
//                                renderer, still and overlay pools, screen queries) first holds its
//                                thread that long, real time; platform calls never wait
//   platform-fail <operation> [<text…>]  that operation fails with the text; without one it heals
//   passes <smart|weather|tray> [<n>]  passes so far; with <n>, waits for at least n (10 s real)

#include <asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "control.h"

namespace sim {

// Runs the command when it is one of these; false (and `answer` untouched) otherwise.
asio::awaitable<bool> run_session_command(std::string_view line, Controls& controls,
                                          std::string& answer);

}  // namespace sim
