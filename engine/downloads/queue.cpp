/*
 * Keeps an ordered list of downloads and decides which one runs next, when a failed one may run
 * again and whether a running attempt still counts. A job is keyed by a hash of its URL, and list
 * order is priority, with new and requeued jobs going to the front. `take_next` hands out an
 * attempt with a fresh token. The holder reports with `progress` and ends with `finished`,
 * `failed`, `failed_permanently` or `cancelled`, which free the id for another run. `jobs_`,
 * `retry_at_` and `running_` share that id, so a status change often has to touch more than one of
 * them.
 */
#include "engine/downloads/queue.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

namespace download {

// 64-bit FNV-1a over the raw bytes, zero-padded to 16 hex digits. Equal URLs give equal ids, which
// is how `submit` recognises a repeat.
std::string job_id(std::string_view url) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  // The unsigned type matters: a sign-extended byte above 0x7F would flip the upper hash bits too
  // and change the id.
  for (unsigned char byte : url) hash = (hash ^ byte) * 0x100000001b3u;
  return fmt::format("{:016x}", hash);
}

// Table order decides, not position in the URL, and the match is case-sensitive and may fall
// anywhere: "a.png?from=b.webm" gives ".webm". With no match the answer is ".mp4".
std::string_view cache_extension(std::string_view url) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kNeedles{{
      {".webm", ".webm"},
      {".mov", ".mov"},
      {".m4v", ".m4v"},
      {".jpg", ".jpg"},
      {".jpeg", ".jpg"},
      {".png", ".png"},
  }};
  for (const auto& [needle, extension] : kNeedles)
    if (url.find(needle) != std::string_view::npos) return extension;
  return ".mp4";
}

// Doubles from 1 s: attempts 1, 2, 3, 4, 5 give 1, 2, 4, 8, 16 s, and from 6 on 32 is cut to 30.
// Zero counts as 1, so the subtraction cannot wrap, and the limit of 5 keeps the shift in range.
std::chrono::seconds retry_delay(std::uint32_t attempts) {
  const std::uint32_t k = std::min<std::uint32_t>(std::max<std::uint32_t>(attempts, 1) - 1, 5);
  return std::chrono::seconds(std::min<std::uint32_t>(1u << k, 30));
}

DownloadQueue::DownloadQueue(std::uint32_t max_attempts) : max_attempts_(max_attempts) {}

// The pointer leads into `jobs_`, so it is good only until the list is reordered, grows or
// shrinks.
DownloadJob* DownloadQueue::find_mut(std::string_view id) {
  auto it =
      std::find_if(jobs_.begin(), jobs_.end(), [&](const DownloadJob& j) { return j.id == id; });
  return it == jobs_.end() ? nullptr : &*it;
}

const DownloadJob* DownloadQueue::find(std::string_view id) const {
  return const_cast<DownloadQueue*>(this)->find_mut(id);
}

// Leaves `running_` and the byte counts alone. A cancelled attempt may still be winding down, and
// `take_next` holds the job back until it ends.
void DownloadQueue::reset_for_queue(DownloadJob& job) {
  job.status = DownloadStatus::Pending;
  job.attempts = 0;
  job.error.reset();
  if (auto it = retry_at_.find(job.id); it != retry_at_.end()) retry_at_.erase(it);
}

SubmitOutcome DownloadQueue::submit(const std::string& url, const std::optional<std::string>& label,
                                    MediaKind kind, const std::vector<ScreenId>& screens,
                                    bool apply) {
  const std::string id = job_id(url);
  DownloadJob* job = find_mut(id);
  if (job == nullptr) {
    DownloadJob fresh;
    fresh.id = id;
    fresh.url = url;
    fresh.label = label;
    fresh.kind = kind;
    fresh.screens = screens;
    fresh.apply = apply;
    jobs_.insert(jobs_.begin(), std::move(fresh));
    return SubmitOutcome::Queued;
  }
  switch (job->status) {
    case DownloadStatus::Done:
      return SubmitOutcome::AlreadyDone;
    case DownloadStatus::Pending:
    case DownloadStatus::Downloading:
      job->screens = screens;
      job->apply = apply;
      if (label) job->label = label;
      return SubmitOutcome::Updated;
    case DownloadStatus::Failed:
    case DownloadStatus::Cancelled:
      reset_for_queue(*job);
      job->downloaded_bytes = 0;
      job->total_bytes.reset();
      job->screens = screens;
      job->apply = apply;
      if (label) job->label = label;
      // Must come last: the rotation shifts elements, so `job` may then point at another download.
      move_to_front(id);
      return SubmitOutcome::Queued;
  }
  return SubmitOutcome::Updated;
}

// A pending job only changes place and keeps its attempts and retry wait, while a failed or
// cancelled one starts again from zero attempts.
bool DownloadQueue::prioritize(std::string_view id) {
  DownloadJob* job = find_mut(id);
  if (job == nullptr) return false;
  switch (job->status) {
    case DownloadStatus::Downloading:
    case DownloadStatus::Done:
      return false;
    case DownloadStatus::Failed:
    case DownloadStatus::Cancelled:
      reset_for_queue(*job);
      break;
    case DownloadStatus::Pending:
      break;
  }
  return move_to_front(id);
}

bool DownloadQueue::cancel(std::string_view id) {
  DownloadJob* job = find_mut(id);
  if (job == nullptr ||
      (job->status != DownloadStatus::Pending && job->status != DownloadStatus::Downloading))
    return false;
  job->status = DownloadStatus::Cancelled;
  if (auto it = retry_at_.find(id); it != retry_at_.end()) retry_at_.erase(it);
  // The `running_` entry stays until the attempt itself reports its end, so the same id cannot run
  // twice at once even if it is resubmitted meanwhile.
  if (auto it = running_.find(id); it != running_.end()) it->second.wanted->store(false);
  return true;
}

// The way back for a finished job, since `submit` answers `AlreadyDone` and leaves it as it is.
bool DownloadQueue::revive(std::string_view id) {
  DownloadJob* job = find_mut(id);
  if (job == nullptr || job->status != DownloadStatus::Done) return false;
  reset_for_queue(*job);
  job->downloaded_bytes = 0;
  job->total_bytes.reset();
  return move_to_front(id);
}

// Takes the first pending job in list order that has no attempt running and no retry time still
// ahead.
std::optional<Attempt> DownloadQueue::take_next(Clock::time_point now) {
  for (DownloadJob& job : jobs_) {
    if (job.status != DownloadStatus::Pending || running_.contains(job.id)) continue;
    auto retry = retry_at_.find(job.id);
    if (retry != retry_at_.end()) {
      if (retry->second > now) continue;
      retry_at_.erase(retry);
    }
    job.status = DownloadStatus::Downloading;
    // Counted at the start, so the first failure already sees 1 and waits 1 s.
    ++job.attempts;
    auto wanted = std::make_shared<std::atomic<bool>>(true);
    const std::uint64_t token = next_token_++;
    running_.insert_or_assign(job.id, Running{token, wanted});
    return Attempt{job, token, std::move(wanted)};
  }
  return std::nullopt;
}

// Zero means a job can start now; none means no pending job is waiting on time alone.
std::optional<Clock::duration> DownloadQueue::next_wake(Clock::time_point now) const {
  std::optional<Clock::duration> wake;
  for (const DownloadJob& job : jobs_) {
    // A job whose former attempt still runs waits for that attempt's end, which wakes the workers.
    if (job.status != DownloadStatus::Pending || running_.contains(job.id)) continue;
    Clock::duration wait = Clock::duration::zero();
    if (auto retry = retry_at_.find(job.id); retry != retry_at_.end() && retry->second > now)
      wait = retry->second - now;
    if (!wake || wait < *wake) wake = wait;
  }
  return wake;
}

// A cancelled job can go while its attempt still runs; that attempt's later reports then find no
// job and change nothing.
void DownloadQueue::prune_finished() {
  std::erase_if(jobs_, [this](const DownloadJob& job) {
    const bool finished = job.status == DownloadStatus::Done ||
                          job.status == DownloadStatus::Failed ||
                          job.status == DownloadStatus::Cancelled;
    if (finished) retry_at_.erase(job.id);
    return finished;
  });
}

bool DownloadQueue::move_to_front(std::string_view id) {
  auto it =
      std::find_if(jobs_.begin(), jobs_.end(), [&](const DownloadJob& j) { return j.id == id; });
  if (it == jobs_.end()) return false;
  // Moves one element and keeps the order of the rest: [a, b, c] with c chosen becomes [c, a, b].
  std::rotate(jobs_.begin(), it, it + 1);
  return true;
}

void DownloadQueue::set_path(std::string_view id, const std::string& path) {
  if (DownloadJob* job = find_mut(id)) job->path = path;
}

// An attempt counts only while its token is the running one and the job is still Downloading. The
// status check catches a job cancelled and requeued under an attempt that has not ended yet.
DownloadJob* DownloadQueue::current(const Attempt& attempt) {
  auto running = running_.find(attempt.job.id);
  if (running == running_.end() || running->second.token != attempt.token) return nullptr;
  DownloadJob* job = find_mut(attempt.job.id);
  return job != nullptr && job->status == DownloadStatus::Downloading ? job : nullptr;
}

// The token check keeps a late second report from ending a newer attempt at the same id.
void DownloadQueue::end_attempt(const Attempt& attempt) {
  auto running = running_.find(attempt.job.id);
  if (running == running_.end() || running->second.token != attempt.token) return;
  running->second.wanted->store(false);
  running_.erase(running);
}

bool DownloadQueue::progress(const Attempt& attempt, std::uint64_t downloaded,
                             std::optional<std::uint64_t> total) {
  DownloadJob* job = current(attempt);
  if (job == nullptr) return false;
  job->downloaded_bytes = downloaded;
  job->total_bytes = total;
  return true;
}

DownloadStatus DownloadQueue::failed(const Attempt& attempt, const std::string& error,
                                     Clock::time_point now) {
  // Looked up before `end_attempt`, which erases the entry that `current` relies on.
  DownloadJob* job = current(attempt);
  end_attempt(attempt);
  if (job == nullptr) return DownloadStatus::Cancelled;
  job->error = error;
  // With a limit of 3, the first two failures wait 1 s and 2 s and the third is final.
  if (job->attempts >= max_attempts_) {
    job->status = DownloadStatus::Failed;
    retry_at_.erase(job->id);
  } else {
    job->status = DownloadStatus::Pending;
    retry_at_.insert_or_assign(job->id, now + retry_delay(job->attempts));
  }
  return job->status;
}

DownloadStatus DownloadQueue::failed_permanently(const Attempt& attempt, const std::string& error) {
  DownloadJob* job = current(attempt);
  end_attempt(attempt);
  if (job == nullptr) return DownloadStatus::Cancelled;
  job->error = error;
  job->status = DownloadStatus::Failed;
  retry_at_.erase(job->id);
  return job->status;
}

// None tells the caller that the job was cancelled, requeued or removed meanwhile, so the result
// was not recorded.
std::optional<DownloadJob> DownloadQueue::finished(const Attempt& attempt, std::uint64_t size) {
  DownloadJob* job = current(attempt);
  end_attempt(attempt);
  if (job == nullptr) return std::nullopt;
  retry_at_.erase(job->id);
  job->status = DownloadStatus::Done;
  job->error.reset();
  job->downloaded_bytes = size;
  job->total_bytes = size;
  return *job;
}

void DownloadQueue::cancelled(const Attempt& attempt) { end_attempt(attempt); }

}  // namespace download
