#pragma once
// The downloads under the session: the workers over the session's lock and state, the apply of a
// finished download, the publication of the queue, and the request arms that take the lock for
// themselves (`apply_url`, `download_cancel`, `download_now`) because they wake the workers and
// publish after their change.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "common/json/value.h"
#include "common/result.h"
#include "engine/core/download.h"
#include "engine/protocol/records.h"
#include "engine/session/session.h"

namespace session {

// Fills the media cache from the environment when the state has none, then starts
// `download_concurrency_from_env` workers on `executor`, each holding the session.
asio::awaitable<void> start_download_workers(std::shared_ptr<Session> session,
                                             const asio::any_io_executor& executor);

// {"id", "status"}, or the error text that fails the request.
asio::awaitable<Result<json::Value>> apply_url(Session& session, const ApplyUrlParams& params);
// {"cancelled", "id"} and {"id", "queued"}; both wake the workers and publish the queue.
asio::awaitable<json::Value> download_cancel(Session& session, const std::string& id);
asio::awaitable<json::Value> download_now(Session& session, const std::string& id);

// Broadcasts `DownloadsChanged` with a copy of every job, in queue order.
asio::awaitable<void> publish_queue(Session& session);

// Shows a finished download as the job asks (nothing when its `apply` is false), records it and
// broadcasts what changed; the error text of a failed apply, which is logged and broadcast too.
std::optional<std::string> apply_downloaded(Session& session, SessionState& state,
                                            const DownloadJob& job);

}  // namespace session
