/*
 * Runs posted tasks in order on the calling thread, and drain_all alternates between the main
 * queue and the serial queues until a whole pass runs nothing.
 */
#include "extension/testing/manual_queues.h"

namespace ext::testing {

int ManualMainQueue::run_until_idle() {
  int ran = 0;
  while (!tasks_.empty()) {
    // The task leaves the queue before it runs, so a nested drain cannot run it twice.
    Task task = std::move(tasks_.front());
    tasks_.pop_front();
    task();
    ++ran;
  }
  return ran;
}

int ManualSerialQueue::drain(int limit) {
  int ran = 0;
  while (!tasks_.empty() && ran < limit) {
    Task task = std::move(tasks_.front());
    tasks_.pop_front();
    task();
    ++ran;
  }
  return ran;
}

std::shared_ptr<SerialQueue> ManualQueues::make_serial_queue(const std::string&) {
  auto queue = std::make_shared<ManualSerialQueue>();
  queues_.push_back(queue);
  return queue;
}

int ManualQueues::drain_all(ManualMainQueue& main, int limit) {
  int total = 0;
  for (;;) {
    int ran = main.run_until_idle();
    // Indexed because a task may make a queue, which can reallocate the vector.
    for (std::size_t i = 0; i < queues_.size(); ++i)
      if (const auto q = queues_[i].lock()) ran += q->drain(limit - total);
    total += ran;
    if (ran == 0 || total >= limit) return total;
  }
}

}  // namespace ext::testing
