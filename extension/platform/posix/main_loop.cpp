/*
 * Runs the main thread's event loop on poll, and builds timers, serial queues and semaphores
 * beside it. Work from any thread goes into a locked task list, and an eventfd wakes the loop to
 * drain it; watched descriptors are served after that. Timers are descriptors in the same loop, so
 * their handlers run on main. Serial queues have a thread of their own and do not touch the loop.
 * The watch table and the quit flag have no lock, so only main may use them.
 */
#include "extension/platform/posix/main_loop.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace ext::posix {

struct MainLoop::State {
  // Whichever thread creates the state counts as main, so the first call of instance() must come
  // from the thread that will call run().
  std::thread::id main_thread = std::this_thread::get_id();
  int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::mutex mutex;
  std::deque<Task> tasks;
  std::map<int, Task> watches;  // main only
  bool quit = false;            // main only

  // The eventfd adds up writes, so several posts before the loop wakes become one wake-up; run()
  // therefore empties the whole list each time.
  void wake_up() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = write(wake, &one, sizeof one);
  }
};

std::shared_ptr<MainLoop> MainLoop::instance() {
  static const auto loop = std::make_shared<MainLoop>(std::make_shared<State>());
  return loop;
}

void MainLoop::post(Task task) {
  {
    std::lock_guard lock(state_->mutex);
    state_->tasks.push_back(std::move(task));
  }
  state_->wake_up();
}

void MainLoop::post_sync(Task task) {
  // Waiting here on main would block the very thread that has to run the task.
  if (is_main()) {
    task();
    return;
  }
  struct Done {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  // Shared ownership keeps the mutex and condition alive for the loop thread, which may still be
  // unlocking when the waiter has already returned.
  const auto done = std::make_shared<Done>();
  post([task = std::move(task), done] {
    task();
    std::lock_guard lock(done->mutex);
    done->done = true;
    done->cv.notify_all();
  });
  std::unique_lock lock(done->mutex);
  done->cv.wait(lock, [&] { return done->done; });
}

bool MainLoop::is_main() const { return std::this_thread::get_id() == state_->main_thread; }

void MainLoop::watch(int fd, Task on_ready) { state_->watches[fd] = std::move(on_ready); }

void MainLoop::unwatch(int fd) { state_->watches.erase(fd); }

void MainLoop::quit() {
  // Posting keeps the flag on main and wakes poll. Tasks queued behind this one still run in the
  // same drain before the loop ends.
  post([state = state_] { state->quit = true; });
}

void MainLoop::run() {
  state_->quit = false;
  while (!state_->quit) {
    std::vector<pollfd> fds{{state_->wake, POLLIN, 0}};
    for (const auto& [fd, task] : state_->watches) fds.push_back({fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents != 0) {
      std::uint64_t count;
      // The counter is cleared before the drain: a task posted after the list is found empty then
      // leaves the eventfd readable, and the next poll returns at once.
      [[maybe_unused]] const auto n = read(state_->wake, &count, sizeof count);
    }
    for (;;) {
      Task task;
      {
        std::lock_guard lock(state_->mutex);
        if (state_->tasks.empty()) break;
        task = std::move(state_->tasks.front());
        state_->tasks.pop_front();
      }
      // Runs unlocked so that a task may post more, which this same drain picks up.
      task();
    }
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      // A task or an earlier handler may have unwatched this descriptor since poll returned, so it
      // is looked up again.
      const auto it = state_->watches.find(fds[i].fd);
      if (it == state_->watches.end()) continue;
      const Task task = it->second;  // the task may unwatch itself
      task();
    }
  }
}

namespace {

class FdTimer final : public TimerSource, public std::enable_shared_from_this<FdTimer> {
 public:
  explicit FdTimer(std::shared_ptr<MainLoop> loop)
      : loop_(std::move(loop)), fd_(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK)) {}
  // The descriptor leaves the loop, and closes, on main: a closed descriptor left in the poll set
  // would wake the loop without end.
  ~FdTimer() override {
    loop_->post([loop = loop_, fd = fd_] {
      loop->unwatch(fd);
      close(fd);
    });
  }

  void schedule(double start, double interval, double) override {
    itimerspec spec{};
    // A zero first expiry would disarm the timer, so a start of 0 becomes one nanosecond. The
    // delay counts from now, and an interval of 0 fires once.
    spec.it_value = to_timespec(std::max(start, 1e-9));
    spec.it_interval = to_timespec(interval);
    timerfd_settime(fd_, 0, &spec, nullptr);
  }
  void set_handler(Task handler) override {
    std::lock_guard lock(mutex_);
    handler_ = std::make_shared<Task>(std::move(handler));
  }
  void resume() override {
    // Both closures hold the timer weakly, so the loop does not keep it alive. Being watched is
    // decided on main, where a cancel made in the meantime is seen.
    loop_->post([weak = weak_from_this(), loop = loop_] {
      if (const auto self = weak.lock(); self && !self->cancelled_)
        loop->watch(self->fd_, [weak] {
          if (const auto me = weak.lock()) me->fire();
        });
    });
  }
  void cancel() override {
    // The flag is never reset, so a cancelled timer cannot be resumed. A handler already running
    // on main is not waited for.
    cancelled_ = true;
    const itimerspec disarmed{};
    timerfd_settime(fd_, 0, &disarmed, nullptr);
    loop_->post([loop = loop_, fd = fd_] { loop->unwatch(fd); });
  }

 private:
  static timespec to_timespec(double seconds) {
    timespec t{};
    t.tv_sec = static_cast<time_t>(seconds);
    t.tv_nsec = static_cast<long>(std::llround((seconds - static_cast<double>(t.tv_sec)) * 1e9));
    return t;
  }
  void fire() {
    std::uint64_t count;
    // The read clears readiness, without which poll would return again at once. It yields the
    // number of expiries since the last read, so late ones merge into one handler call.
    if (read(fd_, &count, sizeof count) != sizeof count || cancelled_) return;
    std::shared_ptr<Task> handler;
    {
      std::lock_guard lock(mutex_);
      // Holding a reference lets the handler replace itself through set_handler without destroying
      // the function being run.
      handler = handler_;
    }
    if (handler && *handler) (*handler)();
  }

  std::shared_ptr<MainLoop> loop_;
  int fd_;
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  std::shared_ptr<Task> handler_;
};

class ThreadQueue final : public SerialQueue {
 public:
  explicit ThreadQueue(const std::string& label) : state_(std::make_shared<State>()) {
    const auto dot = label.rfind('.');
    // Linux allows 15 characters in a thread name. The prefix takes 8, so "a.playback" keeps only
    // "playbac" of its last part.
    const std::string name =
        ("corvane-" + label.substr(dot == std::string::npos ? 0 : dot + 1)).substr(0, 15);
    thread_ = std::thread([state = state_, name] {
      pthread_setname_np(pthread_self(), name.c_str());
      state->serve();
    });
  }
  ~ThreadQueue() override {
    {
      std::lock_guard lock(state_->mutex);
      // Stopping does not discard work: the thread finishes the queued tasks first, and a
      // destructor on another thread blocks until then.
      state_->stop = true;
    }
    state_->cv.notify_all();
    // The last reference can drop inside one of this queue's own tasks: joining would wait forever.
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();
    else
      thread_.join();
  }
  void post(Task task) override {
    {
      std::lock_guard lock(state_->mutex);
      state_->tasks.push_back(std::move(task));
    }
    state_->cv.notify_one();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Task> tasks;
    bool stop = false;
    void serve() {
      for (;;) {
        Task task;
        {
          std::unique_lock lock(mutex);
          cv.wait(lock, [&] { return stop || !tasks.empty(); });
          if (tasks.empty()) return;  // stopped and drained
          task = std::move(tasks.front());
          tasks.pop_front();
        }
        task();
      }
    }
  };
  // Shared with the thread, so a detached thread can go on using it after the queue object is
  // gone.
  std::shared_ptr<State> state_;
  std::thread thread_;
};

class CvSemaphore final : public Semaphore {
 public:
  void signal() override {
    std::lock_guard lock(mutex_);
    ++count_;
    cv_.notify_one();
  }
  bool wait_for(double seconds) override {
    std::unique_lock lock(mutex_);
    // The count remembers signals sent before the wait, and the predicate ignores spurious
    // wake-ups. With 0 seconds this just tries to take one.
    if (!cv_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return count_ > 0; }))
      return false;
    --count_;
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int count_ = 0;
};

}  // namespace

std::shared_ptr<TimerSource> MainLoop::make_timer() {
  return std::make_shared<FdTimer>(shared_from_this());
}

std::shared_ptr<SerialQueue> ThreadQueues::make_serial_queue(const std::string& label) {
  return std::make_shared<ThreadQueue>(label);
}

std::shared_ptr<Semaphore> ThreadQueues::make_semaphore() {
  return std::make_shared<CvSemaphore>();
}

}  // namespace ext::posix
