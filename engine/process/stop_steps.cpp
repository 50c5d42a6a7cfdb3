#include "engine/process/stop_steps.h"

#include <utility>

#include "engine/process/native/panic.h"

namespace process {

StopSteps::StopSteps(Overran overran)
    : overran_(std::move(overran)), thread_(spawn_named("kestarad-stop", [this] { watch(); })) {}

StopSteps::~StopSteps() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void StopSteps::begin(std::string name, std::chrono::milliseconds deadline) {
  {
    std::lock_guard lock(mutex_);
    step_ = Step{std::move(name), deadline, std::chrono::steady_clock::now() + deadline};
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

void StopSteps::watch() {
  std::unique_lock lock(mutex_);
  while (!ended_) {
    if (!step_) {
      changed_.wait(lock);
      continue;
    }
    const auto due = step_->due;
    if (changed_.wait_until(lock, due) == std::cv_status::no_timeout) continue;
    if (ended_ || !step_ || step_->due != due) continue;
    const Step late = std::move(*step_);
    step_.reset();
    lock.unlock();
    overran_(late.name, late.deadline);
    return;  // one overrun ends the stop
  }
}

}  // namespace process
