/*
 * Starts coroutines on fresh strands and passes an escaping exception to one process-wide report
 * function, which prints to stderr until it is replaced. For an abortable task, the completion
 * handler and the returned function share a signal and a flag: an abort sets the flag first and
 * then emits the signal on the task's strand, and the handler reads the flag to decide whether a
 * failure is reported.
 */
#include "engine/session/sync/spawn.h"

#include <fmt/core.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <atomic>
#include <cstdio>
#include <exception>
#include <memory>

namespace session {
namespace {

std::string describe(const std::exception_ptr& failure) {
  // An exception_ptr cannot be inspected directly; rethrowing it is how its type and message are
  // reached.
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

void print_failure(const std::string& name, std::exception_ptr failure) {
  fmt::print(stderr, "kestarad: task {} failed: {}\n", name, describe(failure));
}

// Atomic because tasks that fail on different threads load it without a lock.
std::atomic<TaskFailureReport> report{print_failure};

}  // namespace

void spawn_logged(const asio::any_io_executor& executor, asio::awaitable<void> task,
                  std::string name) {
  asio::co_spawn(asio::make_strand(executor), std::move(task),
                 [name = std::move(name)](std::exception_ptr failure) {
                   if (failure) report.load()(name, failure);
                 });
}

std::function<void()> spawn_abortable(const asio::any_io_executor& executor,
                                      asio::awaitable<void> task, std::string name) {
  const auto strand = asio::make_strand(executor);
  // Owned by both the handler and the returned function, so the slot stays valid while the task
  // runs and an abort called after its end still finds a live signal.
  auto signal = std::make_shared<asio::cancellation_signal>();
  auto aborted = std::make_shared<std::atomic<bool>>(false);
  asio::co_spawn(
      strand, std::move(task),
      asio::bind_cancellation_slot(
          signal->slot(), [name = std::move(name), signal, aborted](std::exception_ptr failure) {
            // Once an abort was asked for, every failure is silent, not only the one that the
            // cancellation causes.
            if (failure && !aborted->load()) report.load()(name, failure);
          }));
  // The signal is emitted on the task's own strand, never while the task runs there.
  return [strand, signal, aborted] {
    // `exchange` gives the earlier value, so only the first call posts an emit.
    if (aborted->exchange(true)) return;
    asio::post(strand, [signal] { signal->emit(asio::cancellation_type::terminal); });
  };
}

void set_task_failure_report(TaskFailureReport replacement) { report = replacement; }

}  // namespace session
