#pragma once
// The download workers and `apply_url`'s submission, over the session's share of the downloads.
// The session gives a `DownloadHost`: its lock, the queue and the cache inside it, the apply of a
// finished file, the publication of the queue, the wake-up signal and the clock. Workers hold the
// lock only for bookkeeping and for the apply; the network and the files are handled outside it.
//
// Two clocks: the queue's instants and the sleeps until a retry time come from the session clock
// (virtual in the simulator); the client's time-outs and the progress throttle run on the real
// steady clock, as they time real input and output.

#include <asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/json/value.h"
#include "common/result.h"
#include "engine/core/store.h"
#include "engine/downloads/cache.h"
#include "engine/downloads/http.h"
#include "engine/downloads/queue.h"
#include "engine/session/sync/clock.h"
#include "engine/session/sync/notify.h"

namespace download {

// What a locked section sees of the session state.
class DownloadsState {
 public:
  virtual ~DownloadsState() = default;
  virtual DownloadQueue& queue() = 0;
  virtual const std::optional<MediaCache>& cache() const = 0;
  // The files the screens show: the current item's and every per-screen item's path.
  virtual std::vector<std::string> shown_paths() const = 0;
  // Shows a downloaded file as the job asks (nothing when its `apply` is false); the error text
  // of a failed apply, which has been logged and broadcast already.
  virtual std::optional<std::string> apply_downloaded(const DownloadJob& job) = 0;
};

class DownloadHost {
 public:
  virtual ~DownloadHost() = default;
  // Runs `section` under the session lock; the caller must not hold it.
  virtual asio::awaitable<void> locked(std::function<void(DownloadsState&)> section) = 0;
  // Broadcasts `DownloadsChanged` with a copy of every job, taking the lock itself.
  virtual asio::awaitable<void> publish_queue() = 0;
  virtual session::Notify& wakeup() = 0;
  virtual session::SessionClock& clock() = 0;
  virtual const store::LineSink& log() = 0;
};

// The files eviction must spare: the shown files and the final files of the jobs being downloaded
// (a worker may be between its rename and Done).
std::vector<std::string> spared_paths(DownloadsState& state);

// `apply_url`: a cached file is used at once (applied when `apply`, its time left alone);
// anything else is queued and the workers woken. Answers {"id", "status"} or the error text that
// fails the request.
asio::awaitable<Result<json::Value>> submit_url(DownloadHost& host, std::string url,
                                                std::optional<std::string> label, MediaKind kind,
                                                std::vector<ScreenId> screens, bool apply);

// One download worker; runs for the life of the engine.
asio::awaitable<void> worker(DownloadHost& host, http::HttpClient client = {});

}  // namespace download
