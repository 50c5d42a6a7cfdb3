#pragma once
// The main-thread job pump. Window, screen and view calls may only be made on the process main
// thread, while the engine's logic runs on other threads. The main thread waits on the event
// loop of the operating-system layer and, between two waits, runs the jobs other threads queue;
// each caller blocks until its job has run and sent back its result.
//
//   auto ids = main_thread::run_on_main([] { return read_screens(); });
//   if (!ids) log(to_string(ids.error()));  // "decode error: X11 main-thread pump is gone"
//
// The pump never prints. Its four failures are `RenderError::decode` with the texts below.

#include <atomic>
#include <cassert>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "common/result.h"
#include "engine/core/renderer.h"
#include "engine/process/native/unique_function.h"
#include "os/api/threads.h"
#include "os/api/windows.h"

namespace main_thread {

inline constexpr const char* kOnMainThread =
    "X11 job requested from the main thread itself; the pump cannot serve it";
inline constexpr const char* kNotRunning =
    "X11 main-thread pump is not running (kestarad installs it at startup; native code must "
    "not run in tests)";
inline constexpr const char* kGone = "X11 main-thread pump is gone";
inline constexpr const char* kJobFailed = "X11 job failed on the main thread";

// A mutex that main-thread code may take. Held locks are counted per thread: a thread that holds
// one must not wait for a main-thread job, which might want the same lock.
class MainReachableMutex {
 public:
  void lock();
  void unlock();

 private:
  std::mutex mutex_;
};

// How many `MainReachableMutex` locks the calling thread holds.
int main_reachable_locks_held();

// The queue between the producers and the main thread.
class JobQueue {
 public:
  // Appends `job` unless the receiver is gone; a refused job stays with the caller.
  bool push(UniqueFunction& job);
  std::optional<UniqueFunction> try_take();
  std::size_t queued();
  // The receiver is gone: queued jobs are destroyed unrun and later pushes are refused.
  void close();

 private:
  std::mutex mutex_;
  std::deque<UniqueFunction> jobs_;
  bool receiver_alive_ = true;
};

// The main thread's end of the queue; dropping it closes the queue.
class JobReceiver {
 public:
  explicit JobReceiver(JobQueue* queue) : queue_(queue) {}
  JobReceiver(JobReceiver&& other) noexcept : queue_(std::exchange(other.queue_, nullptr)) {}
  JobReceiver& operator=(JobReceiver&&) = delete;
  ~JobReceiver();

  JobQueue* queue() const { return queue_; }

 private:
  JobQueue* queue_;
};

// Creates the process-wide queue. A second call panics with "main-thread pump installed twice".
JobReceiver install();

// Drains the queue and waits on the event loop of the installed backend, for ever. Panics with
// "pump must run on the process main thread" anywhere else. A job or an event handler that
// throws is a panic on the thread "main".
[[noreturn]] void run(JobReceiver receiver);

// Called on the main thread on each reopen of the application; only the first handler is kept.
void on_reopen(UniqueFunction handler);

// Main thread: from now on runs `tick` between two waits about once a second; an empty function
// stops it. Replaces the ticker before.
void set_ticker(std::function<void()> tick);

// Ends the main thread's current event wait. Any thread; async-signal-safe once the pump runs.
void nudge_main_run_loop();

// Queues `job` without waiting for it and without a nudge; false (the job stays with the caller)
// when there is no pump or it is gone.
bool post(UniqueFunction& job);
// Whether the queue exists.
bool installed();

namespace detail {

template <class R>
struct Reply {
  std::optional<R> value;
};
template <>
struct Reply<void> {};

}  // namespace detail

// Runs `f` on the main thread and returns its result, or a pump failure. Blocks the caller.
template <class F, class R = std::invoke_result_t<F&>>
Result<R, RenderError> run_on_main(F f) {
  if (os::is_main_thread()) return Err(RenderError::decode(kOnMainThread));
  if (!installed()) return Err(RenderError::decode(kNotRunning));
  assert(main_reachable_locks_held() == 0 && "a main-reachable lock is held across a job");
  std::promise<detail::Reply<R>> promise;
  auto reply = promise.get_future();
  UniqueFunction job([f = std::move(f), promise = std::move(promise)]() mutable {
    detail::Reply<R> result;
    if constexpr (std::is_void_v<R>)
      f();
    else
      result.value.emplace(f());
    promise.set_value(std::move(result));
  });
  if (!post(job)) return Err(RenderError::decode(kGone));  // the job dies here, on the caller
  nudge_main_run_loop();
  try {
    auto result = reply.get();
    if constexpr (std::is_void_v<R>)
      return {};
    else
      return std::move(*result.value);
  } catch (const std::future_error&) {
    return Err(RenderError::decode(kJobFailed));
  }
}

// Closes and releases `window` on the main thread: at once there, through a job elsewhere.
Result<void, RenderError> close_window_on_main(os::WindowId window);

namespace detail {
// Keeps `object` alive until the process ends.
void keep_forever(std::shared_ptr<void> object);
}  // namespace detail

// Destroys what `value` holds on the main thread and leaves it empty. On the main thread at once;
// elsewhere through a job the caller waits for, or on the calling thread when the pump is gone.
// Without a pump the object is kept alive for good: it is never freed on the wrong thread.
template <class T>
void drop_on_main(std::unique_ptr<T>& value) {
  if (!value) return;
  if (os::is_main_thread()) {
    value.reset();
    return;
  }
  if (!installed()) {
    detail::keep_forever(std::shared_ptr<T>(std::move(value)));
    return;
  }
  (void)run_on_main([held = std::move(value)]() mutable { held.reset(); });
}

}  // namespace main_thread
