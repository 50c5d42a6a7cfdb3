#pragma once
// The real main queue: the process main thread running `run()`, a poll loop over an eventfd
// (posted tasks), one timerfd per timer and the descriptors others watch (the X connection).

#include <memory>

#include "extension/platform/threads.h"

namespace ext::posix {

class MainLoop final : public MainQueue,
                       public TimerFactory,
                       public std::enable_shared_from_this<MainLoop> {
 public:
  // The one loop of the process; the thread that first asks for it is the main thread.
  static std::shared_ptr<MainLoop> instance();

  void post(Task task) override;
  void post_sync(Task task) override;
  bool is_main() const override;
  std::shared_ptr<TimerSource> make_timer() override;

  // Runs `on_ready` on main whenever `fd` can be read, until `unwatch`. Main only.
  void watch(int fd, Task on_ready);
  void unwatch(int fd);

  // Serves tasks, timers and watched descriptors until `quit`.
  void run();
  void quit();

  struct State;
  explicit MainLoop(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

class ThreadQueues final : public QueueFactory {
 public:
  std::shared_ptr<SerialQueue> make_serial_queue(const std::string& label) override;
  std::shared_ptr<Semaphore> make_semaphore() override;
};

}  // namespace ext::posix
