/*
 * Runs blocking jobs on a thread pool under a limited number of permits and sees that each request
 * is answered once. `run` arms the deadline, then `admit` launches the request or queues it; a
 * finished job hands its permit on through `release`. The mutex guards the permit count, the queue
 * and `started`.
 */
#include "app/core/admission.h"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <atomic>

namespace app {

struct AssetAdmission::Pending {
  Job job;
  Done done;
  asio::steady_timer timer;
  bool started = false;  // under the admission's mutex
  std::atomic<bool> answered{false};
  Pending(asio::io_context& io, Job j, Done d)
      : job(std::move(j)), done(std::move(d)), timer(asio::make_strand(io)) {}
  void answer(asset::Response r) {
    // The deadline and the job may both answer; the exchange lets only the first reach `done`.
    if (!answered.exchange(true)) done(std::move(r));
  }
};

AssetAdmission::AssetAdmission(asio::io_context& io, asio::thread_pool& pool, int permits,
                               std::chrono::milliseconds deadline)
    : io_(io), pool_(pool), deadline_(deadline), permits_(permits) {}

void AssetAdmission::run(Job job, Done done) {
  auto p = std::make_shared<Pending>(io_, std::move(job), std::move(done));
  p->timer.expires_after(deadline_);
  // Armed on the timer's strand, where its cancel runs too.
  asio::post(p->timer.get_executor(), [this, p] { arm(p); });
  admit(std::move(p));
}

void AssetAdmission::arm(const std::shared_ptr<Pending>& p) {
  p->timer.async_wait([this, p](asio::error_code ec) {
    if (ec) return;
    bool waiting;
    {
      // Checking and removing under one lock keeps `release` from launching a request that is
      // about to get 503.
      std::lock_guard lock(mu_);
      waiting = !p->started;
      if (waiting) std::erase(waiting_, p);
    }
    p->answer({waiting ? 503 : 504, {}, {}});
  });
}

void AssetAdmission::admit(std::shared_ptr<Pending> p) {
  std::unique_lock lock(mu_);
  if (permits_ == 0) {
    waiting_.push_back(std::move(p));
    return;
  }
  --permits_;
  p->started = true;
  lock.unlock();
  launch(std::move(p));
}

void AssetAdmission::launch(std::shared_ptr<Pending> p) {
  asio::post(pool_, [this, p] {
    asset::Response r;
    try {
      auto result = p->job();
      r = result ? std::move(*result) : asset::Response{500, {}, {}};
    } catch (const std::exception&) {
      r = {500, {}, {}};
    }
    release();
    // Posted after `arm` on the same strand, so the cancel cannot run before the wait exists.
    asio::post(p->timer.get_executor(), [p] { p->timer.cancel(); });
    p->answer(std::move(r));
  });
}

void AssetAdmission::release() {
  std::unique_lock lock(mu_);
  if (waiting_.empty()) {
    ++permits_;
    return;
  }
  // `permits_` stays unchanged here, because the next job replaces the finished one.
  auto next = std::move(waiting_.front());  // the permit passes on
  waiting_.pop_front();
  next->started = true;
  lock.unlock();
  launch(std::move(next));
}

}  // namespace app
