/*
 * Keeps one watcher thread beside the stopping one. begin and finish swap the current step under
 * the mutex and wake the watcher, which sleeps until that step is due. On a real overrun it takes
 * the step, unlocks, reports it and ends.
 */
#include "engine/process/stop_steps.h"

#include <algorithm>
#include <utility>

#include "engine/process/native/panic.h"

namespace process {

StopSteps::StopSteps(Clock::time_point began, std::chrono::milliseconds budget, Overran overran)
    : end_(began + budget),
      budget_(budget),
      overran_(std::move(overran)),
      thread_(spawn_named("kestarad-stop", [this] { watch(); })) {}

StopSteps::~StopSteps() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void StopSteps::begin(std::string name, std::optional<std::chrono::milliseconds> cap) {
  const auto now = Clock::now();
  Step step{{std::move(name), budget_, true}, end_};
  // A cap counts only if it ends before the budget: with 3 s left, a 4 s cap is dropped and the
  // step is due at the budget's end.
  if (cap && now + *cap < end_) {
    step.overrun.limit = *cap;
    step.overrun.budget = false;
    step.due = now + *cap;
  }
  {
    std::lock_guard lock(mutex_);
    step_ = std::move(step);
  }
  changed_.notify_all();
}

void StopSteps::finish() {
  {
    std::lock_guard lock(mutex_);
    step_.reset();
  }
  changed_.notify_all();
}

std::chrono::milliseconds StopSteps::left() const {
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Clock::now()));
}

void StopSteps::watch() {
  std::unique_lock lock(mutex_);
  while (!ended_) {
    if (!step_) {
      changed_.wait(lock);
      continue;
    }
    const auto due = step_->due;
    if (changed_.wait_until(lock, due) == std::cv_status::no_timeout) continue;
    // The wait can time out while begin or finish holds the lock, so a step since replaced by one
    // due later is not reported.
    if (ended_ || !step_ || step_->due != due) continue;
    const Overrun late = std::move(step_->overrun);
    step_.reset();
    lock.unlock();
    overran_(late);
    return;  // one overrun ends the stop
  }
}

}  // namespace process
