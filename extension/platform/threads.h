#pragma once
// Where the extension's work runs: the main queue (layers, notifications, the overlay timer), one
// serial queue per renderer (reading and feeding samples), timers that fire on the main queue, and
// semaphores with a time limit. The real ones are in platform/posix, the fakes in testing/.

#include <functional>
#include <memory>
#include <string>

namespace ext {

using Task = std::function<void()>;

class MainQueue {
 public:
  virtual ~MainQueue() = default;
  virtual void post(Task task) = 0;
  // Runs `task` inline when called on main; otherwise blocks until main has run it. The caller must
  // hold no lock that main takes.
  virtual void post_sync(Task task) = 0;
  virtual bool is_main() const = 0;
};

// Runs its tasks one after another, in the order posted, on a thread of its own.
class SerialQueue {
 public:
  virtual ~SerialQueue() = default;
  virtual void post(Task task) = 0;
};

// A repeating timer whose handler runs on the main queue. Suspended until `resume`.
class TimerSource {
 public:
  virtual ~TimerSource() = default;
  // First fire `start_seconds` from now, then every `interval_seconds`.
  virtual void schedule(double start_seconds, double interval_seconds, double leeway_seconds) = 0;
  virtual void set_handler(Task handler) = 0;
  virtual void resume() = 0;
  // Never blocks and is safe from any thread, also from inside the running handler: no fire
  // starts after it returns.
  virtual void cancel() = 0;
};

class Semaphore {
 public:
  virtual ~Semaphore() = default;
  virtual void signal() = 0;
  // True when signalled within the time limit.
  virtual bool wait_for(double seconds) = 0;
};

class QueueFactory {
 public:
  virtual ~QueueFactory() = default;
  virtual std::shared_ptr<SerialQueue> make_serial_queue(const std::string& label) = 0;
  virtual std::shared_ptr<Semaphore> make_semaphore() = 0;
};

class TimerFactory {
 public:
  virtual ~TimerFactory() = default;
  virtual std::shared_ptr<TimerSource> make_timer() = 0;
};

}  // namespace ext
