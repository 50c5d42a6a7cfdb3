#pragma once
// The scene tick: once a second it advances the focus timer, turns the timer and the meeting state
// into scene signals, drives the screen-share detector, evaluates the time rules, lets the scene
// engine decide, carries out a transition and refreshes the overlay. One pass is a plain function
// of the state, a time sample read before the lock and the monotonic time, so that tests run
// passes without a runtime.

#include <asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/protocol/reply.h"
#include "engine/session/session.h"
#include "engine/session/time_sample.h"

namespace session {

inline constexpr std::chrono::seconds kSceneTickInterval(1);
// A share indicator held this long, with the camera off, raises the meeting scene.
inline constexpr std::chrono::seconds kShareSustain(5);

struct ScenePass {
  std::vector<Event> events;  // in the order they happened
  bool fast_path = false;     // nothing could make a scene active: no evaluation
  bool transition = false;    // a transition was carried out
  bool overlay_refreshed = false;
};

// One pass at the sampled time, `since_epoch` after the session's monotonic epoch.
ScenePass scene_pass(SessionState& state, const TimeSample& time,
                     std::chrono::steady_clock::duration since_epoch);

// Feeds the screen-share detector the indicator at the monotonic time and logs a new verdict.
void feed_share_detector(SessionState& state, std::chrono::steady_clock::duration since_epoch);

// "on" or "off", for the log lines of the meeting signals.
std::string_view on_off(bool on);

// The monotonic time since `epoch`, zero when the clock reads earlier.
std::chrono::steady_clock::duration since_epoch(const Session& session,
                                                std::chrono::steady_clock::time_point epoch);

// Runs a pass every `interval`, counted from the end of the previous one; never ends.
asio::awaitable<void> scene_tick(std::shared_ptr<Session> session,
                                 std::chrono::nanoseconds interval,
                                 std::chrono::steady_clock::time_point epoch);

}  // namespace session
