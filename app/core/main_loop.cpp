/*
 * Hands posted jobs, in posting order, to the thread that is inside `run`, until a stored status
 * ends the loop.
 */
#include "app/core/main_loop.h"

namespace app {

void MainLoop::post(std::function<void()> job) {
  {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(job));
  }
  cv_.notify_one();
}

int MainLoop::run() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return status_ || !jobs_.empty(); });
      // The status is looked at before the queue, so jobs still waiting at `quit` are not run.
      if (status_) return *status_;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // The mutex is free here, so a job may itself call `post` or `quit`.
    job();
  }
}

void MainLoop::quit(int status) {
  {
    std::lock_guard lock(mu_);
    status_ = status;
  }
  cv_.notify_one();
}

}  // namespace app
