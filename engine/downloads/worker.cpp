/*
 * Queues downloads and runs them. submit_url books a URL in the queue, or answers from the cache
 * if the file is there, and wakes the workers; each worker takes a due job, runs its transfer and
 * settles the outcome, or else sleeps until a wake-up or the next retry. Queue and cache are
 * reached through host.locked, whose sections are plain functions that cannot await, so results
 * leave them in locals, and wake-ups and publishing follow once the section is over.
 */
#include "engine/downloads/worker.h"

#include <fmt/format.h>
#include <unistd.h>

#include <array>
#include <asio/experimental/awaitable_operators.hpp>
#include <variant>

#include "common/json/record.h"
#include "engine/downloads/transfer.h"

namespace download {

namespace {

constexpr std::size_t kPruneAbove = 16;

// The status names of log lines, in declaration order.
constexpr std::array<std::string_view, 5> kStatusNames{"Pending", "Downloading", "Done", "Failed",
                                                       "Cancelled"};

// 16 jobs are left alone; the 17th sets off the pruning.
void prune_if_long(DownloadQueue& queue) {
  if (queue.jobs().size() > kPruneAbove) queue.prune_finished();
}

// Books the end of an attempt under the lock.
void settle(DownloadsState& state, const Attempt& attempt, const Outcome& outcome,
            Clock::time_point now, const store::LineSink& log) {
  DownloadQueue& queue = state.queue();
  if (const auto* finished = std::get_if<Finished>(&outcome)) {
    // The plan was made without the lock, so the spared paths are gathered again here. This comes
    // before queue.finished: while the job is still Downloading, its own new file is among them.
    if (state.cache()) state.cache()->evict(finished->evict, spared_paths(state), log);
    if (auto job = queue.finished(attempt, finished->size)) state.apply_downloaded(*job);
  } else if (const auto* failed = std::get_if<Failed>(&outcome)) {
    const auto& error = failed->error;
    const DownloadStatus status = error.permanent ? queue.failed_permanently(attempt, error.message)
                                                  : queue.failed(attempt, error.message, now);
    log(fmt::format("kestarad: download {} failed ({}): {}", attempt.job.id,
                    json::word(kStatusNames, status), error.message));
    // A job that will be retried keeps its partial for the resume.
    if (status == DownloadStatus::Failed && state.cache())
      ::unlink(partial_path(*state.cache(), attempt.job.id).c_str());
  } else {
    queue.cancelled(attempt);
  }
  prune_if_long(queue);
}

asio::awaitable<void> run_attempt(DownloadHost& host, const Attempt& attempt,
                                  const std::optional<MediaCache>& cache,
                                  const http::HttpClient& client) {
  TransferHooks hooks;
  hooks.progress = [&](std::uint64_t downloaded, std::optional<std::uint64_t> total,
                       bool publish) -> asio::awaitable<void> {
    co_await host.locked(
        [&](DownloadsState& state) { state.queue().progress(attempt, downloaded, total); });
    if (publish) co_await host.publish_queue();
  };
  hooks.spared = [&]() -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> spared;
    co_await host.locked([&](DownloadsState& state) { spared = spared_paths(state); });
    co_return spared;
  };
  // Stands when there is no cache: a failure that may be retried.
  Outcome outcome = Failed{{"download cache unavailable", false}};
  if (cache) outcome = co_await transfer(attempt, *cache, client, hooks, host.log());
  co_await host.locked([&](DownloadsState& state) {
    settle(state, attempt, outcome, host.clock().now().steady, host.log());
  });
  // The attempt's end may free a job queued again meanwhile.
  host.wakeup().notify_waiters();
  co_await host.publish_queue();
}

}  // namespace

// Call it under the session lock. Counting running downloads protects a file already renamed into
// place whose job is not settled yet.
std::vector<std::string> spared_paths(DownloadsState& state) {
  std::vector<std::string> spared = state.shown_paths();
  if (state.cache())
    for (const DownloadJob& job : state.queue().jobs())
      if (job.status == DownloadStatus::Downloading)
        spared.push_back(final_path(*state.cache(), job));
  return spared;
}

asio::awaitable<Result<json::Value>> submit_url(DownloadHost& host, std::string url,
                                                std::optional<std::string> label, MediaKind kind,
                                                std::vector<ScreenId> screens, bool apply) {
  const std::string id = job_id(url);
  bool no_cache = false;
  bool from_cache = false;
  std::optional<std::string> apply_error;
  json::Value status;
  co_await host.locked([&](DownloadsState& state) {
    if (!state.cache()) {
      no_cache = true;
      return;
    }
    DownloadQueue& queue = state.queue();
    const SubmitOutcome outcome = queue.submit(url, label, kind, screens, apply);
    const DownloadJob* job = queue.find(id);
    const std::string path = final_path(*state.cache(), *job);
    queue.set_path(id, path);
    // A finished job is not enough, since its file may have been evicted or removed; then the job
    // is revived below and fetched again.
    if (outcome == SubmitOutcome::AlreadyDone && MediaCache::holds(path)) {
      from_cache = true;
      if (!apply) return;
      // The queue keeps the finished job as it was; this request's screens and label count.
      DownloadJob request = *job;
      request.screens = screens;
      request.apply = true;
      if (label) request.label = label;
      apply_error = state.apply_downloaded(request);
      return;
    }
    if (outcome == SubmitOutcome::AlreadyDone) queue.revive(id);
    status = std::string(to_string(queue.find(id)->status));
  });
  if (no_cache) co_return Err("download cache unavailable");
  if (from_cache) {
    co_await host.publish_queue();
    if (apply_error) co_return Err(*apply_error);
    co_return json::Value{{"id", id}, {"status", "done"}};
  }
  // Comes after the locked section, so a woken worker finds the job in the queue.
  host.wakeup().notify_waiters();
  co_await host.publish_queue();
  co_return json::Value{{"id", id}, {"status", status}};
}

asio::awaitable<void> worker(DownloadHost& host, http::HttpClient client) {
  using namespace asio::experimental::awaitable_operators;
  for (;;) {
    // Registered before the look at the queue: a wake-up in between ends the wait at once.
    const auto ticket = host.wakeup().ticket();
    std::optional<Attempt> attempt;
    std::optional<MediaCache> cache;
    std::optional<Clock::duration> wait;
    Clock::time_point now;
    co_await host.locked([&](DownloadsState& state) {
      // One reading serves the queue and the sleep below, so the deadline is exactly the one the
      // queue worked out.
      now = host.clock().now().steady;
      attempt = state.queue().take_next(now);
      // Copied together with the attempt, so the transfer can use it without the lock.
      if (attempt)
        cache = state.cache();
      else
        wait = state.queue().next_wake(now);
    });
    if (attempt) {
      co_await run_attempt(host, *attempt, cache, client);
    } else if (!wait) {
      co_await host.wakeup().wait(ticket);
    } else if (*wait > Clock::duration::zero()) {
      // Whichever comes first: a retry due in 2 s ends the sleep at now + 2 s, a new submit ends
      // it sooner. A wait of zero skips the sleep and asks the queue again.
      co_await (host.wakeup().wait(ticket) || host.clock().sleep_until(now + *wait));
    }
  }
}

}  // namespace download
