#pragma once
// The two watcher tasks of meetings and apps: the app watch turns the frontmost watched app into
// the app-open scene signal, the meeting watch records camera use and the sharing indicator and
// starts or ends screen-share mode as soon as the detector decides, not only at the next tick.

#include <asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "engine/platform.h"
#include "engine/session/session.h"
#include "engine/session/sync/async_queue.h"

namespace session {

// After a share-indicator report with the detector still off, the detector is asked again this
// much later, so the mode begins once the indicator has held, not at the next tick.
inline constexpr std::chrono::milliseconds kShareRecheck(225);

// The frontmost app changed: its bundle id, or none for an app without a rule. Logs a change of
// the signal; the scene tick evaluates it.
void app_front(SessionState& state, std::optional<std::string> bundle_id);
// One meeting-watcher report, monotonic time `since_epoch`: the events to broadcast.
std::vector<Event> meeting_report(SessionState& state, MeetingSignal signal,
                                  std::chrono::steady_clock::duration since_epoch);
// The detector asked again with the last indicator report.
std::vector<Event> share_recheck(SessionState& state,
                                 std::chrono::steady_clock::duration since_epoch);

// Ends when the watcher closes its channel. The app watcher sends "" for an app without a rule.
asio::awaitable<void> app_watch(std::shared_ptr<Session> session,
                                std::shared_ptr<AsyncQueue<std::string>> apps);
asio::awaitable<void> meeting_watch(std::shared_ptr<Session> session,
                                    std::shared_ptr<AsyncQueue<MeetingSignal>> signals,
                                    std::chrono::steady_clock::time_point epoch);

}  // namespace session
