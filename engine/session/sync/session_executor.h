#pragma once
// The session lock. One thread of its own owns the state; a task runs a locked section with
// `co_await executor.locked(fn)`, which queues `fn(State&)` on that thread and resumes the task
// with its result. Sections run one at a time in the order they were asked for, exactly like one
// blocking mutex, but the task's I/O thread is free while it waits, and a section may block (on a
// main-thread job) without stalling any I/O.
//
// A section is a plain synchronous function: it never awaits and never asks for the lock again.
// When it throws, its exception reaches the awaiting task and the state stays in use as the
// section left it.
//
// The session thread hands each result to the awaiting task's executor and lets go of that
// executor a moment after the task may already have resumed: an io_context must outlive the
// sections its tasks await, so one that is stopped rather than run out of work must see one more
// section finish before it is destroyed.

#include <asio/awaitable.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include "engine/session/sync/activity.h"

namespace session {

// Debug builds check that no thread the process forbids ever asks for a locked section: the real
// engine forbids its main thread, which pumps the window jobs that a section may block on, so a
// section asked for there could never end. Set once at start, before the first section.
using LockForbiddenHere = bool (*)();
void forbid_locked_sections(LockForbiddenHere forbidden_here);

// Runs jobs one at a time, in order, on a thread of its own.
class SessionThread {
 public:
  SessionThread();
  // Runs the jobs already queued, then ends the thread.
  ~SessionThread();
  SessionThread(const SessionThread&) = delete;
  SessionThread& operator=(const SessionThread&) = delete;

  // Runs `job` after every job queued before it and resumes the caller on its own executor;
  // an exception of `job` is thrown here.
  asio::awaitable<void> run(std::function<void()> job);

  // Counts every job in `activity` from its request until the caller's continuation is posted.
  // Set before the first job.
  void count_in(std::shared_ptr<Activity> activity) { activity_ = std::move(activity); }

 private:
  std::shared_ptr<Activity> activity_;
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
};

template <class State>
class SessionExecutor {
 public:
  template <class... Args>
  explicit SessionExecutor(Args&&... args) : state_(std::forward<Args>(args)...) {}

  void count_in(std::shared_ptr<Activity> activity) { thread_.count_in(std::move(activity)); }

  template <class Fn, class R = std::invoke_result_t<Fn&, State&>>
  asio::awaitable<R> locked(Fn fn) {
    static_assert(!std::is_reference_v<R>, "a locked section must not hand out the state");
    if constexpr (std::is_void_v<R>) {
      co_await thread_.run([&] { fn(state_); });
    } else {
      std::optional<R> result;
      co_await thread_.run([&] { result.emplace(fn(state_)); });
      co_return std::move(*result);
    }
  }

 private:
  State state_;
  SessionThread thread_;  // declared last: it stops before the state goes away
};

}  // namespace session
