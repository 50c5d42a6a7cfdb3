#include "engine/process/native/main_thread.h"

#include <chrono>
#include <vector>

#include "engine/process/native/panic.h"
#include "os/api/backend.h"

namespace main_thread {
namespace {

// Set once and never freed: producers may hold it until the process ends.
std::atomic<JobQueue*> JOBS{nullptr};
std::atomic<UniqueFunction*> reopen_handler{nullptr};
thread_local int locks_held = 0;

constexpr std::chrono::milliseconds kMaxWait{1000};
constexpr std::chrono::milliseconds kTick{1000};

// The main thread's ticker and when it runs next.
std::function<void()> ticker;
std::chrono::steady_clock::time_point next_tick;

void drain(JobQueue& queue) {
  while (auto job = queue.try_take()) {
    // Reported while the job still lives: its caller must not see a broken promise first.
    process::panic_boundary(*job);
  }
}

}  // namespace

void MainReachableMutex::lock() {
  mutex_.lock();
  ++locks_held;
}

void MainReachableMutex::unlock() {
  --locks_held;
  mutex_.unlock();
}

int main_reachable_locks_held() { return locks_held; }

bool JobQueue::push(UniqueFunction& job) {
  std::lock_guard lock(mutex_);
  if (!receiver_alive_) return false;
  jobs_.push_back(std::move(job));
  return true;
}

std::optional<UniqueFunction> JobQueue::try_take() {
  std::lock_guard lock(mutex_);
  if (jobs_.empty()) return std::nullopt;
  auto job = std::move(jobs_.front());
  jobs_.pop_front();
  return job;
}

std::size_t JobQueue::queued() {
  std::lock_guard lock(mutex_);
  return jobs_.size();
}

void JobQueue::close() {
  std::deque<UniqueFunction> unrun;
  {
    std::lock_guard lock(mutex_);
    receiver_alive_ = false;
    unrun.swap(jobs_);
  }
  // Destroyed outside the lock: a job's promise breaks, and its caller learns the job failed.
}

JobReceiver::~JobReceiver() {
  if (queue_) queue_->close();
}

JobReceiver install() {
  auto* fresh = new JobQueue;
  JobQueue* none = nullptr;
  if (!JOBS.compare_exchange_strong(none, fresh)) {
    delete fresh;
    process::panic("main-thread pump installed twice");
  }
  return JobReceiver(fresh);
}

void run(JobReceiver receiver) {
  if (!os::is_main_thread()) process::panic("pump must run on the process main thread");
  os::EventLoop& loop = *os::backend().loop;
  loop.on_reopen([] {
    if (auto* handler = reopen_handler.load()) (*handler)();
  });
  for (;;) {
    process::panic_boundary([&] {
      drain(*receiver.queue());
      // What the video pipelines reported since the last turn (they wake the loop for it).
      if (os::Playback* playback = os::backend().playback) playback->pump();
      auto wait = kMaxWait;
      if (ticker) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= next_tick) {
          next_tick = now + kTick;
          ticker();
        }
        wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(next_tick - now));
      }
      loop.wait_and_dispatch(wait);
    });
  }
}

void on_reopen(UniqueFunction handler) {
  auto* fresh = new UniqueFunction(std::move(handler));
  UniqueFunction* none = nullptr;
  if (!reopen_handler.compare_exchange_strong(none, fresh)) delete fresh;
}

void set_ticker(std::function<void()> tick) {
  ticker = std::move(tick);
  next_tick = std::chrono::steady_clock::now() + kTick;
}

void nudge_main_run_loop() {
  if (os::installed()) os::backend().loop->wake();
}

bool post(UniqueFunction& job) {
  JobQueue* queue = JOBS.load(std::memory_order_acquire);
  return queue != nullptr && queue->push(job);
}

bool installed() { return JOBS.load(std::memory_order_acquire) != nullptr; }

Result<void, RenderError> close_window_on_main(os::WindowId window) {
  auto close = [window] {
    os::Windows& windows = *os::backend().windows;
    windows.close(window);
    windows.release(window);
  };
  if (os::is_main_thread()) {
    close();
    return {};
  }
  return run_on_main(close);
}

void detail::keep_forever(std::shared_ptr<void> object) {
  static std::mutex mutex;
  static auto* kept = new std::vector<std::shared_ptr<void>>;  // never freed, on purpose
  std::lock_guard lock(mutex);
  kept->push_back(std::move(object));
}

}  // namespace main_thread
