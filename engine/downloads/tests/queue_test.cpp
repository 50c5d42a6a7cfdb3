/*
 * Drives the download queue as workers and requests would, but on one thread and with a clock made
 * of plain numbers. Jobs enter through submit, are taken with take_next and end through a report
 * that carries the attempt. The later tests concentrate on the gap between a cancel and the moment
 * the old attempt reports its end, when the job may already be queued again. Each test builds its
 * own queue, so no state passes between them.
 */
#include "engine/downloads/queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using download::Attempt;
using download::Clock;
using download::DownloadQueue;
using download::SubmitOutcome;
using namespace std::chrono_literals;

// The queue is told the time in its arguments, so tests move time by adding to this value and
// never sleep.
const Clock::time_point t0{};

// Lists the URLs front first, the order in which the queue considers them.
std::vector<std::string> urls(const DownloadQueue& q) {
  std::vector<std::string> out;
  for (const DownloadJob& j : q.jobs()) out.push_back(j.url);
  return out;
}

// The URL must be in the queue, because the result of find is dereferenced unchecked. The
// reference points into the queue's own list, so read it at once and do not keep it across a
// change.
const DownloadJob& job(const DownloadQueue& q, const std::string& url) {
  return *q.find(download::job_id(url));
}

// Shortens the calls: by default no label, no screens and apply set.
SubmitOutcome submit(DownloadQueue& q, const std::string& url,
                     std::optional<std::string> label = std::nullopt,
                     std::vector<ScreenId> screens = {}, bool apply = true) {
  return q.submit(url, label, MediaKind::Video, screens, apply);
}

TEST(JobId, IsFnv1aIn16LowercaseDigits) {
  EXPECT_EQ(download::job_id(""), "cbf29ce484222325");
  EXPECT_EQ(download::job_id("a"), "af63dc4c8601ec8c");
  EXPECT_EQ(download::job_id("foobar"), "85944171f73967e8");
}

TEST(CacheExtension, FirstNeedleOfTheTableWinsCaseSensitively) {
  // The table's order decides, not the position in the URL: .mov stands first in "a.mov?b.webm",
  // yet .webm wins.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://x/a.jpeg", ".jpg"},
      {"https://x/a.mov?b.webm", ".webm"},
      {"https://x/a", ".mp4"},
      {"https://x/A.JPG", ".mp4"},
      {"https://x/a.png", ".png"},
      {"https://x/a.m4v", ".m4v"},
      {"https://x/dl?src=a.jpg.png", ".jpg"},
  };
  for (const auto& [url, ext] : cases) EXPECT_EQ(download::cache_extension(url), ext) << url;
}

TEST(RetryDelay, DoublesFromOneSecondUpToThirty) {
  // No tries wait as long as one. The sixth step would be 32 s and is capped at 30, and 40 tries
  // must give the cap as well, not an overflowed power of two.
  const std::pair<std::uint32_t, int> cases[] = {{0, 1}, {1, 1},  {2, 2},  {3, 4},
                                                 {4, 8}, {5, 16}, {6, 30}, {40, 30}};
  for (auto [attempts, seconds] : cases)
    EXPECT_EQ(download::retry_delay(attempts), std::chrono::seconds(seconds)) << attempts;
}

TEST(DownloadQueue, SubmitServesNewestFirstAndUpdatesInPlace) {
  DownloadQueue q(5);
  EXPECT_EQ(submit(q, "a", "first"), SubmitOutcome::Queued);
  EXPECT_EQ(submit(q, "b"), SubmitOutcome::Queued);
  EXPECT_EQ(submit(q, "c"), SubmitOutcome::Queued);
  EXPECT_EQ(urls(q), (std::vector<std::string>{"c", "b", "a"}));
  // Again while Pending: one job, old place, new screens and apply flag, the old label kept.
  EXPECT_EQ(submit(q, "a", std::nullopt, {"2"}, false), SubmitOutcome::Updated);
  EXPECT_EQ(urls(q), (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_EQ(job(q, "a").label, "first");
  EXPECT_EQ(job(q, "a").screens, std::vector<ScreenId>{"2"});
  EXPECT_FALSE(job(q, "a").apply);
  EXPECT_EQ(submit(q, "a", "second"), SubmitOutcome::Updated);
  EXPECT_EQ(job(q, "a").label, "second");

  auto taken = q.take_next(t0);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->job.url, "c");
  EXPECT_EQ(taken->job.status, DownloadStatus::Downloading);
  // The attempt is counted when the job is taken, not when it ends, so the copy already says 1.
  EXPECT_EQ(taken->job.attempts, 1u);
}

TEST(DownloadQueue, FailedBacksOffAndEndsAtTheLimit) {
  DownloadQueue q(5);
  submit(q, "a");
  std::vector<Clock::duration> waits;
  auto now = t0;
  for (int i = 0; i < 5; ++i) {
    auto a = q.take_next(now);
    ASSERT_TRUE(a) << i;
    // The failure is reported at the same instant the job was taken, so each wait is measured from
    // now.
    const auto status = q.failed(*a, "boom " + std::to_string(i), now);
    if (i < 4) {
      EXPECT_EQ(status, DownloadStatus::Pending);
      // One millisecond before the retry time the job is still held back. Moving now by the full
      // wait then lets the next round take it, so the retry time itself is already allowed.
      EXPECT_FALSE(q.take_next(now + *q.next_wake(now) - 1ms));
      waits.push_back(*q.next_wake(now));
      now += waits.back();
    } else {
      // The fifth take reaches the limit of 5, so no retry is set.
      EXPECT_EQ(status, DownloadStatus::Failed);
    }
  }
  EXPECT_EQ(waits, (std::vector<Clock::duration>{1s, 2s, 4s, 8s}));
  EXPECT_EQ(job(q, "a").error, "boom 4");
  EXPECT_FALSE(q.next_wake(now));
  // Submitting a Failed job queues it afresh.
  EXPECT_EQ(submit(q, "a"), SubmitOutcome::Queued);
  EXPECT_EQ(job(q, "a").attempts, 0u);
  EXPECT_FALSE(job(q, "a").error);
  // The resubmitted job carries no wait over from its failures and may run at once.
  EXPECT_EQ(q.next_wake(now), Clock::duration::zero());
}

TEST(DownloadQueue, LimitOfOneMakesTheFirstFailureFinal) {
  DownloadQueue q(1);
  submit(q, "a");
  auto a = q.take_next(t0);
  // Taking the job already counts attempt 1, which equals the limit.
  EXPECT_EQ(q.failed(*a, "x", t0), DownloadStatus::Failed);
}

TEST(DownloadQueue, PrioritizeAndCancelAnswerByStatus) {
  DownloadQueue q(5);
  submit(q, "a");
  submit(q, "b");
  auto a = q.take_next(t0);  // b, now Downloading
  ASSERT_EQ(a->job.url, "b");
  EXPECT_FALSE(q.prioritize(download::job_id("b")));
  EXPECT_FALSE(q.prioritize("unknown"));
  ASSERT_TRUE(q.progress(*a, 10, 20));
  q.finished(*a, 20);
  EXPECT_FALSE(q.prioritize(download::job_id("b")));  // Done
  EXPECT_FALSE(q.cancel(download::job_id("b")));      // Done
  // The last progress report said 10; finishing with size 20 overrides it.
  EXPECT_EQ(job(q, "b").downloaded_bytes, 20u);

  // A job waiting for its retry moves to the front but still waits.
  submit(q, "c");
  auto c = q.take_next(t0);
  ASSERT_EQ(c->job.url, "c");
  q.failed(*c, "x", t0);
  EXPECT_TRUE(q.prioritize(download::job_id("a")));
  EXPECT_TRUE(q.prioritize(download::job_id("c")));
  EXPECT_EQ(urls(q).front(), "c");
  // c is at the front but may not run before t0 + 1s, so take_next passes over it to a.
  EXPECT_EQ(q.take_next(t0)->job.url, "a");
  // a is Downloading by now and c is one millisecond short of its retry time.
  EXPECT_FALSE(q.take_next(t0 + 999ms));
  EXPECT_EQ(q.take_next(t0 + 1s)->job.url, "c");

  // Prioritizing a cancelled job keeps its byte counters.
  submit(q, "d");
  auto d = q.take_next(t0 + 1s);
  q.progress(*d, 7, 9);
  EXPECT_TRUE(q.cancel(download::job_id("d")));
  EXPECT_FALSE(d->still_wanted());
  // cancel only changes the status and clears the wanted flag; this report ends the attempt, after
  // which the job could be taken again.
  q.cancelled(*d);
  EXPECT_TRUE(q.prioritize(download::job_id("d")));
  EXPECT_EQ(job(q, "d").status, DownloadStatus::Pending);
  // Submitting the URL again would have reset these counters; prioritize keeps them.
  EXPECT_EQ(job(q, "d").downloaded_bytes, 7u);
  EXPECT_EQ(job(q, "d").total_bytes, 9u);
}

TEST(DownloadQueue, FailureOfACancelledJobKeepsTheOldText) {
  DownloadQueue q(5);
  submit(q, "a");
  auto first = q.take_next(t0);
  q.failed(*first, "old", t0);
  // The first failure set the retry to t0 + 1s, the earliest moment this take can succeed.
  auto second = q.take_next(t0 + 1s);
  q.cancel(second->job.id);
  EXPECT_EQ(q.failed(*second, "new", t0 + 2s), DownloadStatus::Cancelled);
  EXPECT_EQ(job(q, "a").status, DownloadStatus::Cancelled);
  // The cancel came before the report, so "new" is dropped and the text of the first failure
  // remains.
  EXPECT_EQ(job(q, "a").error, "old");
}

TEST(DownloadQueue, NextWakeLooksOnlyAtPendingJobs) {
  DownloadQueue q(5);
  EXPECT_FALSE(q.next_wake(t0));
  submit(q, "done");
  // Each job is taken right after its submit, so it is the only one Pending and the call is sure
  // to get it.
  q.finished(*q.take_next(t0), 1);
  submit(q, "failed");
  q.failed_permanently(*q.take_next(t0), "gone");
  submit(q, "running");
  // Dropping the returned attempt does not end it: the queue still counts the job as Downloading.
  q.take_next(t0);
  EXPECT_FALSE(q.next_wake(t0));
  submit(q, "pending");
  EXPECT_EQ(q.next_wake(t0), Clock::duration::zero());
}

TEST(DownloadQueue, ReviveQueuesADoneJobAfresh) {
  DownloadQueue q(5);
  submit(q, "a");
  submit(q, "b");
  // a is still Pending, and only a Done job can be revived.
  EXPECT_FALSE(q.revive(download::job_id("a")));
  q.finished(*q.take_next(t0), 5);  // b
  EXPECT_EQ(submit(q, "b"), SubmitOutcome::AlreadyDone);
  EXPECT_TRUE(q.revive(download::job_id("b")));
  EXPECT_EQ(job(q, "b").status, DownloadStatus::Pending);
  EXPECT_EQ(job(q, "b").downloaded_bytes, 0u);
  // The total becomes unknown again, not 0.
  EXPECT_FALSE(job(q, "b").total_bytes);
  EXPECT_EQ(urls(q).front(), "b");
}

TEST(DownloadQueue, PruneKeepsTheUnfinishedInOrder) {
  DownloadQueue q(5);
  // Newest first makes the order e, d, c, b, a, which the takes below follow.
  for (const char* url : {"a", "b", "c", "d", "e"}) submit(q, url);
  q.finished(*q.take_next(t0), 1);              // e
  q.failed_permanently(*q.take_next(t0), "x");  // d
  q.cancel(download::job_id("c"));
  q.take_next(t0);  // b stays Downloading
  q.prune_finished();
  // Done e, Failed d and Cancelled c are gone; Downloading b and Pending a keep their order.
  EXPECT_EQ(urls(q), (std::vector<std::string>{"b", "a"}));
}

// A cancelled attempt that still waits in a read must not overlap a new attempt of the same job,
// and its late reports must change nothing.
TEST(DownloadQueue, ReQueuedJobWaitsForItsOldAttemptEvenAcrossAPrune) {
  DownloadQueue q(5);
  submit(q, "a");
  auto old = q.take_next(t0);
  ASSERT_TRUE(q.cancel(old->job.id));
  // The prune removes the job but not the record of its running attempt. The same URL gives the
  // same id, so the job submitted next is matched to that record.
  q.prune_finished();
  EXPECT_TRUE(q.jobs().empty());
  EXPECT_EQ(submit(q, "a", "again"), SubmitOutcome::Queued);
  EXPECT_FALSE(q.take_next(t0));
  EXPECT_FALSE(q.next_wake(t0));  // the end of the old attempt wakes the workers

  // The old worker's reports read as cancelled and leave the new job alone.
  EXPECT_FALSE(q.progress(*old, 99, 100));
  // The result is refused, yet the call ends the old attempt, and that is what lets the next take
  // succeed.
  EXPECT_FALSE(q.finished(*old, 100));
  EXPECT_EQ(job(q, "a").status, DownloadStatus::Pending);
  EXPECT_EQ(job(q, "a").downloaded_bytes, 0u);

  auto fresh = q.take_next(t0);
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(fresh->still_wanted());
  // Both attempts share one job id, so the token is all that tells their reports apart.
  EXPECT_NE(fresh->token, old->token);
  EXPECT_EQ(q.failed(*old, "late", t0), DownloadStatus::Cancelled);  // ended already: no effect
  EXPECT_EQ(job(q, "a").status, DownloadStatus::Downloading);
  EXPECT_TRUE(fresh->still_wanted());
  EXPECT_TRUE(q.progress(*fresh, 1, 2));
  auto done = q.finished(*fresh, 2);
  ASSERT_TRUE(done);
  // The label comes from the second submit.
  EXPECT_EQ(done->label, "again");
  EXPECT_EQ(done->status, DownloadStatus::Done);
}

TEST(DownloadQueue, ReQueueWithoutPruneWaitsLikewise) {
  DownloadQueue q(5);
  submit(q, "a");
  auto old = q.take_next(t0);
  q.cancel(old->job.id);
  EXPECT_TRUE(q.prioritize(old->job.id));
  // The job is Pending again, but its cancelled attempt has not reported its end.
  EXPECT_FALSE(q.take_next(t0));
  q.cancelled(*old);
  EXPECT_TRUE(q.take_next(t0));
}

TEST(DownloadQueue, FinishedHandsOutTheLatestScreensAndLabel) {
  DownloadQueue q(5);
  submit(q, "a", "one", {"1"});
  // The attempt's copy is made here and keeps label "one" and screen "1" whatever is submitted
  // later.
  auto a = q.take_next(t0);
  submit(q, "a", "two", {"2", "3"});
  q.set_path(a->job.id, "/cache/x.mp4");
  auto done = q.finished(*a, 10);
  ASSERT_TRUE(done);
  // The returned job is copied from the queue at the finish, so the second submit and the path set
  // during the download are in it.
  EXPECT_EQ(done->screens, (std::vector<ScreenId>{"2", "3"}));
  EXPECT_EQ(done->label, "two");
  EXPECT_EQ(done->path, "/cache/x.mp4");
  // No progress was reported, so the total comes from the size given to finished.
  EXPECT_EQ(done->total_bytes, 10u);
  EXPECT_FALSE(done->error);
}

}  // namespace
