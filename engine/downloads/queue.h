#pragma once
// The download queue: one job per distinct URL, newest first, with the retry schedule of failed
// attempts. A plain value without a lock: it lives in the session state and every call runs under
// the session lock. It is held in memory only.
//
// Each time a worker takes a job it gets an `Attempt` with a token of its own. The queue remembers
// which attempts still run and hands out no job whose previous attempt has not ended yet, even
// when the job was cancelled, queued again or pruned meanwhile: two workers never write one
// partial file. A worker's reports (progress, failure, finish) count only while the job is still
// Downloading under its token; anything else reads as cancelled.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/download.h"

namespace download {

using Clock = std::chrono::steady_clock;

// 16 lowercase hexadecimal digits of the 64-bit FNV-1a hash of the URL's bytes.
std::string job_id(std::string_view url);

// The cache file's extension with its dot: the first of ".webm", ".mov", ".m4v", ".jpg", ".jpeg"
// (as ".jpg") and ".png" found anywhere in the URL, case-sensitively; ".mp4" otherwise.
std::string_view cache_extension(std::string_view url);

enum class SubmitOutcome { Queued, Updated, AlreadyDone };

// One worker's hold on one job, from `take_next` until it reports how the attempt ended.
struct Attempt {
  DownloadJob job;  // a copy, taken when the attempt began
  std::uint64_t token = 0;
  // True while the job is Downloading under this token; read without the session lock before
  // every body read.
  std::shared_ptr<const std::atomic<bool>> wanted;

  bool still_wanted() const { return wanted->load(std::memory_order_relaxed); }
};

class DownloadQueue {
 public:
  explicit DownloadQueue(std::uint32_t max_attempts);

  // New: Pending at the front (Queued). Pending or Downloading: new screens and apply flag, the
  // label only when one is given (Updated). Failed or Cancelled: reset and moved to the front
  // (Queued). Done: nothing changes (AlreadyDone).
  SubmitOutcome submit(const std::string& url, const std::optional<std::string>& label,
                       MediaKind kind, const std::vector<ScreenId>& screens, bool apply);
  // The `download_now` request: a Failed or Cancelled job becomes Pending (byte counters kept);
  // a Pending job moves to the front, keeping any retry time. False for unknown, Downloading or
  // Done jobs.
  bool prioritize(std::string_view id);
  // Pending or Downloading becomes Cancelled (a running attempt notices through `wanted`).
  bool cancel(std::string_view id);
  // A Done job whose file has gone becomes Pending at the front, counters reset.
  bool revive(std::string_view id);
  // The first Pending job that may run now and whose previous attempt has ended: Downloading,
  // one more attempt.
  std::optional<Attempt> take_next(Clock::time_point now);
  // None when no job is Pending (jobs waiting for their former attempt's end do not count); zero
  // when one may be taken now.
  std::optional<Clock::duration> next_wake(Clock::time_point now) const;
  // Removes every Done, Failed and Cancelled job; running attempts stay remembered.
  void prune_finished();
  bool move_to_front(std::string_view id);
  void set_path(std::string_view id, const std::string& path);

  // --- a worker's reports; each answers for the attempt's token only ---------------------------
  // True when the attempt still counts; then the byte counters are set.
  bool progress(const Attempt& attempt, std::uint64_t downloaded,
                std::optional<std::uint64_t> total);
  // A retryable failure: Pending with a retry time, or Failed at the attempts limit; Cancelled
  // (and the text dropped) when the attempt no longer counts. Ends the attempt.
  DownloadStatus failed(const Attempt& attempt, const std::string& error, Clock::time_point now);
  // A failure no retry can mend: Failed, or Cancelled as above. Ends the attempt.
  DownloadStatus failed_permanently(const Attempt& attempt, const std::string& error);
  // The file is in place: Done with both counters at `size`, and a fresh copy of the job (later
  // submits count) for the apply; none when the attempt no longer counts. Ends the attempt.
  std::optional<DownloadJob> finished(const Attempt& attempt, std::uint64_t size);
  // The worker noticed a cancel and stopped. Ends the attempt.
  void cancelled(const Attempt& attempt);

  const std::vector<DownloadJob>& jobs() const { return jobs_; }
  const DownloadJob* find(std::string_view id) const;
  std::uint32_t max_attempts() const { return max_attempts_; }

 private:
  struct Running {
    std::uint64_t token;
    std::shared_ptr<std::atomic<bool>> wanted;
  };

  DownloadJob* find_mut(std::string_view id);
  // The job of a running attempt that still counts, else null.
  DownloadJob* current(const Attempt& attempt);
  void end_attempt(const Attempt& attempt);
  void reset_for_queue(DownloadJob& job);

  std::vector<DownloadJob> jobs_;  // front first
  std::map<std::string, Clock::time_point, std::less<>> retry_at_;
  std::map<std::string, Running, std::less<>> running_;  // by job id, until the attempt ends
  std::uint32_t max_attempts_;
  std::uint64_t next_token_ = 1;
};

// The wait before the next try after `attempts` tries: 1, 2, 4, 8, 16, then 30 s.
std::chrono::seconds retry_delay(std::uint32_t attempts);

}  // namespace download
