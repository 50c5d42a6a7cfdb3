#pragma once
// The transfer of one download attempt, free of the session: resolve the job's address into the
// media address, fetch it into the job's partial file (resuming where a former attempt stopped),
// check the size, rename the file into place and plan the cache's eviction. The body passes
// through fixed buffers, or from curl's pipe straight into the file; it is never held whole.
//
// The worker gives the session's share through hooks, each of which takes the session lock for
// itself; the attempt's `wanted` flag is read without the lock before every body read.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/core/store.h"
#include "engine/downloads/cache.h"
#include "engine/downloads/http.h"
#include "engine/downloads/queue.h"

namespace download {

struct TransferHooks {
  // The job's byte counters: once when the response is known (`publish` false), then at most
  // every 250 ms while the body comes (`publish` true: the queue should be published).
  std::function<asio::awaitable<void>(std::uint64_t downloaded, std::optional<std::uint64_t> total,
                                      bool publish)>
      progress;
  // The paths eviction must spare: the files screens show and the final files of the jobs being
  // downloaded. Asked after the rename, before planning.
  std::function<asio::awaitable<std::vector<std::string>>()> spared;
};

struct Finished {
  std::uint64_t size = 0;
  std::vector<std::string> evict;  // names for `MediaCache::evict`, under the lock
};
struct Failed {
  http::FetchErr error;
};
struct Cancelled {};
using Outcome = std::variant<Finished, Failed, Cancelled>;

// The job's file in the cache: its id and `cache_extension` of its URL.
std::string final_path(const MediaCache& cache, const DownloadJob& job);
// ".part-" and the id: the file a transfer appends to.
std::string partial_path(const MediaCache& cache, std::string_view id);

// A GET of `url` from `offset` on ("Range: bytes={offset}-" when not 0).
asio::awaitable<Result<http::HttpResponse, http::HttpError>> fetch_range(
    const http::HttpClient& client, const std::string& url, std::uint64_t offset);

// Runs one attempt. A download that would leave less than the cache's free margin on its file
// system fails for good, judged from the announced size and again as the body comes; the cache's
// size limit only drives eviction. A failed transfer keeps its partial file for the resume unless
// the size was wrong; the caller deletes it when the job ends Failed. A cancelled transfer deletes
// it.
asio::awaitable<Outcome> transfer(const Attempt& attempt, const MediaCache& cache,
                                  const http::HttpClient& client, const TransferHooks& hooks,
                                  const store::LineSink& log);

}  // namespace download
