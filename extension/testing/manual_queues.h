#pragma once
// Queues that run only when a test says so, all on the test's thread (which counts as main).

#include <deque>
#include <memory>
#include <thread>
#include <vector>

#include "extension/platform/threads.h"

namespace ext::testing {

class ManualMainQueue final : public MainQueue {
 public:
  void post(Task task) override { tasks_.push_back(std::move(task)); }
  void post_sync(Task task) override { task(); }
  bool is_main() const override { return std::this_thread::get_id() == thread_; }
  // Runs tasks, also those they post, until none is left; the number run.
  int run_until_idle();

 private:
  std::thread::id thread_ = std::this_thread::get_id();
  std::deque<Task> tasks_;
};

class ManualSerialQueue final : public SerialQueue {
 public:
  void post(Task task) override { tasks_.push_back(std::move(task)); }
  // Runs tasks until none is left, or `limit` have run; the number run.
  int drain(int limit = 100000);

 private:
  std::deque<Task> tasks_;
};

// A semaphore that never waits: it answers whether it was signalled already.
class ImmediateSemaphore final : public Semaphore {
 public:
  void signal() override { ++count_; }
  bool wait_for(double) override { return count_ > 0 ? (--count_, true) : false; }

 private:
  int count_ = 0;
};

class ManualQueues final : public QueueFactory {
 public:
  std::shared_ptr<SerialQueue> make_serial_queue(const std::string& label) override;
  std::shared_ptr<Semaphore> make_semaphore() override {
    return std::make_shared<ImmediateSemaphore>();
  }
  // Drains every queue made so far, and the main queue, until all are idle; the tasks run.
  int drain_all(ManualMainQueue& main, int limit = 100000);

 private:
  std::vector<std::weak_ptr<ManualSerialQueue>> queues_;
};

}  // namespace ext::testing
