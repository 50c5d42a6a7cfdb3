/*
 * Carries a job from an awaiting coroutine to one dedicated thread and its outcome back. `run`
 * posts the job to an io_context that only this thread runs, which gives the one-at-a-time order;
 * there the job's exception is caught and the continuation is posted to the caller's executor with
 * it.
 */
#include "engine/session/sync/session_executor.h"

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <cassert>
#include <exception>

namespace session {
namespace {

std::atomic<LockForbiddenHere> forbidden{nullptr};

}  // namespace

void forbid_locked_sections(LockForbiddenHere forbidden_here) { forbidden = forbidden_here; }

// The guard keeps `context_.run()` from returning while no job is queued. The thread starts last,
// when the context and the guard exist.
SessionThread::SessionThread()
    : work_(asio::make_work_guard(context_)), thread_([this] { context_.run(); }) {}

SessionThread::~SessionThread() {
  // Without the guard `run` returns as soon as the queue is empty; left in place, it would make
  // the join wait forever.
  work_.reset();
  thread_.join();
}

asio::awaitable<void> SessionThread::run(std::function<void()> job) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr)>(
      [this, job = std::move(job)](auto handler) mutable {
        // Runs on the asking thread.
        [[maybe_unused]] const auto forbidden_here = forbidden.load();
        assert((!forbidden_here || !forbidden_here()) &&
               "the main thread never runs a locked section");
        // The caller's executor counts the section as work in progress, so its io_context keeps
        // running while the section waits for or runs on this thread.
        auto caller = asio::prefer(asio::get_associated_executor(handler),
                                   asio::execution::outstanding_work.tracked);
        if (activity_) activity_->begin();
        asio::post(context_, [job = std::move(job), caller, handler = std::move(handler),
                              activity = activity_]() mutable {
          // Stays null when the job returns normally, which the awaiting side takes as success. An
          // exception left uncaught here would leave `context_.run()` and end the process.
          std::exception_ptr failure;
          try {
            job();
          } catch (...) {
            failure = std::current_exception();
          }
          // Posted rather than called, so the coroutine goes on in its own executor and this
          // thread is free for the next job.
          asio::post(caller, [failure, handler = std::move(handler)]() mutable {
            std::move(handler)(failure);
          });
          // Comes after the post, so the count never drops between the job's end and the queuing
          // of the caller's continuation.
          if (activity) activity->end();
        });
      },
      asio::use_awaitable);
}

}  // namespace session
